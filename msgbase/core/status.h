// SPDX-License-Identifier: MIT
// Status: what an operation of the message-base layer achieved, one type
// from the platform up. A failure keeps four things, because each reader of
// it needs another: the kind of failure (`code`, the same in every format
// and comparable with std::errc, for programs that act on it), the number
// the format or the platform gave it (`number`, whose text each format's
// table holds, for people and for the numbers other FidoNet programs show),
// the errno behind it where there was one, and the file or directory
// concerned.
#ifndef MORVALEN_MSGBASE_CORE_STATUS_H_
#define MORVALEN_MSGBASE_CORE_STATUS_H_

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace morvalen {

// The kinds of failure, whatever number the format gave them.
enum class StatusCode : uint8_t {
  kOk = 0,
  kNotFound,          // no such file, or no such message
  kPathNotFound,      // a directory on the way is missing
  kPermissionDenied,  // the user may not do this to the file
  kReadOnly,          // a read-only file system, or a base opened read-only
  kBusy,              // another program holds a lock or an exclusive open
  kExists,            // a name that must be new is taken
  kNoSpace,           // the disk or a quota is full
  kTooManyFiles,      // out of file descriptors
  kDamaged,           // the base's files say something impossible
  kTooLong,           // more than the format can hold
  kInvalid,           // a request the operation cannot take
  kUnsupported,       // the file system or the format cannot do it
  kNoMemory,
  kIo,                // anything else the system reported
};

// "not found", "permission denied", ...
const char* status_code_name(StatusCode code);

// The std::errc a code stands for (std::errc{} for kOk and kDamaged, which
// have no POSIX counterpart).
std::errc errc_of(StatusCode code);

class Status {
 public:
  // Success.
  Status() = default;
  Status(StatusCode code, uint16_t number, std::string path = {}, int system_error = 0)
      : code_(code), number_(number), system_error_(system_error), path_(std::move(path)) {}

  // A number of the platform's or the shared file access's numbering (DOS
  // numbers, the file-access numbers), with the errno the platform kept for
  // this thread's last failure. 0 is success. Call it right after the
  // failing call, before another platform call replaces the errno.
  static Status from_platform(uint16_t number, std::string path = {});
  // The same for a number whose errno is known or does not apply.
  static Status from_number(uint16_t number, int system_error, std::string path = {});

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  uint16_t number() const { return number_; }
  int system_error() const { return system_error_; }
  const std::string& path() const { return path_; }

  // The same failure, told against another file.
  Status at(std::string path) const& {
    Status s = *this;
    s.path_ = std::move(path);
    return s;
  }

  // "permission denied (error 5, errno 13): /path", for logs and tests; a
  // format's own text for the number is the layer above's to add.
  std::string to_string() const;

 private:
  StatusCode code_ = StatusCode::kOk;
  uint16_t number_ = 0;
  int system_error_ = 0;
  std::string path_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_STATUS_H_
