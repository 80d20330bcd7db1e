// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_names.h"

#include <algorithm>

#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::ezycom {

namespace {

// Builds the directory and file names of an area's header and text files in either layout, and
// words warnings about names that other programs would miss or confuse. area_files joins group
// directory, prefix and digits into full paths; other_layout_header runs it again with the
// opposite layout to see whether the area has files there. naming_warnings gathers the findings of
// both with a scan of the group directory.
constexpr uint16_t kAreasPerGroup = 100;
constexpr uint16_t kArea1000 = 1000;

// 1.02: three digits for every area up to 1000 (1000 cut to "100"), four
// from 1001 on. 1.10: five.
std::string area_digits(uint16_t area, Version version) {
  const std::string digits = number_to_text(area);
  if (version == Version::k110) return pad_left(digits, '0', 5);
  // Area 100 has the same digits, but the group directory keeps the two apart: area 100 lies in
  // AREA1, area 1000 in AREA10.
  if (area == kArea1000) return "100";
  return digits.size() >= 3 ? digits : pad_left(digits, '0', 3);
}

// The number of digits in a 1.02 area file name "msgh" or "msgt" + digits
// + ".bbs" (any letter case); 0 for any other name.
size_t area_file_digits(const std::string& name) {
  const std::string upper = upper_text(name);
  // Nine characters are "msgh", one digit and ".bbs". Testing the size first keeps upper[3] and
  // the suffix position in range. "MsgH007.BBS" has 11 characters, so 11 - 8 = 3 digits are cut
  // out from position 4.
  if (upper.size() < 9 || upper.compare(0, 3, "MSG") != 0 || (upper[3] != 'H' && upper[3] != 'T') ||
      upper.compare(upper.size() - 4, 4, ".BBS") != 0) {
    return 0;
  }
  const std::string digits = upper.substr(4, upper.size() - 8);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return digits.size();
}

const Layout& other_layout(const Layout& layout) {
  return layout_of(layout.version == Version::k110 ? Version::k102 : Version::k110);
}

std::vector<std::string> mixed_digit_warnings(const AreaFiles& files) {
  std::vector<std::string> warnings;
  std::vector<std::string> names;
  if (platform::find_plain_file_names(files.group_dir + "msg*.bbs", &names) != 0) return warnings;
  // Sorted so that the example names in the warning do not depend on the order the directory lists
  // them in.
  std::sort(names.begin(), names.end());
  std::string three_digit, four_digit;
  for (const std::string& name : names) {
    size_t digits = area_file_digits(name);
    if (digits == 3 && three_digit.empty()) three_digit = name;
    if (digits == 4 && four_digit.empty()) four_digit = name;
  }
  if (!three_digit.empty() && !four_digit.empty()) {
    warnings.push_back(files.group_dir + ": holds three-digit area files (" + three_digit +
                       ") and four-digit ones (" + four_digit +
                       "); other Ezycom programs name areas 1000 to 1024 by their first three "
                       "digits and cannot tell these areas apart");
  }
  return warnings;
}

}  // namespace

std::string group_directory(const std::string& base_dir, uint16_t area) {
  // Area numbers start at 1, so one is taken off before dividing: 100 gives group 1, 101 gives 2,
  // 1536 gives 16. Area 0 would also come out as group 1, so the range has to be checked
  // elsewhere.
  uint16_t group = static_cast<uint16_t>((area - 1) / kAreasPerGroup + 1);
  return base_dir + "AREA" + number_to_text(group) + "\\";
}

std::string header_file_name(uint16_t area, Version version) {
  return (version == Version::k110 ? "mh" : "msgh") + area_digits(area, version) + ".bbs";
}

std::string text_file_name(uint16_t area, Version version) {
  return (version == Version::k110 ? "mt" : "msgt") + area_digits(area, version) + ".bbs";
}

AreaFiles area_files(const std::string& base_dir, uint16_t area, const Layout& layout) {
  AreaFiles files;
  files.group_dir = group_directory(base_dir, area);
  files.header = files.group_dir + header_file_name(area, layout.version);
  files.text = files.group_dir + text_file_name(area, layout.version);
  // The four-digit names are taken only when the three-digit header is absent and the four-digit
  // one exists; with neither, the three-digit names stand. The text name follows the header
  // without a test of its own, so the pair stays together.
  if (layout.version == Version::k102 && area == kArea1000 && !file_exists(files.header) &&
      file_exists(files.group_dir + "msgh1000.bbs")) {
    files.header = files.group_dir + "msgh1000.bbs";
    files.text = files.group_dir + "msgt1000.bbs";
    files.four_digit_area_1000 = true;
  }
  return files;
}

std::string other_layout_header(const std::string& base_dir, uint16_t area, const Layout& layout) {
  const Layout& other = other_layout(layout);
  // An area such as 1500 has no place in the 1.02 layout, so there is no name to look for.
  if (area < 1 || area > other.last_area) return {};
  const std::string header = area_files(base_dir, area, other).header;
  return file_exists(header) ? platform::resolve_path(header) : std::string();
}

std::vector<std::string> naming_warnings(const std::string& base_dir, uint16_t area,
                                         const Layout& layout) {
  std::vector<std::string> warnings;
  const AreaFiles files = area_files(base_dir, area, layout);
  if (files.four_digit_area_1000) {
    warnings.push_back(files.header +
                       ": area 1000 is kept under the four-digit names msgh1000.bbs and "
                       "msgt1000.bbs, which other Ezycom programs do not open; renamed to "
                       "MsgH100.BBS and MsgT100.BBS it is theirs too");
  }
  // 1.10 names have five digits for each area, so lengths can only mix under 1.02.
  if (layout.version == Version::k102) {
    const std::vector<std::string> mixed = mixed_digit_warnings(files);
    warnings.insert(warnings.end(), mixed.begin(), mixed.end());
  }
  if (const std::string other = other_layout_header(base_dir, area, layout); !other.empty()) {
    warnings.push_back(other + ": area " + std::to_string(area) + " has files under the Ezycom " +
                       other_layout(layout).name + " names too; this base is read as " +
                       layout.name + ", whose programs do not open them");
  }
  return warnings;
}

}  // namespace morvalen::ezycom
