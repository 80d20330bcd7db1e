// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_files.h"

#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"

namespace morvalen::ezycom {

// Translates between area identifiers and the paths of an area's files. locate_area splits an
// identifier, area_files_of turns a valid location into names, and the query functions build on
// those two, taking an empty name as the sign of a bad area number. area_path_for_base goes the
// other way and has locate_area confirm the path it built before returning it.
std::string area_number_problem(const std::string& area_path) {
  const AreaLocation location = locate_area(area_path);
  if (location.valid()) return {};
  // Appended, not joined with +: GCC 12 misreports an overlap in an inlined
  // "literal" + temporary chain at -O3.
  std::string problem = "\"";
  problem += area_path.substr(0, location.number_characters);
  problem += "\" is not an area number of this base: an Ezycom identifier begins with the area "
             "number in four characters (1 to ";
  problem += std::to_string(location.layout->last_area);
  problem += " in this ";
  problem += location.layout->name;
  problem += " base), or in five digits for a 1.10 base (1 to 1536), then the base directory, as "
             "in E0007/var/spool/ezycom/ or E00007/var/spool/ezycom/";
  return problem;
}

AreaFiles area_files_of(const AreaLocation& location) {
  // Tested before the cast below, which would cut a number beyond 16 bits down to some other area.
  if (!location.valid()) return {};
  return area_files(location.base_dir, static_cast<uint16_t>(location.area), *location.layout);
}

bool base_present(const std::string& area_path) {
  AreaFiles files = area_files_of(locate_area(area_path));
  // The empty name is tested first, so a bad area number answers false without the disk being
  // asked.
  return !files.header.empty() && file_exists(files.header);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  const AreaLocation location = locate_area(area_path);
  AreaFiles files = area_files_of(location);
  if (files.group_dir.empty()) return {};
  return {location.base_dir, files.group_dir};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  const AreaLocation location = locate_area(area_path);
  AreaFiles files = area_files_of(location);
  if (files.header.empty()) return {};
  std::vector<std::string> names = {files.header, files.text};
  for (const char* name : {kFastFileName, kExportFileName, kCountFileName}) {
    // Joined with no separator between, so base_dir has to end in one already.
    names.push_back(location.base_dir + name);
  }
  return names;
}

std::string area_path_in(const std::string& directory) {
  return "0001" + in_directory(directory, "");
}

// Four characters where the base's layout holds the area, so that its
// configuration goes on telling the layout; five digits for an area only
// 1.10 has, in a base nothing tells is 1.10.
std::string area_path_for_base(const std::string& directory, int32_t area) {
  constexpr size_t kMaxBaseDir = 128;
  if (area < 1 || area > layout_of(Version::k110).last_area || directory.size() > kMaxBaseDir) {
    return std::string();
  }
  const std::string dir = in_directory(directory, "");
  // The shorter spelling is tried first: area 7 becomes 0007 before the directory. Area 1100 is
  // tried as 1100 and, where locate_area does not accept that for this base, as 01100.
  for (size_t digits : {4, 5}) {
    std::string path = pad_left(number_to_text(area), '0', digits) + dir;
    if (locate_area(path).valid()) return path;
  }
  return std::string();
}

}  // namespace morvalen::ezycom
