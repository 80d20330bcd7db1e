// SPDX-License-Identifier: MIT
// Where a Squish base's files are. The path part of an area identifier is
// made absolute, "." and ".." resolved; a dot in its last component starts
// an extension, which is dropped (a dot in a directory name belongs to the
// path), except that a last component ending in ".sqd" (any letter case)
// loses only that: "ru.linux.sqd" names the base "ru.linux". Each file is
// that base path followed by its extension.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_FILES_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvalen {
class BaseSurvey;
}  // namespace morvalen

namespace morvalen::squish {

// The base path the files are named from.
std::string base_path_of(const std::string& area_path);

// True when the data file exists.
bool base_present(const std::string& area_path);

// The directories the files live in, for creating a new base.
std::vector<std::string> base_directories(const std::string& area_path);

// The three files of the base.
std::vector<std::string> base_file_names(const std::string& area_path);

// The path part naming a base called "base" in `directory`.
std::string area_path_in(const std::string& directory);

// The path part naming the base whose files are `base` + ".sqd" and so on
// (as a tosser's configuration gives it): `base` itself, or with ".sqd"
// when its name holds a dot. `number` is not used.
std::string area_path_for_base(const std::string& base, int32_t number);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

}  // namespace morvalen::squish

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_FILES_H_
