// SPDX-License-Identifier: MIT
// Runs the real notifier executable in a working directory of the test's.
#ifndef MORVALEN_TESTS_E2E_RUN_MORVALEN_H_
#define MORVALEN_TESTS_E2E_RUN_MORVALEN_H_

#include <string>
#include <vector>

namespace morvalen::e2e {

struct RunResult {
  int exit_code = -1;
  std::string console;  // everything written to standard output
};

// Runs build/bin/morvalen (found through MORVALEN_BIN_DIR) with
// `parameters`, its current directory set to `work_dir`. With
// `unprivileged`, a run started by root runs as the user nobody, to whom
// file permissions apply (they do not to root).
RunResult run_morvalen(const std::string& work_dir, const std::vector<std::string>& parameters = {},
                       bool unprivileged = false);

// The user id an unprivileged run has.
unsigned unprivileged_user_id();

}  // namespace morvalen::e2e

#endif  // MORVALEN_TESTS_E2E_RUN_MORVALEN_H_
