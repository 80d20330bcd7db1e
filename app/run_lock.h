// SPDX-License-Identifier: MIT
// One run per working directory at a time. Two runs over the same area
// both extract what neither has deleted yet, and each deletes what the
// other is still writing out, so mail is doubled or lost; a cron job beside
// a tosser's hook starts such pairs. A run therefore holds an exclusive
// lock on "MORVALEN.LCK" in the working directory from the start of the
// scan to its end. A second run waits for it a bounded time and then gives
// up with its own exit code, leaving everything as it was.
#ifndef MORVALEN_APP_RUN_LOCK_H_
#define MORVALEN_APP_RUN_LOCK_H_

#include <cstdint>

namespace morvalen::notifier {

inline constexpr const char* kRunLockFileName = "MORVALEN.LCK";
// How long a second run waits for the first one by default.
inline constexpr uint32_t kRunLockWaitSeconds = 60;
// The exit code of a run that gave up waiting.
inline constexpr int kExitAnotherRun = 98;

// Takes the run lock, waiting while another run holds it. Gives up after
// the wait with "Another Morvalen run is busy in this directory; gave up
// after N seconds" on the console and in the log, and exit code 98. A lock
// file that cannot be made or locked ends the run with its I/O error number.
void take_run_lock();

// Releases the lock (closing the lock file); nothing when none is held.
void release_run_lock();

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_RUN_LOCK_H_
