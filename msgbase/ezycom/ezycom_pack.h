// SPDX-License-Identifier: MIT
// Packing an Ezycom area. A message's number is its record in the header
// file, so dropping the deleted records closes the numbers up, as Ezycom's
// own packers do: reply links, the area's words in lastcomb.bbs, its
// quick-find records in msgfast.bbs and its count in msgcount.bbs move to
// the new numbers (a last-read word to the highest new number not above the
// old one, so that nobody skips a message). Live headers and texts are
// kept byte for byte apart from those numbers and the text offsets.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_PACK_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_PACK_H_

#include <cstdint>
#include <string>

#include "msgbase/core/base_pack.h"

namespace morvalen::ezycom {

// Packs the area at `area_path`; false with report->failure set when it
// could not (the area is then as it was, or packed and whole).
bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report);

// The files a pack keeps beside the header file `header_path` (spelled as
// it exists): the new header file while it is built, and the record that
// commits the pack to it (see ezycom_pack.cpp).
std::string new_header_name(const std::string& header_path);
std::string pack_record_name(const std::string& header_path);

// Finishes a pack that was stopped after it had committed (its record is
// beside the header file): the words move, the new header file takes the
// old one's place. Called with the area's text file held deny-write, by a
// writer before it appends and by the next pack. 0 when there was nothing
// to finish or it is finished. `base_dir` is the area's base directory
// (its msgcount.bbs and msgfast.bbs); lastcomb.bbs is system_dir's.
uint16_t finish_committed_pack(const std::string& header_path, const std::string& base_dir);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_PACK_H_
