// SPDX-License-Identifier: MIT
// The base lock of a *.MSG directory, among this system's own programs.
//
// The format has no lock of its own: other *.MSG programs (tossers,
// editors) take none and change the directory whenever they like, and
// nothing here may get in their way. Our own programs, though, make
// changes that must not interleave: a renumbering pack moves messages to
// other numbers, a purge chooses messages and then deletes them, the
// notifier marks a message and reads the mark back by its number. Each
// holds this lock across such a change, so that no other program of ours
// moves a message in between.
//
// The lock is an open-file-description lock on one byte of a lock file in
// the directory itself, so that our programs on every machine sharing the
// directory meet the same lock. The file is hidden and does not end in
// ".msg": no *.MSG program takes it for a message, and our own directory
// scans pass over it. It is made once and left in place (removing it would
// let two programs lock two different files of one name).
//
// Where we may not write to the directory, no lock file is ever made, and
// none of the changes the lock is for (numbering, renumbering, deleting)
// can be ours: then a lock file that is there but that we may not write to
// is locked shared, which keeps out the programs that can make those
// changes while we mark a message in place, and without a lock file there
// is nobody to keep out (whoever can change the directory makes the file
// the first time it locks) and the lock is held without one.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_LOCK_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_LOCK_H_

#include <cstdint>
#include <string>

#include "msgbase/core/file_access.h"

namespace morvalen::msgdir {

inline constexpr const char* kLockFileName = ".morvalen-base.lck";

class BaseLock {
 public:
  BaseLock() = default;
  ~BaseLock();
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;

  // Takes the lock of `directory` (ending in a separator, or empty for the
  // current directory), waiting as file access waits for any lock (its
  // retry budget) while another holder keeps it: error 33 when it kept it
  // throughout. A holder that locks again only counts; as many unlocks as
  // locks release it; the lock file stays open for the next lock (checked
  // then, at most every 50 ms, to be still named, where opening it again
  // would cost an open and a close). 0 on success, else the DOS error number of what
  // failed (3: no such directory). Under read-only file access it is
  // refused (error 5, EROFS): a reader changes nothing, needs no lock and
  // makes no lock file.
  uint16_t lock(const std::string& directory);
  uint16_t unlock();
  bool held() const { return depth_ > 0; }

  // How the lock is held: on the lock file for writing, shared on a lock
  // file we may not write to, or without a file in a directory we may not
  // write to that has none.
  enum class Kind : uint8_t { kNone, kExclusive, kShared, kWithoutFile };
  Kind kind() const { return kind_; }

 private:
  uint16_t take(const std::string& directory);
  // True when the lock file kept open from the last lock is still the one
  // the directory names.
  bool kept_file_serves(const std::string& directory);
  void remember(const std::string& directory);

  BlockFile file_;
  std::string kept_for_;  // the directory the open lock file is of
  int64_t checked_at_ns_ = 0;  // when it was last seen to be named
  static constexpr int64_t kCheckEveryNs = 50'000'000;
  int depth_ = 0;
  Kind kind_ = Kind::kNone;
};

// The lock file of `directory`.
std::string lock_file_in(const std::string& directory);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_LOCK_H_
