// SPDX-License-Identifier: MIT
// Where an Ezycom area's files are, and the names other Ezycom programs
// would look for. This is the one place that knows the naming rules; the
// format and mbtool's read-only check both ask here.
//
//   base_dir/AREA<g>/msgh<nnn>.bbs and msgt<nnn>.bbs, g = (area - 1) / 100 + 1   (1.02)
//   base_dir/AREA<g>/mh<nnnnn>.bbs and mt<nnnnn>.bbs                               (1.10)
//
// 1.10 names every area by five digits with leading zeros (area 1000 is
// AREA10/MH01000.BBS, 1536 AREA16/MH01536.BBS). In 1.02, nnn is the area
// number with leading zeros to three digits. Other 1.02 programs cut a
// four-digit number to its first three digits. For area 1000 the cut
// collides with nothing (area 100 lives in AREA1), so it is "msgh100.bbs"
// in AREA10, as they expect. For areas 1001 to 1024 the cut would put 1001
// to 1009 into one pair of AREA11 files (and 1010 to 1019, 1020 to 1024
// into two more), so those keep all four digits; other programs of that
// naming cannot hold them apart.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_layout.h"

namespace morvalen::ezycom {

// "AREA" + g + "\" under the base directory (which ends in a separator or is
// empty); the same in both layouts.
std::string group_directory(const std::string& base_dir, uint16_t area);
// "msgh" / "msgt" + nnn + ".bbs" (1.02), "mh" / "mt" + nnnnn + ".bbs" (1.10).
std::string header_file_name(uint16_t area, Version version);
std::string text_file_name(uint16_t area, Version version);

// The files of one area, full paths.
struct AreaFiles {
  std::string group_dir;
  std::string header;
  std::string text;
  // Area 1000 kept under the four-digit names earlier versions gave it.
  bool four_digit_area_1000 = false;
};

// The area's files in `layout`. Earlier versions of this system named
// 1.02's area 1000 msgh1000.bbs and msgt1000.bbs; while only that header
// file exists (no msgh100.bbs in AREA10), those names are used, so that
// the messages stored there stay in view instead of a new empty area being
// created beside them.
AreaFiles area_files(const std::string& base_dir, uint16_t area, const Layout& layout);

// The header file the area would have in the other layout, as it is
// spelled, when it exists there; empty otherwise. An area
// found only there was written by programs of the other layout, or its
// layout was told wrong.
std::string other_layout_header(const std::string& base_dir, uint16_t area, const Layout& layout);

// What a check of the area should warn about (each text names the
// directory or file): its group directory holding both three-digit and
// four-digit 1.02 area files, which other Ezycom programs cannot keep
// apart; area 1000 kept under its old four-digit names, which they do not
// open; the area's files under the other layout's names too.
std::vector<std::string> naming_warnings(const std::string& base_dir, uint16_t area,
                                         const Layout& layout);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_
