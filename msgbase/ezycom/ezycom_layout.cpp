// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_layout.h"

#include <algorithm>
#include <vector>

#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"
#include "msgbase/ezycom/ezycom_settings.h"
#include "platform/platform.h"

namespace morvalen::ezycom {
namespace {

// Splits an area path into area number and base directory and picks one of two fixed layouts for
// it. Five leading digits settle the choice in locate_area; otherwise layout_from_configuration
// finds a CONFIG.EZY and version_of_configuration judges its first bytes; if the layout is still
// null after that, default_layout fills it. The layout pointer refers to a static table, so it
// stays good for the whole run.
constexpr size_t kFourDigits = 4;
constexpr size_t kFiveDigits = 5;
constexpr size_t kMaxBaseDir = 128;
constexpr char kConfigurationName[] = "CONFIG.EZY";
// The version field: a length byte and up to eight characters.
constexpr size_t kVersionField = 9;

// Groups of 16 areas, each 17 words (one this system does not use).
constexpr uint16_t last_read_block(uint16_t areas) { return (areas / 16) * 17 * 2; }

// layout_of picks rows by position, so 1.02 has to stay first and 1.10 second. The last column
// comes to 1024 / 16 * 34 = 2176 and 1536 / 16 * 34 = 3264 bytes per user.
constexpr Layout kLayouts[] = {
    {Version::k102, "1.02", 1024, 1024, 2048, last_read_block(1024)},
    {Version::k110, "1.10", 1536, 1536, 3072, last_read_block(1536)},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool five_digits(const std::string& area_path) {
  return area_path.size() >= kFiveDigits &&
         std::all_of(area_path.begin(), area_path.begin() + kFiveDigits, is_digit);
}

// The directories CONFIG.EZY is looked for in, in order.
std::vector<std::string> configuration_directories(const std::string& base_dir) {
  std::vector<std::string> dirs;
  std::string ezy = platform::environment_value("EZY");
  ezy = ezy.substr(0, ezy.find_first_of(" \t"));
  if (!ezy.empty()) dirs.push_back(with_backslash(ezy));
  dirs.push_back(base_dir);
  // Trailing separators go first so that the parent is taken of the directory itself:
  // "/ezy/msgbase/" is cut to "/ezy/msgbase". A base of separators alone ends up empty and adds no
  // parent.
  std::string above = base_dir;
  while (!above.empty() && (above.back() == '/' || above.back() == '\\')) above.pop_back();
  if (!above.empty()) {
    above = parent_directory(above);
    if (!above.empty()) dirs.push_back(above);
  }
  return dirs;
}

// Tells `location`'s layout from the first CONFIG.EZY found.
void layout_from_configuration(AreaLocation* location) {
  for (const std::string& dir : configuration_directories(location->base_dir)) {
    const std::string name = dir + kConfigurationName;
    if (!file_exists(name)) continue;
    std::string bytes(kVersionField, '\0');
    const int32_t size = file_size(name);
    // A size below zero becomes 0 and a longer file is cut to 9 bytes, so the read stays inside
    // the buffer; version_of_configuration refuses empty bytes.
    bytes.resize(static_cast<size_t>(std::clamp<int32_t>(size, 0, kVersionField)));
    Version version = Version::k102;
    std::string text;
    if (read_file_block_at(name, bytes.data(), static_cast<uint32_t>(bytes.size()), 0) == 0 &&
        version_of_configuration(bytes, &version, &text)) {
      location->layout = &layout_of(version);
      location->told_by = platform::resolve_path(name) + " (version " + text + ")";
    } else {
      location->unreadable_configuration = platform::resolve_path(name);
    }
    // The first file found settles it, even an unreadable one: later directories are not tried,
    // and the layout stays null for locate_area to default.
    return;
  }
}

}  // namespace

const Layout& layout_of(Version version) {
  return version == Version::k110 ? kLayouts[1] : kLayouts[0];
}

bool version_of_configuration(const std::string& bytes, Version* version, std::string* text) {
  if (bytes.empty()) return false;
  const size_t length = std::min<size_t>(static_cast<uint8_t>(bytes[0]), kVersionField - 1);
  // A length byte of 5 followed by "1.1" makes 4 bytes where 6 are needed, so it is refused before
  // text is touched.
  if (bytes.size() < 1 + length) return false;
  *text = bytes.substr(1, length);
  const std::string& v = *text;
  if (v.size() < 4 || !is_digit(v[0]) || v[1] != '.' || !is_digit(v[2]) || !is_digit(v[3])) {
    return false;
  }
  // By character, as other Ezycom programs compare: "1.10g" and "1.15"
  // are 1.10 and later.
  *version = v.compare(0, 4, "1.10") >= 0 ? Version::k110 : Version::k102;
  return true;
}

AreaLocation locate_area(const std::string& area_path) {
  AreaLocation location;
  const bool explicit_110 = five_digits(area_path);
  location.number_characters = explicit_110 ? kFiveDigits : kFourDigits;
  location.area =
      text_to_number(std::string_view(area_path).substr(0, location.number_characters));
  // The size test keeps substr from throwing on a path shorter than its number, such as "7"; the
  // directory part is then empty.
  location.base_dir = with_backslash(area_path.size() > location.number_characters
                                         ? area_path.substr(location.number_characters, kMaxBaseDir)
                                         : std::string());
  if (explicit_110) {
    location.layout = &layout_of(Version::k110);
    location.told_by = "the identifier's five digits of area number";
    return location;
  }
  layout_from_configuration(&location);
  if (location.layout == nullptr) {
    location.layout = &layout_of(default_layout);
    location.told_by = location.unreadable_configuration.empty()
                           ? std::string("no CONFIG.EZY found: the default")
                           : location.unreadable_configuration + " holds no version: the default";
  }
  return location;
}

}  // namespace morvalen::ezycom
