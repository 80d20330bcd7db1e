/*
 * Reads a base's files into memory and picks the reader that matches an area identifier's format.
 * load_file records a missing file or a failed read in the FileImage it returns, and require_file
 * later turns that state into findings, so a check can go on to report more than one bad file. The
 * remaining functions look the identifier up in the format catalog first and answer null, false or
 * empty when no format matches.
 */
#include "tools/mbtool/base_files.h"

#include <algorithm>

#include "msgbase/file_access.h"
#include "msgbase/format_catalog.h"
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {

FileImage load_file(const std::string& name) {
  FileImage file;
  file.name = name;
  // A negative size means the file is not there, so present stays false. An empty file counts as
  // present, and the read is skipped because there is nothing to fetch.
  int32_t size = file_size(name);
  if (size < 0) return file;
  file.present = true;
  file.bytes.resize(static_cast<size_t>(size));
  if (size > 0) file.error = read_file_block_at(name, file.bytes.data(), file.bytes.size(), 0);
  return file;
}

// Call this before using the bytes: false means one finding was added and the image holds no
// usable content.
bool require_file(const FileImage& file, Findings& findings) {
  if (!file.present) {
    findings.add(file.name, "missing");
    return false;
  }
  if (file.error != 0) {
    findings.add(file.name, "cannot be read: " + describe_file_error(file.error));
    return false;
  }
  return true;
}

std::string prefixed_text(const uint8_t* field, size_t max_length) {
  // The first byte gives the length, capped at max_length so that a damaged length cannot read
  // past the field: with a length byte of 200 and a max_length of 35, 35 characters are taken. The
  // field must have max_length bytes after the length byte.
  size_t length = std::min<size_t>(field[0], max_length);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

std::unique_ptr<BaseFiles> open_base_files(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return nullptr;
  std::string path = area_path_of(area_id);
  // A format added to the catalog also needs a case here, or its areas yield null just like an
  // unknown letter.
  switch (format->letter) {
    case 'J': return make_jam_files(path);
    case 'S': return make_squish_files(path);
    case 'H': return make_hudson_files(path);
    case 'E': return make_ezycom_files(path);
    case 'F': return make_msgdir_files(path);
    default: return nullptr;
  }
}

bool base_present(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  return format != nullptr && format->base_present(area_path_of(area_id));
}

std::vector<std::string> base_directories(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return {};
  return format->base_directories(area_path_of(area_id));
}

std::string format_name_of(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  return format == nullptr ? std::string() : format->name;
}

}  // namespace morvalen::mbtool
