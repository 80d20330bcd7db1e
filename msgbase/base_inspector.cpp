/*
 * Reads a base's files whole into memory and turns a missing or unreadable one into a finding, so
 * callers can stop before using its bytes.
 */
#include "msgbase/base_inspector.h"

#include <algorithm>

#include "msgbase/error_text.h"
#include "msgbase/file_access.h"

namespace morvalen {

FileImage load_file(const std::string& name) {
  FileImage file;
  file.name = name;
  int32_t size = file_size(name);
  // A negative size leaves present false; an empty file counts as present and is not read.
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
    findings.add(file.name, "cannot be read: " + describe_file_error(file.error));
    return false;
  }
  return true;
}

std::string prefixed_text(const uint8_t* field, size_t max_length) {
  // With max_length 35, a length byte of 200 yields 35 bytes.
  size_t length = std::min<size_t>(field[0], max_length);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

}  // namespace morvalen
