// SPDX-License-Identifier: MIT
// Four writers store 250 letters each into one base at the same time while
// a fifth process runs the notifier (build/bin/morvalen) over it, run after
// run, which reads every letter line by line, copies its body into a
// numbered file, marks it received, rewrites its header and deletes it.
// Afterwards every letter was stored, no number was given twice, every text
// is whole, and every letter the notifier accepted was extracted exactly
// once and is gone from the base, while the others are still there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 4;
constexpr int kLettersPerWriter = 250;

using LetterKey = std::pair<int, int>;  // writer, sequence number

[[noreturn]] void write_letters(const AreaFormat& format, const std::string& directory,
                                int writer) {
  AreaHandle area;
  if (!open_area(format.area_id(directory), area)) _exit(3);
  for (int seq = 0; seq < kLettersPerWriter; ++seq) {
    uint16_t error = store_letter(*area, writer, seq);
    if (error != 0) {
      std::fprintf(stderr, "writer %d: letter %d: error %u\n", writer, seq, error);
      _exit(4);
    }
    // A short pause spreads the writing over the notifier's runs.
    usleep(300);
  }
  close_area(area);
  _exit(0);
}

// One run of the notifier in `work_dir`; its exit code.
int run_notifier(const std::string& program, const std::string& work_dir) {
  return wait_for(start_notifier(program, work_dir));
}

// Runs the notifier until `done_fd` is closed by the parent, then once
// more; exits with the first exit code that was not 0. The number of runs
// made while the writers were still at work goes to `runs_fd`.
[[noreturn]] void notify_until_done(const std::string& program, const std::string& work_dir,
                                    int done_fd, int runs_fd) {
  for (int runs = 0;; ++runs) {
    char ignored;
    bool writers_done = read(done_fd, &ignored, 1) == 0;  // non-blocking: EOF once closed
    int code = run_notifier(program, work_dir);
    if (code != 0) _exit(code);
    if (writers_done) {
      if (write(runs_fd, &runs, sizeof runs) != sizeof runs) _exit(5);
      _exit(0);
    }
  }
}

// The numbers the notifier logged for the messages it extracted.
std::vector<int32_t> logged_numbers(const std::string& log_path) {
  std::vector<int32_t> numbers;
  std::istringstream log(read_text(log_path));
  std::string line;
  while (std::getline(log, line)) {
    int32_t number;
    if (std::sscanf(line.c_str(), "Morvalen msg #%d", &number) == 1) numbers.push_back(number);
  }
  return numbers;
}

class ManyWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(ManyWriters, FourWritersAndTheNotifierShareOneBase) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  TempDir dir;
  const std::string base_dir = dir.file("base");
  const std::string work_dir = dir.file("work");
  fs::create_directories(base_dir);
  fs::create_directories(work_dir + "/SYSOP");
  ASSERT_EQ(create_empty_base(format, base_dir), 0);
  write_text(work_dir + "/Morvalen.CFG", "MSGAREAID " + config_area_id(format.area_id(base_dir), work_dir) +
                                             "\r\nAREA SYSOP " + kSenderAddress + "\r\n");

  int done[2], runs_pipe[2];
  ASSERT_EQ(pipe2(done, O_NONBLOCK), 0);
  ASSERT_EQ(pipe(runs_pipe), 0);
  pid_t notifier = fork();
  ASSERT_GE(notifier, 0);
  if (notifier == 0) {
    close(done[1]);
    close(runs_pipe[0]);
    notify_until_done(program, work_dir, done[0], runs_pipe[1]);
  }
  close(done[0]);
  close(runs_pipe[1]);
  std::vector<pid_t> writers;
  for (int writer = 1; writer <= kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_letters(format, base_dir, writer);
    writers.push_back(child);
  }
  for (pid_t child : writers) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  // What the notifier had extracted by the time the last writer finished.
  const auto extracted_while_writing = std::distance(fs::directory_iterator(work_dir + "/SYSOP"),
                                                     fs::directory_iterator());
  close(done[1]);
  int concurrent_runs = 0;
  if (read(runs_pipe[0], &concurrent_runs, sizeof concurrent_runs) != sizeof concurrent_runs) {
    concurrent_runs = -1;
  }
  close(runs_pipe[0]);
  int status = 0;
  waitpid(notifier, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the notifier was killed";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "a run of the notifier failed";

  // What the notifier extracted: each file one whole letter, each letter in
  // one file.
  std::map<LetterKey, int> extracted;
  for (const auto& entry : fs::directory_iterator(work_dir + "/SYSOP")) {
    std::vector<std::string> body = extracted_body(entry.path().string());
    LetterKey key{0, 0};
    ASSERT_FALSE(body.empty()) << entry.path() << " is empty";
    ASSERT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second), 2)
        << entry.path() << ": " << body[0];
    EXPECT_EQ(body, letter_body(key.first, key.second)) << entry.path() << " is damaged";
    EXPECT_EQ(++extracted[key], 1) << letter_subject(key.first, key.second)
                                   << " was extracted twice";
  }
  std::string log = read_text(work_dir + "/MORVALEN.LOG");
  EXPECT_EQ(log.find("SPAM"), std::string::npos) << "a letter was taken for junk";

  // What is left in the base: the letters not extracted, whole, each once.
  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(format, base_dir, &found));
  std::map<LetterKey, int> remaining;
  std::set<int32_t> numbers;
  for (const FoundLetter& letter : found) {
    LetterKey key{letter.writer, letter.seq};
    if (letter.deleted || letter.received) {
      EXPECT_EQ(extracted.count(key), 1u)
          << letter_subject(letter.writer, letter.seq) << " is marked but was not extracted";
      continue;
    }
    EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq);
    EXPECT_EQ(extracted.count(key), 0u)
        << letter_subject(letter.writer, letter.seq) << " was extracted but is still there";
    EXPECT_EQ(++remaining[key], 1) << letter_subject(letter.writer, letter.seq) << " twice";
    EXPECT_TRUE(numbers.insert(letter.number).second) << "number " << letter.number << " twice";
  }
  // Squish shows a message's position, which deletions change; everywhere
  // else the logged number is the stored one, never given to two letters.
  if (format.letter != 'S') {
    for (int32_t number : logged_numbers(work_dir + "/MORVALEN.LOG")) {
      EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
    }
  }
  for (int writer = 1; writer <= kWriters; ++writer) {
    for (int seq = 0; seq < kLettersPerWriter; ++seq) {
      LetterKey key{writer, seq};
      EXPECT_EQ(extracted.count(key) + remaining.count(key), 1u)
          << letter_subject(writer, seq) << " is lost";
    }
  }
  // The notifier must have worked while the letters were being written.
  EXPECT_GT(extracted_while_writing, 0);
  std::printf("%s: %d letters stored by %d writers at once; the notifier extracted %zu (%ld of "
              "them while the writers were at work, in %d runs, then one more run), %zu left\n",
              format.name, kWriters * kLettersPerWriter, kWriters, extracted.size(),
              static_cast<long>(extracted_while_writing), concurrent_runs, remaining.size());
}

INSTANTIATE_TEST_SUITE_P(LockingFormats, ManyWriters,
                         ::testing::Values("jam", "squish", "hudson", "ezycom"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
