// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_files.h"

#include <algorithm>
#include <string>

#include "msgbase/core/file_access.h"
#include "msgbase/squish/squish_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::squish {
namespace {

size_t data_extension_length() { return std::char_traits<char>::length(kSquishDataExtension); }

// True for "NAME.sqd" in any letter case, with at least one character of
// name before the extension.
bool ends_in_data_extension(const std::string& name) {
  const size_t length = data_extension_length();
  if (name.size() <= length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (lower_char(name[name.size() - length + i]) != kSquishDataExtension[i]) return false;
  }
  return true;
}

}  // namespace

std::string base_path_of(const std::string& area_path) {
  std::string given = area_path;
  std::replace(given.begin(), given.end(), '\\', '/');
  if (given.empty() || given[0] != '/') given = platform::current_directory() + "/" + given;

  std::vector<std::string> components;
  size_t start = 0;
  while (start <= given.size()) {
    size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    std::string component = given.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  if (!components.empty()) {
    std::string& name = components.back();
    if (ends_in_data_extension(name)) {
      // The data file named in full: the whole name before it is the
      // base's, dots and all ("ru.linux.sqd", as tossers name bases on
      // Linux).
      name.resize(name.size() - data_extension_length());
    } else {
      size_t dot = name.find('.', 1);
      if (dot != std::string::npos) name.resize(dot);
    }
  }
  std::string result;
  for (const std::string& component : components) result += "/" + component;
  return result.empty() ? "/" : result;
}

bool base_present(const std::string& area_path) {
  return file_exists(base_path_of(area_path) + kSquishDataExtension);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  return {parent_directory(base_path_of(area_path))};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  std::string base = base_path_of(area_path);
  return {base + kSquishDataExtension, base + kSquishIndexExtension,
          base + kSquishLastReadExtension};
}

std::string area_path_in(const std::string& directory) { return in_directory(directory, "base"); }

std::string area_path_for_base(const std::string& base, int32_t /*number*/) {
  const size_t slash = base.find_last_of("/\\");
  const std::string name = base.substr(slash == std::string::npos ? 0 : slash + 1);
  // A dot would start an extension: name the data file in full instead.
  if (name.find('.', 1) != std::string::npos) return base + kSquishDataExtension;
  return base;
}

}  // namespace morvalen::squish
