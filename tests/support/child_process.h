// SPDX-License-Identifier: MIT
// Test support: run a piece of code in a forked child process that stays
// alive, holding whatever it took (a lock, an exclusive open), until the
// test releases it.
#ifndef MORVALEN_TESTS_SUPPORT_CHILD_PROCESS_H_
#define MORVALEN_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace morvalen::testing {

class HoldingChild {
 public:
  // Runs `take` in a child; the child then reports its result (0 = it took
  // what it wanted) and holds on until release() or destruction.
  explicit HoldingChild(const std::function<int()>& take) {
    int ready[2], done[2];
    // Close-on-exec: a program the test starts meanwhile must not keep the
    // release pipe open, or releasing would never reach the child.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);
      char status = static_cast<char>(take());
      if (write(ready[1], &status, 1) != 1) _exit(2);
      char ignored;
      while (read(done[0], &ignored, 1) < 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    release_fd_ = done[1];
    char status = 1;
    if (read(ready[0], &status, 1) != 1) status = 1;
    close(ready[0]);
    taken_ = status == 0;
  }
  ~HoldingChild() { release(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  bool taken() const { return taken_; }

  void release() {
    if (pid_ <= 0) return;
    close(release_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool taken_ = false;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_SUPPORT_CHILD_PROCESS_H_
