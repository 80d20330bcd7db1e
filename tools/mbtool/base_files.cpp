#include "tools/mbtool/base_files.h"

#include <algorithm>

#include "msgbase/area.h"
#include "msgbase/file_access.h"
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {

FileImage load_file(const std::string& name) {
  FileImage image;
  image.name = name;
  if (file_size(name) < 0) return image;
  image.present = true;
  image.file_ = std::make_unique<BlockFile>();
  assign_file(*image.file_, name);
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  if (!open_retry(*image.file_, 1)) {
    image.error = last_io_error;
    return image;
  }
  int64_t size = 0;
  image.error = image.file_->size(&size);
  image.size_ = static_cast<size_t>(std::max<int64_t>(size, 0));
  // A file that cannot be read says so at once, as when it was read whole.
  if (image.error == 0 && image.size_ > 0 && image.at(0, 1) == nullptr) {
    image.read_failed_ = false;  // `error` holds it, and require_file reports it
  }
  return image;
}

const uint8_t* FileImage::at(size_t offset, size_t length) {
  if (length > kWindowBytes || offset > size_ || length > size_ - offset) return nullptr;
  if (offset >= window_start_ && offset - window_start_ + length <= window_length_) {
    return window_.data() + (offset - window_start_);
  }
  if (!file_ || !file_->is_open()) return nullptr;
  window_.resize(kWindowBytes);
  window_start_ = offset;
  window_length_ = 0;
  uint32_t read = 0;
  const uint32_t wanted = static_cast<uint32_t>(std::min(kWindowBytes, size_ - offset));
  uint16_t result = file_->seek(static_cast<int64_t>(offset));
  if (result == 0 && !read_retry(*file_, window_.data(), wanted, &read)) result = last_io_error;
  if (result == 0 && read < length) result = platform::kGeneralFailure;  // cut short meanwhile
  if (result != 0) {
    if (!read_failed_) error = result;
    read_failed_ = true;
    return nullptr;
  }
  window_length_ = read;
  return window_.data();
}

void FileImage::copy(size_t offset, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (offset >= size_) return;
  length = std::min(length, size_ - offset);
  out->reserve(length);
  for (size_t done = 0; done < length;) {
    size_t piece = std::min(kWindowBytes, length - done);
    const uint8_t* bytes = at(offset + done, piece);
    if (bytes == nullptr) return;
    out->insert(out->end(), bytes, bytes + piece);
    done += piece;
  }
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

void report_read_failures(const std::vector<const FileImage*>& files, Findings& findings) {
  for (const FileImage* file : files) {
    if (file->read_failed()) findings.add(file->name, "cannot be read: " + describe_error(file->error));
  }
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
