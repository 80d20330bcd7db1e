// SPDX-License-Identifier: MIT
#include "app/run_settings.h"

namespace morvalen::notifier {

// Holds the run's shared values in one static object, built on first use, and ends a run by
// throwing.
RunSettings& run_settings() {
  static RunSettings settings;
  return settings;
}

void reset_run_settings() {
  RunSettings& settings = run_settings();
  settings.area_base.reset();
  settings = RunSettings();
}

void end_process(int code) { throw ProcessExit{code}; }

}  // namespace morvalen::notifier
