// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_files.h"

#include <algorithm>

#include "msgbase/core/file_access.h"
#include "msgbase/squish/squish_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::squish {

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
    size_t dot = name.find('.', 1);
    if (dot != std::string::npos) name.resize(dot);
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

}  // namespace morvalen::squish
