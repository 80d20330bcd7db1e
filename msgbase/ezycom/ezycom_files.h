// SPDX-License-Identifier: MIT
// Where an Ezycom area's files are. The path part of an area identifier is
// the area number in its first four characters, or in five digits for an
// area of the 1.10 layout, then the base directory (at most 128
// characters); ezycom_layout.h tells the layout. The area's header and
// text files live in its group directory under the base directory; the
// quick-find list, export flags and message counts in the base directory
// itself.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_FILES_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_layout.h"
#include "msgbase/ezycom/ezycom_names.h"

namespace morvalen {
class BaseSurvey;
}  // namespace morvalen

namespace morvalen::ezycom {

// Empty when the path begins with an area number of its layout; otherwise
// what is wrong, for people. An identifier with the number left out
// ("E/var/spool/ezy/") or written short ("E7/var/...") is refused whole:
// its first characters are not an area, and what follows them is not the
// base directory the user meant, so nothing is opened, created or
// checked there.
std::string area_number_problem(const std::string& area_path);

// The area's files by the naming rule of its layout (ezycom_names.h);
// empty names when the area number is not valid.
AreaFiles area_files_of(const AreaLocation& location);

// True when the area's header file exists.
bool base_present(const std::string& area_path);

// The directories the files live in, for creating a new area; none when
// the area number is not valid.
std::vector<std::string> base_directories(const std::string& area_path);

// The area's two files and the base directory's three; none when the area
// number is not valid.
std::vector<std::string> base_file_names(const std::string& area_path);

// The path part naming area 1 of a base in `directory`.
std::string area_path_in(const std::string& directory);

// The path part naming `area` of the base in `directory`: four characters
// of area number where the layout the base's configuration tells holds it,
// else five digits (areas 1025 to 1536, of the 1.10 layout); empty when the
// area number is not one of the format's or the directory is too long.
std::string area_path_for_base(const std::string& directory, int32_t area);

// The read-only view of the base's files for info and check: what the
// base header holds and an integrity check built on the format's records.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path);

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_FILES_H_
