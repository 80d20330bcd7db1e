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

constexpr const char* kExtensions[] = {kSquishDataExtension, kSquishIndexExtension,
                                       kSquishLastReadExtension};

// True when `name` ends in `extension` (any letter case), with at least one
// character of name before it.
bool ends_in(const std::string& name, const char* extension) {
  const size_t length = std::char_traits<char>::length(extension);
  if (name.size() <= length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (lower_char(name[name.size() - length + i]) != extension[i]) return false;
  }
  return true;
}

// The length of the extension of the three that `name` ends in; 0 for none.
size_t own_extension_length(const std::string& name) {
  for (const char* extension : kExtensions) {
    if (ends_in(name, extension)) return std::char_traits<char>::length(extension);
  }
  return 0;
}

// The path made absolute, "." and ".." resolved, as its components.
std::vector<std::string> absolute_components(const std::string& area_path) {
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
  return components;
}

std::string joined(const std::vector<std::string>& components) {
  std::string result;
  for (const std::string& component : components) result += "/" + component;
  return result.empty() ? "/" : result;
}

}  // namespace

std::string base_path_of(const std::string& area_path) {
  std::vector<std::string> components = absolute_components(area_path);
  if (!components.empty()) {
    std::string& name = components.back();
    name.resize(name.size() - own_extension_length(name));
  }
  return joined(components);
}

std::string base_path_by_first_dot(const std::string& area_path) {
  std::vector<std::string> components = absolute_components(area_path);
  if (!components.empty()) {
    // That rule dropped a ".sqd" the area named, and only that, too.
    std::string& name = components.back();
    if (ends_in(name, kSquishDataExtension)) {
      name.resize(name.size() - std::char_traits<char>::length(kSquishDataExtension));
    } else if (const size_t dot = name.find('.', 1); dot != std::string::npos) {
      name.resize(dot);
    }
  }
  return joined(components);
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
  // A name with a dot is named by its data file in full: the same base by
  // every rule this library has had (an older one cut the name at its
  // first dot), and a name ending in an extension keeps it.
  if (name.find('.', 1) != std::string::npos) return base + kSquishDataExtension;
  return base;
}

}  // namespace morvalen::squish
