// SPDX-License-Identifier: MIT
// What packing a base means to every format: the choices a caller makes
// and what the packer tells back. Each format packs its own files
// (msgbase/<format>/<format>_pack.cpp), reached through the format catalog.
//
// A packer drops deleted messages and the space nobody refers to any more,
// keeps every live message byte for byte, and changes the files only while
// it holds the base's own writer lock, in steps after each of which the
// base is whole: a packer killed at any moment leaves a base that other
// programs read and `check` passes, holding every live message once.
#ifndef MORVALEN_MSGBASE_CORE_BASE_PACK_H_
#define MORVALEN_MSGBASE_CORE_BASE_PACK_H_

#include <cstdint>
#include <functional>
#include <string>

namespace morvalen {

struct PackOptions {
  bool dry_run = false;   // only count what would change
  bool renumber = false;  // close up the message numbers, where the format offers it
  // Called now and then with the messages handled so far and in all.
  std::function<void(int64_t done, int64_t total)> progress;
};

struct PackReport {
  int64_t live_messages = 0;     // kept
  int64_t dropped_messages = 0;  // deleted messages whose records went
  int64_t reindexed_messages = 0;  // whole messages the index had lost, indexed again
  int64_t bytes_before = 0;      // of the base's files
  int64_t bytes_after = 0;       // (a dry run: what they would be)
  bool renumbered = false;       // message numbers changed
  bool nothing_to_do = false;    // the base was packed already
  std::string failure;           // why nothing (more) was done; empty on success
};

// The purge limits a base keeps for itself (Squish keeps them in its base
// header), the defaults of `mbtool purge`. 0 means no limit.
struct PurgeLimits {
  uint32_t max_messages = 0;  // keep at most this many, the newest
  uint32_t keep_days = 0;     // delete what is older
  uint32_t skip_first = 0;    // the oldest this many are never purged
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_BASE_PACK_H_
