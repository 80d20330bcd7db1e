// SPDX-License-Identifier: MIT
// Test support for the mbtool end-to-end tests: runs build/bin/mbtool (or
// python3 for the readers that check its output) as a real process with
// standard input from a text and standard output and error captured, and
// names the bases of each format under a test's temporary directory.
#ifndef MORVALEN_TESTS_MBTOOL_MBTOOL_RUNNER_H_
#define MORVALEN_TESTS_MBTOOL_MBTOOL_RUNNER_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {

struct RunResult {
  int exit_code = -1;  // 128 + signal number when the process was killed
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with `input` on standard input, in
// `directory` when it is not empty.
inline RunResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                             const std::string& directory = {}) {
  TempDir io;
  write_text(io.file("in"), input);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(io.file("in").c_str(), O_RDONLY);
    int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    alarm(120);  // a process that hangs is killed, and the test sees the signal
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_text(io.file("out"));
  result.err = read_text(io.file("err"));
  return result;
}

// True when the output shows a crash report of the sanitizers.
inline bool sanitizer_complained(const RunResult& result) {
  return result.err.find("Sanitizer") != std::string::npos ||
         result.err.find("runtime error:") != std::string::npos;
}

inline std::string mbtool_path() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  // Absolute, so that a test may run the tool in another directory.
  return std::filesystem::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

inline RunResult mbtool(std::vector<std::string> args, const std::string& input = {},
                        const std::string& directory = {}) {
  args.insert(args.begin(), mbtool_path());
  return run_process(args, input, directory);
}

inline std::string script_path(const std::string& name) {
  return std::string(MBTOOL_TEST_SCRIPTS) + "/" + name;
}

// The formats built into this tree, as area type letters.
inline std::vector<char> built_formats() {
  std::string letters = MBTOOL_TEST_FORMATS;
  return std::vector<char>(letters.begin(), letters.end());
}

// An area identifier for base number `n` of the format under `root`: the
// format's own area path for the directory root/<format key><n>.
inline std::string area_id(char letter, const std::string& root, int n = 1) {
  const MessageFormat* format = format_for_letter(letter);
  if (format == nullptr) return std::string();
  return std::string(1, format->letter) +
         format->area_path_in(root + "/" + format->key + std::to_string(n));
}

// gtest parameter names.
inline std::string format_label(char letter) {
  switch (letter) {
    case 'J':
      return "Jam";
    case 'S':
      return "Squish";
    case 'H':
      return "Hudson";
    case 'E':
      return "Ezycom";
    default:
      return "MsgDir";
  }
}

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_MBTOOL_MBTOOL_RUNNER_H_
