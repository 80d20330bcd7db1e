// SPDX-License-Identifier: MIT
// Where a Squish base's files are. The path part of an area identifier is
// made absolute, "." and ".." resolved, and only an extension the area
// names itself is dropped: ".sqd", ".sqi" or ".sql" in any letter case.
// Every other dot stays, in directories and in the name: "ru.linux" and
// "ru.linux.sqd" both name the base "ru.linux", whose files are
// "ru.linux.sqd" and so on, as every Squish program on Linux names them.
// Each file is that base path followed by its extension.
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

// The base path an older rule of this library took for the same area: the
// name cut at its first dot ("fido.linux" was "fido", so that "fido.linux"
// and "fido.local" shared one base). Where that is another base path, mail
// written under the older rule is there.
std::string base_path_by_first_dot(const std::string& area_path);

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
// when its name holds a dot, which older versions took for the start of
// an extension. `number` is not used.
std::string area_path_for_base(const std::string& base, int32_t number);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

}  // namespace morvalen::squish

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_FILES_H_
