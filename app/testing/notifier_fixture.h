// SPDX-License-Identifier: MIT
// Test support for the notifier's unit tests: a fresh run in a temporary
// current directory, with its console output captured.
#ifndef MORVALEN_APP_TESTING_NOTIFIER_FIXTURE_H_
#define MORVALEN_APP_TESTING_NOTIFIER_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/run_settings.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() : chdir_(dir_.path()) { notifier::reset_run_settings(); }
  ~NotifierTest() override { notifier::reset_run_settings(); }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string log() const { return read_text(file("MORVALEN.LOG")); }

  // Runs `step`, which may end the run; gives its exit code (0 when it
  // returned) and keeps what it wrote to the console in `console`.
  int run(const std::function<void()>& step) {
    int code = 0;
    ::testing::internal::CaptureStdout();
    try {
      step();
    } catch (const notifier::ProcessExit& exit) {
      code = exit.code;
    }
    console = ::testing::internal::GetCapturedStdout();
    return code;
  }

  std::string console;

 private:
  TempDir dir_;
  ScopedChdir chdir_;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_APP_TESTING_NOTIFIER_FIXTURE_H_
