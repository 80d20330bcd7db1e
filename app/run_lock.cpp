// SPDX-License-Identifier: MIT
#include "app/run_lock.h"

#include <string>

#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::notifier {
namespace {

constexpr uint32_t kRetryPauseMs = 100;
// Between two turns given to another program, at least this much of the
// run's own time.
constexpr int64_t kTurnIntervalNs = 500000000;
// How often the run looks whether a turn is requested: a look is a system
// call, a mail takes a fraction of a millisecond.
constexpr int64_t kTurnLookIntervalNs = 20000000;
constexpr uint32_t kTurnPollMs = 5;

// The tests of a second run do not wait a whole minute: they shorten the
// wait through this variable (milliseconds). It is not for users.
constexpr const char* kWaitOverride = "MORVALEN_TEST_LOCK_WAIT_MS";

struct HeldLocks {
  platform::Handle directory = platform::kNoHandle;
  platform::Handle area = platform::kNoHandle;
  uint32_t area_byte = 0;
  int64_t waiting_since_ns = -1;  // when the first lock was first tried
  int64_t next_turn_look_ns = 0;  // no look for a turn request before this
};

HeldLocks& held() {
  static HeldLocks locks;
  return locks;
}

uint32_t wait_ms() {
  int32_t override_ms = text_to_long(platform::environment_value(kWaitOverride));
  return override_ms > 0 ? static_cast<uint32_t>(override_ms) : kRunLockWaitSeconds * 1000;
}

// The wait as the message gives it, in whole seconds (at least 1).
std::string wait_text(uint32_t milliseconds) {
  uint32_t seconds = (milliseconds + 999) / 1000;
  return long_to_text(static_cast<int32_t>(seconds)) + (seconds == 1 ? " second" : " seconds");
}

// What is left of the run's wait, in milliseconds; both locks share it.
uint32_t wait_left_ms() {
  const int64_t now = platform::clock_now_ns();
  HeldLocks& locks = held();
  if (locks.waiting_since_ns < 0) locks.waiting_since_ns = now;
  const int64_t spent_ms = (now - locks.waiting_since_ns) / 1000000;
  return spent_ms >= wait_ms() ? 0 : wait_ms() - static_cast<uint32_t>(spent_ms);
}

// Locks byte `offset` of the open file, waiting up to `limit_ms` while
// another run holds it. The error of the last attempt.
uint16_t lock_waiting(platform::Handle handle, uint32_t offset, uint32_t limit_ms) {
  uint32_t waited = 0;
  uint16_t error;
  while ((error = platform::lock_bytes(handle, offset, 1)) == platform::kLockViolation && waited < limit_ms) {
    platform::sleep_ms(kRetryPauseMs);
    waited += kRetryPauseMs;
  }
  return error;
}

[[noreturn]] void give_up(const std::string& busy_with) {
  std::string message = "Another Morvalen run is busy " + busy_with + "; gave up after " + wait_text(wait_ms());
  write_log(message);
  console_write_line(message);
  end_process(kExitAnotherRun);
}

// Opens (creating it once) and locks byte `offset` of `path`, the path
// exactly as given when `as_spelled`. kOk with the handle held,
// kLockViolation when another run kept it for the wait, or the error that
// made the file or its lock impossible.
uint16_t take_lock_file(const std::string& path, uint32_t offset, platform::Handle* handle,
                        bool as_spelled = false) {
  uint16_t error = as_spelled ? platform::open_or_create_file_as_spelled(path, handle)
                              : platform::open_or_create_file(path, handle);
  if (error != platform::kOk) return error;
  error = lock_waiting(*handle, offset, wait_left_ms());
  if (error != platform::kOk) {
    platform::close_file(*handle);
    *handle = platform::kNoHandle;
  }
  return error;
}

}  // namespace

void take_run_lock() {
  HeldLocks& locks = held();
  if (locks.directory != platform::kNoHandle) return;
  uint16_t error = take_lock_file(kRunLockFileName, 0, &locks.directory);
  if (error == platform::kLockViolation) give_up("in this directory");
  if (error != platform::kOk) end_process(error);
}

void take_area_lock(const std::string& area_id) {
  HeldLocks& locks = held();
  if (locks.area != platform::kNoHandle) return;
  const common::AreaLockPlace place = common::area_lock_place(area_id);
  // The area's lock files are this system's own, spelled as other of its
  // programs look for them (tools/common/area_turns).
  uint16_t error = take_lock_file(place.path, place.offset, &locks.area, true);
  if (error != platform::kOk && error != platform::kLockViolation) {
    // The base's directory cannot take the lock: the temporary directory,
    // under the identity of the base's directory, can.
    const std::string fallback = common::fallback_area_lock_path(parent_directory(place.path));
    error = fallback.empty() ? platform::kPathNotFound : take_lock_file(fallback, place.offset, &locks.area, true);
  }
  if (error == platform::kLockViolation) give_up("with area " + area_id);
  if (error == platform::kFileNotFound || error == platform::kPathNotFound) {
    // No directory for the base's files: whatever the format made of
    // opening it, there is no area there (a *.MSG directory named wrong).
    console_write_line(kAreaNotOpenedText);
    end_process(kExitAreaNotOpened);
  }
  if (error != platform::kOk) end_process(error);
  locks.area_byte = place.offset;
}

void give_a_requested_turn() {
  HeldLocks& locks = held();
  if (locks.area == platform::kNoHandle) return;
  const int64_t now = platform::clock_now_ns();
  if (now < locks.next_turn_look_ns) return;
  locks.next_turn_look_ns = now + kTurnLookIntervalNs;
  if (!common::turn_requested(locks.area, locks.area_byte)) return;
  // The waiter tries the base lock every retry_delay_ms: left alone for
  // two of its pauses, the lock is found free by one of its tries at
  // least. The turn ends early when the request goes (the waiter is done).
  const int64_t until = now + int64_t{2} * retry_delay_ms * 1000000 + 50000000;
  do {
    platform::sleep_ms(kTurnPollMs);
  } while (platform::clock_now_ns() < until && common::turn_requested(locks.area, locks.area_byte));
  locks.next_turn_look_ns = platform::clock_now_ns() + kTurnIntervalNs;
}

void release_run_lock() {
  HeldLocks& locks = held();
  for (platform::Handle* handle : {&locks.area, &locks.directory}) {
    if (*handle == platform::kNoHandle) continue;
    platform::close_file(*handle);
    *handle = platform::kNoHandle;
  }
  locks.waiting_since_ns = -1;
  locks.next_turn_look_ns = 0;
}

}  // namespace morvalen::notifier
