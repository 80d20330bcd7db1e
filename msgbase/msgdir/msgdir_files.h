// SPDX-License-Identifier: MIT
// Where a *.MSG base's files are. The path part of an area identifier is
// the directory holding the message files, kept whole; its "LastRead" file
// is in the same directory.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_FILES_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvalen {
class BaseSurvey;
}  // namespace morvalen

namespace morvalen::msgdir {

// The directory, ending in a separator unless it is empty.
std::string directory_of(const std::string& area_path);

// True when the directory exists: an empty one is an empty base.
bool base_present(const std::string& area_path);

// The directory, for creating a new base.
std::vector<std::string> base_directories(const std::string& area_path);

// The files every base may have besides its messages.
std::vector<std::string> base_file_names(const std::string& area_path);

// The path part naming a base in `directory`.
std::string area_path_in(const std::string& directory);

// The path part naming the base in `directory` (the directory a tosser's
// configuration gives): the directory itself. `number` is not used.
std::string area_path_for_base(const std::string& directory, int32_t number);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_FILES_H_
