// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_lock.h"

#include <cerrno>

#include "platform/platform.h"

namespace morvalen::msgdir {
namespace {

// The byte locked. Any byte would do; the file holds nothing.
constexpr uint32_t kLockOffset = 0;

// One attempt after another while somebody else holds the byte, with the
// pause and budget of every lock wait of file access; error 1 (a file
// system without record locking) counts as held, as it does there.
uint16_t lock_waiting(BlockFile& file, bool shared) {
  uint16_t error = platform::kLockViolation;
  for (uint16_t left = retry_count; left > 0 && error == platform::kLockViolation; --left) {
    error = shared ? platform::lock_bytes_shared(file.handle(), kLockOffset, 1)
                   : platform::lock_bytes(file.handle(), kLockOffset, 1);
    if (error == platform::kLockViolation) platform::sleep_ms(retry_delay_ms);
  }
  return error == platform::kNoLockService ? 0 : error;
}

uint16_t open_with(BlockFile& file, uint8_t access) {
  open_mode = static_cast<uint8_t>(access | platform::kShareDenyNone);
  return file.open(1);
}

}  // namespace

void BaseLock::remember(const std::string& directory) {
  kept_for_ = directory;
  checked_at_ns_ = platform::clock_now_ns();
}

std::string lock_file_in(const std::string& directory) { return directory + kLockFileName; }

BaseLock::~BaseLock() {
  if (depth_ > 0) {
    depth_ = 1;
    unlock();
  }
  file_.close();
}

bool BaseLock::kept_file_serves(const std::string& directory) {
  if (!file_.is_open() || kept_for_ != directory) return false;
  // Still named (a lock file somebody removed would keep out nobody): one
  // look at the open file, without walking the path again, and not for
  // every lock of a writer that stores message after message.
  const int64_t now = platform::clock_now_ns();
  if (now - checked_at_ns_ < kCheckEveryNs) return true;
  platform::PathInfo open;
  if (platform::file_info_of(file_.handle(), &open) != 0 || open.link_count == 0) return false;
  checked_at_ns_ = now;
  return true;
}

uint16_t BaseLock::take(const std::string& directory) {
  if (kept_file_serves(directory)) {
    return lock_waiting(file_, kind_ == Kind::kShared);
  }
  file_.close();
  kept_for_.clear();
  assign_file(file_, lock_file_in(directory));
  // Opened first, made only when missing: making a file is a change to
  // the directory, opening one is not.
  uint16_t error = open_with(file_, platform::kAccessReadWrite);
  if (error == platform::kFileNotFound) error = file_.open_or_create(1);
  if (error == 0) {
    kind_ = Kind::kExclusive;
    remember(directory);
    return lock_waiting(file_, false);
  }
  // Error 5: we may not write to the lock file, or not to the directory
  // (or the file system is read-only).
  if (error != platform::kAccessDenied) return error;
  error = open_with(file_, platform::kAccessRead);
  if (error == 0) {
    kind_ = Kind::kShared;
    remember(directory);
    return lock_waiting(file_, true);
  }
  if (error == platform::kFileNotFound) {
    kind_ = Kind::kWithoutFile;
    return 0;
  }
  return error;
}

uint16_t BaseLock::lock(const std::string& directory) {
  if (depth_ > 0) {
    ++depth_;
    return 0;
  }
  if (read_only_file_access) {
    platform::set_last_system_error(EROFS);
    return platform::kAccessDenied;
  }
  if (uint16_t error = take(directory); error != 0) {
    file_.close();
    kept_for_.clear();
    kind_ = Kind::kNone;
    return error;
  }
  depth_ = 1;
  return 0;
}

uint16_t BaseLock::unlock() {
  if (depth_ == 0) return 0;
  if (--depth_ > 0) return 0;
  uint16_t error = 0;
  if (file_.is_open()) error = platform::unlock_bytes(file_.handle(), kLockOffset, 1);
  if (error == platform::kNoLockService) error = 0;
  // Kept open for the next lock, unless the unlock failed: closing the
  // only handle of the open file releases its lock for certain.
  if (error != 0) {
    file_.close();
    kept_for_.clear();
  }
  if (!file_.is_open()) kind_ = Kind::kNone;
  return error;
}

}  // namespace morvalen::msgdir
