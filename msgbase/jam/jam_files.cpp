// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_files.h"

#include "msgbase/core/file_access.h"
#include "msgbase/jam/jam_records.h"
#include "msgbase/core/text.h"

namespace morvalen::jam {

// Builds the names of a base's files by appending extensions to one path, cut here to kMaxBasePath
// characters so that presence test, directory and file list agree.
std::string base_path_of(const std::string& area_path) { return area_path.substr(0, kMaxBasePath); }

bool base_present(const std::string& area_path) {
  // A base without its other three files still counts as present.
  return file_exists(base_path_of(area_path) + kHeaderExtension);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  return {parent_directory(base_path_of(area_path))};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  std::string base = base_path_of(area_path);
  return {base + kHeaderExtension, base + kTextExtension, base + kIndexExtension,
          base + kLastReadExtension};
}

std::string area_path_in(const std::string& directory) { return in_directory(directory, "base"); }

std::string area_path_for_base(const std::string& base, int32_t /*number*/) {
  // 128 characters pass, 129 give an empty string: cutting here would name a different base.
  return base.size() <= kMaxBasePath ? base : std::string();
}

}  // namespace morvalen::jam
