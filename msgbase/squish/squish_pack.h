// SPDX-License-Identifier: MIT
// Packing a Squish base: the free frames and every other byte no message
// needs are dropped, the message frames are written one after the other in
// index order, each exactly as long as its message, and the free chain is
// left empty. Unique numbers stay as they are (last-read records and reply
// links hold them; the positions close up by themselves), and so do
// next_umsgid and high_water.
//
// The packed files are first built beside the base ("staged"), committed,
// and then copied over the base's own files in place, so that the files
// keep their identity and every program that has them open sees the packed
// base through the handles it holds. A small committed record (the pack
// record) says when the staged files are complete; while it exists the
// staged files are the base: readers read them, and the next writer or pack
// of this library finishes copying them over before it changes anything.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_PACK_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_PACK_H_

#include <string>

#include "msgbase/core/base_pack.h"
#include "msgbase/core/file_access.h"

namespace morvalen::squish {

// Packs the base at `area_path`; false with report->failure set when it
// could not (the base is then as it was, or packed and whole).
bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report);

// The names of the files of the base at `base_path` (as base_path_of gives
// it) that hold it now: the staged ones while a committed pack record says
// they are whole, else the base's own.
struct SquishFileNames {
  std::string data;
  std::string index;
  bool staged = false;
};
SquishFileNames current_file_names(const std::string& base_path);

// The pack record's name, and whether one is there at all (whole or not).
std::string pack_record_name(const std::string& base_path);
bool pack_record_present(const std::string& base_path);
// A whole pack record whose staged files are missing or not as long as it
// says: never left so by a pack, so somebody else changed them.
bool pack_record_broken(const std::string& base_path);

// Finishes a pack that was stopped after its record was committed: copies
// the staged files over `data` and `index` (the base's own files, open for
// writing, the base lock held on `data`), commits them and removes the
// record and the staged files. True when nothing was pending or the copy
// is complete; false with `failure` set otherwise (the record then stays,
// and readers keep reading the staged files).
bool finish_pending_pack(const std::string& base_path, BlockFile& data, BlockFile& index,
                         std::string* failure);

}  // namespace morvalen::squish

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_PACK_H_
