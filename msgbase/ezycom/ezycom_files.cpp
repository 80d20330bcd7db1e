#include "msgbase/ezycom/ezycom_files.h"

#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/file_access.h"
#include "msgbase/text.h"

namespace morvalen::ezycom {

int32_t area_of(const std::string& area_path) {
  return text_to_number(std::string_view(area_path).substr(0, kAreaDigits));
}

std::string base_directory_of(const std::string& area_path) {
  return with_backslash(area_path.size() > kAreaDigits ? area_path.substr(kAreaDigits, kMaxBaseDir)
                                                       : std::string());
}

AreaFiles area_files_of(const std::string& area_path) {
  AreaFiles files;
  files.base_dir = base_directory_of(area_path);
  int32_t area = area_of(area_path);
  if (!valid_area(area)) return files;
  uint16_t number = static_cast<uint16_t>(area);
  files.area_dir = group_directory(files.base_dir, number);
  files.headers = files.area_dir + header_file_name(number);
  files.texts = files.area_dir + text_file_name(number);
  return files;
}

bool base_present(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  return !files.headers.empty() && file_exists(files.headers);
}

std::vector<std::string> base_directories(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  if (files.area_dir.empty()) return {files.base_dir};
  return {files.base_dir, files.area_dir};
}

std::vector<std::string> base_file_names(const std::string& area_path) {
  AreaFiles files = area_files_of(area_path);
  std::vector<std::string> names;
  if (!files.headers.empty()) names = {files.headers, files.texts};
  for (const char* name : {kFastFileName, kExportFileName, kCountFileName}) {
    names.push_back(files.base_dir + name);
  }
  return names;
}

std::string area_path_in(const std::string& directory) {
  return "0001" + in_directory(directory, "");
}

}  // namespace morvalen::ezycom
