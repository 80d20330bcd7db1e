// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_files.h"

#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"

namespace morvalen::ezycom {

int32_t area_of(const std::string& area_path) {
  return text_to_number(std::string_view(area_path).substr(0, kAreaDigits));
}

std::string area_number_problem(const std::string& area_path) {
  if (valid_area(area_of(area_path))) return {};
  // Appended, not joined with +: GCC 12 misreports an overlap in an inlined
  // "literal" + temporary chain at -O3.
  std::string problem = "\"";
  problem += area_path.substr(0, kAreaDigits);
  problem += "\" is not an area number: an Ezycom identifier begins with the area number (1 to "
             "1024) in four characters, then the base directory, as in E0007/var/spool/ezycom/";
  return problem;
}

std::string base_directory_of(const std::string& area_path) {
  return with_backslash(area_path.size() > kAreaDigits ? area_path.substr(kAreaDigits, kMaxBaseDir)
                                                       : std::string());
}

AreaFiles area_files_of(const std::string& area_path) {
  int32_t area = area_of(area_path);
  if (!valid_area(area)) return {};
  return area_files(base_directory_of(area_path), static_cast<uint16_t>(area));
}

bool base_present(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  return !files.header.empty() && file_exists(files.header);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  if (files.group_dir.empty()) return {};
  return {base_directory_of(area_path), files.group_dir};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  if (files.header.empty()) return {};
  std::vector<std::string> names = {files.header, files.text};
  for (const char* name : {kFastFileName, kExportFileName, kCountFileName}) {
    names.push_back(base_directory_of(area_path) + name);
  }
  return names;
}

std::string area_path_in(const std::string& directory) {
  return "0001" + in_directory(directory, "");
}

std::string area_path_for_base(const std::string& directory, int32_t area) {
  if (!valid_area(area) || directory.size() > kMaxBaseDir) return std::string();
  return pad_left(number_to_text(area), '0', kAreaDigits) + in_directory(directory, "");
}

}  // namespace morvalen::ezycom
