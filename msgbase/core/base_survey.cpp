// SPDX-License-Identifier: MIT
#include "msgbase/core/base_survey.h"

#include <algorithm>

#include "msgbase/core/error_text.h"
#include "msgbase/core/file_access.h"
#include "platform/platform.h"

namespace morvalen {

namespace {
// Borrowed and never deleted here, so an observer must be unset with null before it is destroyed.
SurveyObserver* observer_of_surveys = nullptr;
}  // namespace

void set_survey_observer(SurveyObserver* observer) { observer_of_surveys = observer; }

FileImage load_file(const std::string& name) {
  FileImage image;
  image.name = name;
  // A negative size leaves `present` false and `error` 0, which require_file reports as "missing".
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
  // A negative size is raised to 0 first; cast directly to size_t it would become a huge length.
  image.size_ = static_cast<size_t>(std::max<int64_t>(size, 0));
  if (observer_of_surveys != nullptr) observer_of_surveys->file_loaded(image.size_);
  // A file that cannot be read says so at once, as when it was read whole.
  if (image.error == 0 && image.size_ > 0 && image.at(0, 1) == nullptr) {
    image.read_failed_ = false;  // `error` holds it, and require_file reports it
  }
  return image;
}

const uint8_t* FileImage::at(size_t offset, size_t length) {
  // The order matters: once `offset` is known not to exceed `size_`, the subtraction cannot wrap.
  // With a size of 100, offset 90 and length 20, 20 > 10 gives null and `error` stays as it was.
  if (length > kWindowBytes || offset > size_ || length > size_ - offset) return nullptr;
  // The whole range must lie in the window. With bytes 0 to 65535 held, 10 bytes at 65530 end past
  // it, so a new window is read from 65530.
  if (offset >= window_start_ && offset - window_start_ + length <= window_length_) {
    return window_.data() + (offset - window_start_);
  }
  if (!file_ || !file_->is_open()) return nullptr;
  window_.resize(kWindowBytes);
  window_start_ = offset;
  // Emptied before the read, so that after a failure the old length does not vouch for bytes at
  // the new start.
  window_length_ = 0;
  uint32_t read = 0;
  const uint32_t wanted = static_cast<uint32_t>(std::min(kWindowBytes, size_ - offset));
  uint16_t result = file_->seek(static_cast<int64_t>(offset));
  if (result == 0 && !read_retry(*file_, window_.data(), wanted, &read)) result = last_io_error;
  if (result == 0 && read < length) result = platform::kGeneralFailure;  // cut short meanwhile
  if (result != 0) {
    // Later failures keep the first error number.
    if (!read_failed_) error = result;
    read_failed_ = true;
    return nullptr;
  }
  window_length_ = read;
  if (observer_of_surveys != nullptr) observer_of_surveys->window_read(read);
  return window_.data();
}

void FileImage::copy(size_t offset, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (offset >= size_) return;
  length = std::min(length, size_ - offset);
  out->reserve(length);
  for (size_t done = 0; done < length;) {
    // 150000 bytes are taken as 65536, 65536 and 18928. If a piece fails, `out` keeps the earlier
    // ones and is shorter than asked.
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
    findings.add(file.name, "cannot be read: " + describe_file_error(file.error));
    return false;
  }
  return true;
}

void report_read_failures(const std::vector<const FileImage*>& files, Findings& findings) {
  for (const FileImage* file : files) {
    if (file->read_failed()) findings.add(file->name, "cannot be read: " + describe_file_error(file->error));
  }
}

std::string prefixed_text(const uint8_t* field, size_t max_length) {
  // A length byte of 200 with `max_length` 35 gives 35 characters, so `field` must have
  // `max_length` + 1 readable bytes.
  size_t length = std::min<size_t>(field[0], max_length);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

}  // namespace morvalen
