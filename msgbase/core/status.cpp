// SPDX-License-Identifier: MIT
#include "msgbase/core/status.h"

#include <cerrno>

#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

// Error 5 covers what DOS could not tell apart; the errno the platform kept
// can.
StatusCode code_of_access_denied(int system_error) {
  switch (system_error) {
    case EROFS: return StatusCode::kReadOnly;
    case EWOULDBLOCK: return StatusCode::kBusy;
    // These two speak of what was asked for, such as a directory used as a file, and not of the
    // user's rights.
    case EISDIR:
    case EBADF: return StatusCode::kInvalid;
    // An errno of 0 lands here too, so error 5 with nothing kept behind it reads as a plain
    // refusal.
    default: return StatusCode::kPermissionDenied;
  }
}

// Error 101 is a full disk or a write that stored less than it was given.
StatusCode code_of_disk_full(int system_error) {
  switch (system_error) {
    // An errno of 0 fits a short write: a write() that stores fewer bytes than asked is not a
    // failed call and sets no errno.
    case 0:
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return StatusCode::kNoSpace;
    // An errno such as EIO means the write failed for a reason that freeing space would not cure.
    default: return StatusCode::kIo;
  }
}

// Only the access-denied and disk-full numbers look at the errno, since each of them covers
// several kinds of failure; for the others the number alone decides.
StatusCode code_of_number(uint16_t number, int system_error) {
  switch (number) {
    case platform::kOk: return StatusCode::kOk;
    case platform::kNoLockService: return StatusCode::kUnsupported;
    case platform::kFileNotFound:
    case platform::kNoMoreFiles:
    case FILE_MISSING: return StatusCode::kNotFound;
    case platform::kPathNotFound: return StatusCode::kPathNotFound;
    case platform::kTooManyOpenFiles: return StatusCode::kTooManyFiles;
    case platform::kAccessDenied: return code_of_access_denied(system_error);
    case platform::kInvalidHandle:
    case kErrorNoName:
    case kErrorNotOpen:
    case kErrorNulInText: return StatusCode::kInvalid;
    case 8: return StatusCode::kNoMemory;  // DOS: not enough memory
    case platform::kLockViolation: return StatusCode::kBusy;
    case platform::kFileExists: return StatusCode::kExists;
    case platform::kDiskFull: return code_of_disk_full(system_error);
    case kErrorTextTooLong: return StatusCode::kTooLong;
    // A number without a case of its own still counts as a failure, and its value stays readable
    // through Status::number().
    default: return StatusCode::kIo;
  }
}

}  // namespace

const char* status_code_name(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "ok";
    case StatusCode::kNotFound: return "not found";
    case StatusCode::kPathNotFound: return "path not found";
    case StatusCode::kPermissionDenied: return "permission denied";
    case StatusCode::kReadOnly: return "read-only";
    case StatusCode::kBusy: return "busy";
    case StatusCode::kExists: return "exists";
    case StatusCode::kNoSpace: return "no space";
    case StatusCode::kTooManyFiles: return "too many open files";
    case StatusCode::kDamaged: return "damaged";
    case StatusCode::kTooLong: return "too long";
    case StatusCode::kInvalid: return "invalid";
    case StatusCode::kUnsupported: return "not supported";
    case StatusCode::kNoMemory: return "out of memory";
    case StatusCode::kIo: return "input/output error";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Without a default
  // label above, compilers can warn when a new enumerator gets no name.
  return "unknown";
}

std::errc errc_of(StatusCode code) {
  switch (code) {
    case StatusCode::kNotFound:
    // Both kinds of "not found" share one errc, so the way back from an errc to a StatusCode is
    // not unique.
    case StatusCode::kPathNotFound: return std::errc::no_such_file_or_directory;
    case StatusCode::kPermissionDenied: return std::errc::permission_denied;
    case StatusCode::kReadOnly: return std::errc::read_only_file_system;
    case StatusCode::kBusy: return std::errc::device_or_resource_busy;
    case StatusCode::kExists: return std::errc::file_exists;
    case StatusCode::kNoSpace: return std::errc::no_space_on_device;
    case StatusCode::kTooManyFiles: return std::errc::too_many_files_open;
    case StatusCode::kTooLong: return std::errc::file_too_large;
    case StatusCode::kInvalid: return std::errc::invalid_argument;
    case StatusCode::kUnsupported: return std::errc::not_supported;
    case StatusCode::kNoMemory: return std::errc::not_enough_memory;
    case StatusCode::kIo: return std::errc::io_error;
    // Both leave with the zero errc, so a caller must ask ok() to tell damage from success.
    case StatusCode::kOk:
    case StatusCode::kDamaged: break;
  }
  return std::errc{};
}

Status Status::from_platform(uint16_t number, std::string path) {
  // Success returns before the errno is read, so one left by an earlier failure never sticks to
  // it; the path is dropped too.
  if (number == 0) return Status();
  return from_number(number, platform::last_system_error(), std::move(path));
}

Status Status::from_number(uint16_t number, int system_error, std::string path) {
  if (number == 0) return Status();
  return Status(code_of_number(number, system_error), number, std::move(path), system_error);
}

// The errno and the path appear only when present: kNoSpace with number 101, errno 0 and no path
// gives "no space (error 101)".
std::string Status::to_string() const {
  if (ok()) return "ok";
  std::string text = status_code_name(code_);
  text += " (error " + std::to_string(number_);
  if (system_error_ != 0) text += ", errno " + std::to_string(system_error_);
  text += ")";
  if (!path_.empty()) text += ": " + path_;
  return text;
}

}  // namespace morvalen
