// SPDX-License-Identifier: MIT
// Where a Hudson base's files are. The path part of an area identifier is
// the board number in its first three characters (blanks around the digits
// allowed), then the base directory, kept whole: every file of the base is
// in that directory.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_FILES_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvalen {
class BaseSurvey;
class Findings;
}  // namespace morvalen

namespace morvalen::hudson {

inline constexpr size_t kBoardDigits = 3;

// The board number as written: digits in the first three characters,
// with blanks around them allowed ("001", "  7", "42 "); 0 when those
// characters are anything else.
int32_t board_of(const std::string& area_path);

// True when the area path begins with a board number of 1 to 200.
bool names_a_board(const std::string& area_path);

// The base directory, ending in a separator unless it is empty.
std::string base_directory_of(const std::string& area_path);

// kErrorBadBoard for an area path without a valid board, else 0.
uint16_t path_error(const std::string& area_path);

// The three below know nothing of an area path without a valid board:
// false, and no directories or files.
// True when the info file, which every Hudson base has, exists.
bool base_present(const std::string& area_path);

// The directories the files live in, for creating a new base.
std::vector<std::string> base_directories(const std::string& area_path);

// The files every base has (not the last-read file and export lists, which
// may live elsewhere).
std::vector<std::string> base_file_names(const std::string& area_path);

// The path part naming board 1 of a base in `directory`.
std::string area_path_in(const std::string& directory);

// The path part naming `board` of the base whose files are in
// `directory`; empty when the board number is not one of the format's.
std::string area_path_for_base(const std::string& directory, int32_t board);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

// The check a pack makes before it changes anything: the survey's, with
// counts that disagree with the messages a warning (the pack counts again).
void check_before_pack(const std::string& area_path, Findings& findings);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_FILES_H_
