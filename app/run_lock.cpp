// SPDX-License-Identifier: MIT
#include "app/run_lock.h"

#include <string>

#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"
#include "platform/platform.h"

namespace morvalen::notifier {
namespace {

constexpr uint32_t kRetryPauseMs = 100;

// The tests of a second run do not wait a whole minute: they shorten the
// wait through this variable (milliseconds). It is not for users.
constexpr const char* kWaitOverride = "MORVALEN_TEST_LOCK_WAIT_MS";

platform::Handle& held_lock() {
  static platform::Handle handle = platform::kNoHandle;
  return handle;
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

}  // namespace

void take_run_lock() {
  if (held_lock() != platform::kNoHandle) return;
  platform::Handle handle = platform::kNoHandle;
  // The lock file is never cut or removed: a run that removed it at its end
  // could let a third run lock a new file while the second still waits on
  // the old one, and two runs would go at once again.
  uint16_t error = platform::open_or_create_file(kRunLockFileName, &handle);
  if (error != platform::kOk) end_process(error);
  // An open-file-description lock, so that no other open of the file in
  // this process can drop it, and one a killed run loses with its process.
  const uint32_t limit = wait_ms();
  uint32_t waited = 0;
  while ((error = platform::lock_bytes(handle, 0, 1)) == platform::kLockViolation && waited < limit) {
    platform::sleep_ms(kRetryPauseMs);
    waited += kRetryPauseMs;
  }
  if (error != platform::kOk) {
    platform::close_file(handle);
    if (error != platform::kLockViolation) end_process(error);
    std::string message = "Another Morvalen run is busy in this directory; gave up after " + wait_text(limit);
    write_log(message);
    console_write_line(message);
    end_process(kExitAnotherRun);
  }
  held_lock() = handle;
}

void release_run_lock() {
  if (held_lock() == platform::kNoHandle) return;
  platform::close_file(held_lock());
  held_lock() = platform::kNoHandle;
}

}  // namespace morvalen::notifier
