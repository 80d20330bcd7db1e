// SPDX-License-Identifier: MIT
// Progress of the long commands: drawn on a terminal (a pseudo-terminal
// here) at most ten frames a second, with phase, count, total and rate;
// nothing on a pipe or with --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// Fills a JAM base with 20000 messages, runs the long mbtool commands on it and compares the
// progress text they write with the time they took. run_on_terminal gives the captured text and
// the elapsed seconds, and the tests turn those seconds into an upper limit on frames, so the
// limit scales with the speed of the machine. Most phase names are looked for only when a run
// lasted long enough to have drawn one. The fixture builds a new source base for each test.
constexpr int kMessages = 20000;

// exit_code stays -1 when the pseudo-terminal cannot be set up and is -1 again when a signal ends
// the command, so a test that asserts 0 catches both.
struct TerminalRun {
  int exit_code = -1;
  std::string terminal;  // what the command wrote to its standard error
  // Measured from just before the fork until the process is reaped, so start-up is included and
  // the frame limits err on the generous side.
  double seconds = 0;
};

// Runs mbtool with standard error on a pseudo-terminal and standard output
// to /dev/null, reading the terminal while it runs.
TerminalRun run_on_terminal(std::vector<std::string> args) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave_name = ptsname(master);
  args.insert(args.begin(), mbtool_path());
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_RDWR);
    // _exit, not exit: the child is a copy of the test process and must not flush its buffered
    // output or run its exit handlers.
    if (slave < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    close(master);
    // The alarm survives execv, so a command that hangs is killed after 60 seconds and the reading
    // loop below comes to an end.
    alarm(60);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  for (;;) {
    // The 50 ms timeout lets the loop look for the end of the process even while the terminal is
    // silent.
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        run.terminal.append(buffer, static_cast<size_t>(n));
        // Reading goes on while there is data, before any look at the process: a full terminal
        // buffer would block the command and stretch the time being measured.
        continue;
      }
    }
    if (ended) break;  // drained after the end
    // Text can arrive between the last poll and the exit, so the end is only noted here and the
    // loop leaves after a later pass that reads nothing.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      run.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
  }
  close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Counts frames by the text " messages, ", which fits the phases that count messages; check
// reports KiB and is counted separately in its own test.
size_t frames(const std::string& out) {
  size_t count = 0;
  for (size_t at = out.find(" messages, "); at != std::string::npos;
       at = out.find(" messages, ", at + 1)) {
    ++count;
  }
  return count;
}

// Writes the source base through the library in this process, since starting mbtool once for each
// of 20000 messages would be far slower. The base is closed before a test starts the tool on it.
class MbtoolProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = "J" + dir_.file("source");
    AreaHandle base;
    ASSERT_TRUE(make_area_base(source_, base));
    ASSERT_EQ(base->create_base(0, 0), 0);
    dispose_area_base(base);
    ASSERT_TRUE(open_area(source_, base));
    for (int i = 0; i < kMessages; ++i) {
      base->start_new_message();
      base->set_from("Sender");
      base->set_to("All");
      base->set_subject("Message " + std::to_string(i));
      base->put_kludge("\x01MSGID: 2:250/1 " + std::to_string(i));
      base->put_line("A short text.");
      ASSERT_EQ(base->write_message(), 0);
    }
    ASSERT_TRUE(close_area(base));
  }

  TempDir dir_;
  std::string source_;
};

TEST_F(MbtoolProgressTest, ATerminalGetsAtMostTenFramesASecond) {
  TerminalRun copy = run_on_terminal({"copy", source_, "J" + dir_.file("copy")});
  ASSERT_EQ(copy.exit_code, 0) << copy.terminal;
  std::printf("copy: %.2f s, %zu frames\n", copy.seconds, frames(copy.terminal));
  const std::string total = "/" + std::to_string(kMessages) + " messages, ";
  EXPECT_NE(copy.terminal.find("\rcopying "), std::string::npos) << copy.terminal;
  EXPECT_NE(copy.terminal.find(total), std::string::npos) << copy.terminal;
  EXPECT_NE(copy.terminal.find("/s"), std::string::npos) << copy.terminal;
  // Two phases, each at most one frame per tenth of a second after its
  // first tenth.
  EXPECT_LE(frames(copy.terminal), static_cast<size_t>(copy.seconds * 10) + 2)
      << copy.seconds << " s:\n"
      << copy.terminal;
  // A shorter run may finish verifying before that phase is due its first frame.
  if (copy.seconds > 1.0) {
    EXPECT_NE(copy.terminal.find("\rverifying "), std::string::npos) << copy.terminal;
  }

  TerminalRun exported = run_on_terminal({"export", source_, "--format", "json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.terminal;
  // Export has a single phase, hence one spare frame instead of two: a run of 0.84 s may draw 8 +
  // 1 = 9.
  EXPECT_LE(frames(exported.terminal), static_cast<size_t>(exported.seconds * 10) + 1)
      << exported.terminal;
  if (exported.seconds > 0.5) {
    EXPECT_NE(exported.terminal.find("\rexporting "), std::string::npos) << exported.terminal;
  }
}

TEST_F(MbtoolProgressTest, CheckCountsTheBytesOfTheFilesItReads) {
  TerminalRun check = run_on_terminal({"check", source_});
  ASSERT_EQ(check.exit_code, 0) << check.terminal;
  std::printf("check: %.2f s, %zu frames\n", check.seconds, frames(check.terminal));
  size_t count = 0;
  for (size_t at = check.terminal.find(" KiB, "); at != std::string::npos;
       at = check.terminal.find(" KiB, ", at + 1)) {
    ++count;
  }
  // The product is cut to a whole number before the spare frame is added: 0.47 s allows 4 + 1 = 5.
  EXPECT_LE(count, static_cast<size_t>(check.seconds * 10) + 1) << check.terminal;
  if (check.seconds > 0.3) {
    EXPECT_NE(check.terminal.find("\rchecking "), std::string::npos) << check.terminal;
  }
  TerminalRun quiet = run_on_terminal({"check", source_, "--quiet"});
  EXPECT_EQ(quiet.terminal, "");
}

// The quiet runs still have a terminal, so the option alone must silence them. The last run goes
// through mbtool(), which sends standard error to a file, and there the silence has to come
// without the option.
TEST_F(MbtoolProgressTest, NothingOnAPipeOrWithQuiet) {
  TerminalRun quiet = run_on_terminal({"copy", source_, "J" + dir_.file("quiet"), "--quiet"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.terminal;
  EXPECT_EQ(quiet.terminal, "");
  TerminalRun quiet_export = run_on_terminal({"export", source_, "--format", "json", "--quiet"});
  EXPECT_EQ(quiet_export.terminal, "");

  RunResult piped = mbtool({"copy", source_, "J" + dir_.file("piped")});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace morvalen::testing
