// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_files.h"

#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/core/text.h"

namespace morvalen::hudson {

// Digits with blanks around them, nothing else: "/va" of an identifier
// whose board was forgotten ("H/var/fido/hud/") is no board, and neither
// is a sign or a hexadecimal "$", which no Hudson program writes there.
int32_t board_of(const std::string& area_path) {
  const std::string_view field = std::string_view(area_path).substr(0, kBoardDigits);
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  const size_t end = field.find_first_not_of("0123456789", first);
  if (end == first || field.find_first_not_of(' ', end) != std::string_view::npos) return 0;
  return text_to_number(field);
}

bool names_a_board(const std::string& area_path) {
  return is_valid_board(static_cast<uint32_t>(board_of(area_path)));
}

// A path of three characters or fewer has no directory part; the length test also keeps substr
// from throwing on a shorter one.
std::string base_directory_of(const std::string& area_path) {
  // The whole rest: cutting it would name another directory.
  return with_backslash(area_path.size() > kBoardDigits ? area_path.substr(kBoardDigits)
                                                        : std::string());
}

uint16_t path_error(const std::string& area_path) {
  return names_a_board(area_path) ? 0 : kErrorBadBoard;
}

// An identifier without a board names no base: nothing is looked for,
// created or listed for it, and opening or creating it fails with
// kErrorBadBoard.
bool base_present(const std::string& area_path) {
  return names_a_board(area_path) && file_exists(base_directory_of(area_path) + kInfoFileName);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  if (!names_a_board(area_path)) return {};
  return {base_directory_of(area_path)};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  if (!names_a_board(area_path)) return {};
  std::string dir = base_directory_of(area_path);
  return {dir + kInfoFileName, dir + kHeaderFileName, dir + kIndexFileName,
          dir + kToIndexFileName, dir + kTextFileName};
}

// The prefix must stay kBoardDigits wide, or board_of and base_directory_of would split the result
// wrongly.
std::string area_path_in(const std::string& directory) { return "001" + in_directory(directory, ""); }

std::string area_path_for_base(const std::string& directory, int32_t board) {
  if (board < 0 || !is_valid_board(static_cast<uint32_t>(board))) return std::string();
  return pad_left(number_to_text(board), '0', kBoardDigits) + in_directory(directory, "");
}

}  // namespace morvalen::hudson
