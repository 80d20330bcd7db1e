#include "tools/mbtool/base_files.h"

#include <algorithm>

#include "msgbase/area.h"
#include "msgbase/file_access.h"
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {

FileImage load_file(const std::string& name) {
  FileImage file;
  file.name = name;
  int32_t size = file_size(name);
  if (size < 0) return file;
  file.present = true;
  file.bytes.resize(static_cast<size_t>(size));
  if (size > 0) file.error = read_file_block_at(name, file.bytes.data(), file.bytes.size(), 0);
  return file;
}

bool require_file(const FileImage& file, Findings& findings) {
  if (!file.present) {
    findings.add(file.name, "missing");
    return false;
  }
  if (file.error != 0) {
    findings.add(file.name, "cannot be read: " + describe_error(file.error));
    return false;
  }
  return true;
}

std::string prefixed_text(const uint8_t* field, size_t max_length) {
  size_t length = std::min<size_t>(field[0], max_length);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

std::unique_ptr<BaseFiles> open_base_files(const std::string& area_id) {
  if (area_id.empty()) return nullptr;
  std::string path = area_id.substr(1, kMaxAreaPath);
  switch (area_id[0]) {
    case 'J':
    case 'j':
      return make_jam_files(path);
    case 'S':
    case 's':
      return make_squish_files(path);
    case 'H':
    case 'h':
      return make_hudson_files(path);
    case 'E':
    case 'e':
      return make_ezycom_files(path);
    case 'F':
    case 'f':
      return make_msgdir_files(path);
    default:
      return nullptr;
  }
}

bool base_present(const std::string& area_id) {
  if (area_id.empty()) return false;
  std::string path = area_id.substr(1, kMaxAreaPath);
  switch (area_id[0]) {
    case 'J':
    case 'j':
      return jam_base_present(path);
    case 'S':
    case 's':
      return squish_base_present(path);
    case 'H':
    case 'h':
      return hudson_base_present(path);
    case 'E':
    case 'e':
      return ezycom_base_present(path);
    case 'F':
    case 'f':
      return msgdir_base_present(path);
    default:
      return false;
  }
}

std::vector<std::string> base_directories(const std::string& area_id) {
  if (area_id.empty()) return {};
  std::string path = area_id.substr(1, kMaxAreaPath);
  switch (area_id[0]) {
    case 'J':
    case 'j':
      return jam_directories(path);
    case 'S':
    case 's':
      return squish_directories(path);
    case 'H':
    case 'h':
      return hudson_directories(path);
    case 'E':
    case 'e':
      return ezycom_directories(path);
    case 'F':
    case 'f':
      return msgdir_directories(path);
    default:
      return {};
  }
}

std::string parent_directory(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string format_name_of(const std::string& area_id) {
  if (area_id.empty()) return {};
  switch (area_id[0]) {
    case 'J':
    case 'j':
      return "JAM";
    case 'S':
    case 's':
      return "Squish";
    case 'H':
    case 'h':
      return "Hudson";
    case 'E':
    case 'e':
      return "Ezycom";
    case 'F':
    case 'f':
      return "*.MSG directory";
    default:
      return {};
  }
}

}  // namespace morvalen::mbtool
