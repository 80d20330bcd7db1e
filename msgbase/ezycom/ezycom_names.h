// SPDX-License-Identifier: MIT
// Where an Ezycom area's files are, and the names other Ezycom programs
// would look for. This is the one place that knows the naming rule; the
// format and mbtool's read-only check both ask here.
//
//   base_dir/AREA<g>/msgh<nnn>.bbs and msgt<nnn>.bbs, g = (area - 1) / 100 + 1
//
// nnn is the area number with leading zeros to three digits. Other Ezycom
// programs cut a four-digit number to its first three digits. For area 1000
// the cut collides with nothing (area 100 lives in AREA1), so it is
// "msgh100.bbs" in AREA10, as they expect. For areas 1001 to 1024 the cut
// would put 1001 to 1009 into one pair of AREA11 files (and 1010 to 1019,
// 1020 to 1024 into two more), so those keep all four digits; other
// programs of that naming cannot hold them apart.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::ezycom {

// "AREA" + g + "\" under the base directory (which ends in a separator or is
// empty).
std::string group_directory(const std::string& base_dir, uint16_t area);
// "msgh" / "msgt" + nnn + ".bbs".
std::string header_file_name(uint16_t area);
std::string text_file_name(uint16_t area);

// The files of one area, full paths.
struct AreaFiles {
  std::string group_dir;
  std::string header;
  std::string text;
  // Area 1000 kept under the four-digit names earlier versions gave it.
  bool four_digit_area_1000 = false;
};

// The area's files. Earlier versions of this system named area 1000
// msgh1000.bbs and msgt1000.bbs; while only that header file exists (no
// msgh100.bbs in AREA10), those names are used, so that the messages stored
// there stay in view instead of a new empty area being created beside them.
AreaFiles area_files(const std::string& base_dir, uint16_t area);

// What a check of the area should warn about (each text names the
// directory or file): its group directory holding both three-digit and
// four-digit area files, which other Ezycom programs cannot keep apart, and
// area 1000 kept under its old four-digit names, which they do not open.
std::vector<std::string> naming_warnings(const std::string& base_dir, uint16_t area);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_NAMES_H_
