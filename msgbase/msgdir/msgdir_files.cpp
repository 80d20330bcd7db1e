// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_files.h"

#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::msgdir {

// The whole path: cutting it would name a different directory.
std::string directory_of(const std::string& area_path) { return with_backslash(area_path); }

// Only the directory is tested, so a missing kLastReadName file does not make the base absent.
bool base_present(const std::string& area_path) {
  return platform::directory_exists(directory_of(area_path));
}

std::vector<std::string> base_directories(const std::string& area_path) {
  return {directory_of(area_path)};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  // Plain concatenation works because directory_of has already added the separator; an empty path
  // leaves the bare file name, relative to the current directory.
  return {directory_of(area_path) + kLastReadName};
}

std::string area_path_in(const std::string& directory) { return in_directory(directory, ""); }

// Returned exactly as given; directory_of adds the separator when the path is used.
std::string area_path_for_base(const std::string& directory, int32_t /*number*/) { return directory; }

}  // namespace morvalen::msgdir
