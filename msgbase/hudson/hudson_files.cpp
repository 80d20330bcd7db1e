// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_files.h"

#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/core/text.h"

namespace morvalen::hudson {

int32_t board_of(const std::string& area_path) {
  return text_to_number(std::string_view(area_path).substr(0, kBoardDigits));
}

std::string base_directory_of(const std::string& area_path) {
  // The whole rest: cutting it would name another directory.
  return with_backslash(area_path.size() > kBoardDigits ? area_path.substr(kBoardDigits)
                                                        : std::string());
}

bool base_present(const std::string& area_path) {
  return file_exists(base_directory_of(area_path) + kInfoFileName);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  return {base_directory_of(area_path)};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  std::string dir = base_directory_of(area_path);
  return {dir + kInfoFileName, dir + kHeaderFileName, dir + kIndexFileName,
          dir + kToIndexFileName, dir + kTextFileName};
}

std::string area_path_in(const std::string& directory) { return "001" + in_directory(directory, ""); }

std::string area_path_for_base(const std::string& directory, int32_t board) {
  if (board < 0 || !is_valid_board(static_cast<uint32_t>(board))) return std::string();
  return pad_left(number_to_text(board), '0', kBoardDigits) + in_directory(directory, "");
}

}  // namespace morvalen::hudson
