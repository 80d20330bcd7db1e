// SPDX-License-Identifier: MIT
#include "tests/e2e/run_morvalen.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace morvalen::e2e {
namespace {

// Runs the program under test in a forked child and hands its standard output and exit status to
// the caller. The path is resolved before the fork, so an unset variable throws in the calling
// process. The child redirects its output, changes directory and executes, while the parent drains
// the pipe and then reaps it.
std::string executable_path() {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  if (bin_dir == nullptr) throw std::runtime_error("MORVALEN_BIN_DIR is not set");
  return std::string(bin_dir) + "/morvalen";
}

}  // namespace

constexpr unsigned kNobody = 65534;

unsigned unprivileged_user_id() { return geteuid() == 0 ? kNobody : geteuid(); }

RunResult run_morvalen(const std::string& work_dir, const std::vector<std::string>& parameters, bool unprivileged) {
  std::string program = executable_path();
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(output[0]);
    if (dup2(output[1], STDOUT_FILENO) < 0 || chdir(work_dir.c_str()) != 0) _exit(127);
    // Opened before the user changes: the build tree may lie in a directory
    // only its owner can search (a checkout in a directory of mktemp's),
    // and the program is then started from this descriptor.
    const int executable = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0) _exit(127);
    // Groups are changed first, because after setuid the process no longer has the privilege to do
    // so.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = parameters;
    for (std::string& parameter : copies) argv.push_back(parameter.data());
    argv.push_back(nullptr);
    fexecve(executable, argv.data(), environ);
    _exit(127);
  }
  // While the parent held this write end, read would never return 0 and the loop below would not
  // end.
  close(output[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(output[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.console.append(buffer, static_cast<size_t>(n));
  }
  close(output[0]);
  int status = 0;
  // Waiting comes after draining, since a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace morvalen::e2e
