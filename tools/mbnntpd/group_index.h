// SPDX-License-Identifier: MIT
// What the server knows of a group without reading its messages again:
// the article numbers of the live messages, their shown numbers and
// Message-IDs. One index per group is shared by every connection and made
// again only when the base has changed (its count, highest number or files),
// so fifty readers of a large group cost one walk of the base, not fifty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/nntpd_config.h"

namespace morvalen::nntpd {

// A message's article number is its stored number: newsreaders keep the
// numbers they have read, so a number must never move to another message.
// The shown number does in Squish, where it is a position and a deletion
// closes the numbers after it up; the stored number is Squish's unique
// number there, and the shown number in every other format.
struct IndexEntry {
  int32_t number = 0;  // the article number (stored)
  int32_t shown = 0;   // what Area::message takes
  std::string message_id;
};

struct BaseSignature {
  int32_t count = -1;
  int32_t highest = -1;
  // Size, change time and file of each of the base's files and
  // directories, as the format catalog names them: a delete that leaves
  // the count (a format that only marks messages) still shows here.
  std::vector<int64_t> files;
  friend bool operator==(const BaseSignature&, const BaseSignature&) = default;
};

class GroupIndex {
 public:
  // Walks the area once.
  static std::shared_ptr<const GroupIndex> build(Area& area, const std::string& newsgroup, BaseSignature signature);

  const std::vector<IndexEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The range GROUP and LIST give: in 64 bits, as an empty group's low
  // mark (one past the highest number seen) passes 2^31 - 1 when the base
  // numbers from there (a JAM base whose BaseMsgNum is 0x7fffffff).
  int64_t low() const { return entries_.empty() ? highest_seen_ + 1 : entries_.front().number; }
  int64_t high() const { return entries_.empty() ? highest_seen_ : entries_.back().number; }
  // The entry of article number `number`, or null.
  const IndexEntry* find(int32_t number) const;
  // The position of the first entry at or after `number`.
  size_t lower_bound(int32_t number) const;
  const IndexEntry* find_message_id(const std::string& message_id) const;
  const BaseSignature& signature() const { return signature_; }

 private:
  std::vector<IndexEntry> entries_;
  std::unordered_map<std::string, size_t> by_id_;
  int64_t highest_seen_ = 0;
  BaseSignature signature_;
};

// The signature of an open area's base.
BaseSignature signature_of(Area& area);

// The indexes of all configured groups, made when first asked for and
// again after a change of the base.
class GroupStore {
 public:
  // The current index of `group`, opening the area for the look;
  // `error` set (and null returned) when the area cannot be opened.
  std::shared_ptr<const GroupIndex> index(const GroupConfig& group, std::string* error);
  // The same with an area the caller has open.
  std::shared_ptr<const GroupIndex> index(const GroupConfig& group, Area& area);

  // A base that cannot be opened: true the first time this error is seen
  // for it (log it then), false while it stays the same, so that every
  // reader's LIST and GROUP do not log it again. Reported at start and on
  // SIGHUP anyway.
  bool first_failure(const std::string& area_id, const std::string& error);

 private:
  struct Slot {
    std::mutex build_mutex;  // one walk at a time per group
    std::shared_ptr<const GroupIndex> current;
  };
  Slot& slot(const GroupConfig& group);

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Slot>> slots_;  // by area id + newsgroup
  std::unordered_map<std::string, std::string> failures_;           // by area id: the last error
};

}  // namespace morvalen::nntpd
