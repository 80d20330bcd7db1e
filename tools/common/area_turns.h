// SPDX-License-Identifier: MIT
// How Morvalen's own programs take turns on one area: where the notifier's
// lock of an area lies, and how another of our programs that waits for the
// area's base lock asks the notifier for a turn.
//
// Why asking is needed. The notifier takes the base lock for each mail it
// delivers and takes it again for the next one a moment after releasing
// it; a writer that waits for the lock (a nightly `mbtool pack` or `purge`,
// a `post`) tries it every 100 ms, 150 times. Byte-range locks have no
// fairness to fall back on: POSIX keeps no queue of waiters, neither for a
// program that tries the lock again and again nor for one that sleeps in
// F_SETLKW (which the kernel wakes when the lock goes, but which loses to
// a holder that asks again before it has run), so whoever asks right after
// the release gets it. A poller finds the lock free only when its try
// falls into the gap between two mails, and beside a long run it failed
// with "the base lock could not be had".
//
// So a waiter announces itself: it holds a shared lock on a second byte
// of the notifier's area lock file (the waiting byte, beside the area's
// own byte) while it works on the area, and the notifier looks at that
// byte between two mails. Seeing it held, it leaves the base lock alone
// long enough for the waiter's next try, twice a second at most, so that
// neither can keep the other out. The file is our own (no FidoNet program
// locks it): asking costs the other programs on the base nothing, and a
// waiter that is killed loses its announcement with its process.
#ifndef MORVALEN_TOOLS_COMMON_AREA_TURNS_H_
#define MORVALEN_TOOLS_COMMON_AREA_TURNS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvalen::common {

inline constexpr const char* kAreaLockFileName = "morvalen-areas.lck";

// The notifier's lock file of an area and its byte there: the file
// "morvalen-areas.lck" in the directory of the area's base files, the
// byte the base's own (from the name of its first file as the file system
// spells it, never 0 and below 2^31).
struct AreaLockPlace {
  std::string path;
  uint32_t offset = 0;
};
AreaLockPlace area_lock_place(const std::string& area_id);

// Where the lock goes when the base's directory `directory` cannot take the
// file (read-only, or without record locks): the system's temporary
// directory, under a name made from the directory's device and inode.
// Empty when the directory cannot be looked at.
std::string fallback_area_lock_path(const std::string& directory);

// The waiting byte of the area whose byte is `area_byte`: 2^31 above it, in
// the same file, so that no area's byte is another's waiting byte.
inline uint32_t waiting_byte(uint32_t area_byte) { return area_byte + 0x80000000u; }

// A request for a turn on an area, held while it lives: a shared lock on
// the area's waiting byte, in each of the area's lock files that exist (the
// notifier creates them; where none exists, no run has ever locked the
// area and there is nobody to ask). The files are opened for reading only,
// so a program that may not write the notifier's file can still ask.
class TurnRequest {
 public:
  explicit TurnRequest(const std::string& area_id);
  ~TurnRequest();
  TurnRequest(const TurnRequest&) = delete;
  TurnRequest& operator=(const TurnRequest&) = delete;

  // Whether some lock file took the request.
  bool asked() const { return !handles_.empty(); }

 private:
  std::vector<platform::Handle> handles_;
};

// Whether another program requests a turn on the area whose lock file is
// open as `area_lock` with the area's byte `area_byte`. One look.
bool turn_requested(platform::Handle area_lock, uint32_t area_byte);

}  // namespace morvalen::common

#endif  // MORVALEN_TOOLS_COMMON_AREA_TURNS_H_
