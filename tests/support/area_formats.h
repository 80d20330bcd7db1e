// SPDX-License-Identifier: MIT
// Test support: the five formats as seen from outside, through the format
// catalog and the area opener only. For each: the type letter, and the
// files that make up the base (relative to its directory), so that a test
// or a fuzz target can build, damage or pack a base; the catalog says how
// an area identifier is made and which directories must exist.
#ifndef MORVALEN_TESTS_SUPPORT_AREA_FORMATS_H_
#define MORVALEN_TESTS_SUPPORT_AREA_FORMATS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"

namespace morvalen::testing {

struct AreaFormat {
  const char* name;           // short name used for test and fuzz target names
  char letter;                // the AreaId type letter
  std::vector<std::string> files;  // the base's files, relative, in the order fuzz inputs pack them
  bool locking;               // writers serialise, so many may store at once

  const MessageFormat& format() const { return *format_for_letter(letter); }
  // The identifier of a base (board or area 1) kept in `directory`, as the
  // format itself names one.
  std::string area_id(const std::string& directory) const {
    return std::string(1, letter) + format().area_path_in(directory);
  }
  // The directories the format expects to exist for that base.
  std::vector<std::string> directories(const std::string& directory) const {
    std::vector<std::string> found;
    for (const std::string& dir : format().base_directories(format().area_path_in(directory))) {
      if (!dir.empty()) found.push_back(platform::resolve_path(dir));
    }
    return found;
  }
};

inline const std::vector<AreaFormat>& area_formats() {
  static const std::vector<AreaFormat> formats = {
      {"jam", 'J', {"base.jhr", "base.jdt", "base.jdx", "base.jlr"}, true},
      {"squish", 'S', {"base.sqd", "base.sqi", "base.sql"}, true},
      {"hudson", 'H',
       {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "lastread.bbs"},
       true},
      {"ezycom", 'E',
       {"AREA1/MsgH001.BBS", "AREA1/MsgT001.BBS", "MsgFast.Bbs", "MsgExprt.Bbs",
        "MsgCount.Bbs"},
       true},
      {"msgdir", 'F', {"1.msg", "2.msg", "3.msg", "4.msg", "12.msg", "lastread"}, false},
  };
  return formats;
}

inline const AreaFormat* find_area_format(const std::string& name) {
  for (const AreaFormat& format : area_formats()) {
    if (name == format.name) return &format;
  }
  return nullptr;
}

// True when the library was built with this format.
inline bool format_available(const AreaFormat& format) {
  AreaHandle probe;
  bool known = make_area_base(std::string(1, format.letter) + "/nonexistent/", probe);
  dispose_area_base(probe);
  return known;
}

// Makes the directories the format expects and an empty base in
// `directory`. Returns the error of create_base, or 5 when the letter names
// no format in this build.
inline uint16_t create_empty_base(const AreaFormat& format, const std::string& directory) {
  for (const std::string& dir : format.directories(directory)) {
    std::filesystem::create_directories(dir);
  }
  AreaHandle area;
  if (!make_area_base(format.area_id(directory), area)) return 5;
  uint16_t result = area->create_base(0, 0);  // no purge limit: every message stays
  dispose_area_base(area);
  return result;
}

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_SUPPORT_AREA_FORMATS_H_
