// SPDX-License-Identifier: MIT
// The notifier (build/bin/morvalen) killed with SIGKILL at random moments,
// again and again, while letters keep arriving; and two runs started at
// the same moment. Afterwards every numbered file in the recipient's
// directory is one whole letter, no letter was extracted twice, every
// letter from the right sender was extracted, the junk is still in the
// base untouched, and no work file is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 30;
constexpr int kJunkWriter = 9;  // letters of this writer come from a wrong sender

using LetterKey = std::pair<int, int>;  // writer, sequence number

// The text of a junk letter: the same kind of text as a letter's, from an
// address the notifier does not accept for the recipient.
std::vector<std::string> junk_lines(int seq) {
  std::vector<std::string> lines = {"FROM: Spammer <spam@bad.example>", ""};
  for (std::string& line : letter_body(kJunkWriter, seq)) lines.push_back(line);
  return lines;
}

// A letter of the junk writer.
uint16_t store_junk(MessageBase& base, int seq) {
  return store_letter_text(base, kJunkWriter, seq, junk_lines(seq));
}

// The junk letters still in the base that are whole and not marked, by
// sequence number, each counted as often as it is found.
std::map<int, int> junk_left(const AreaFormat& format, const std::string& base_dir) {
  std::map<int, int> left;
  AreaHandle area;
  if (!open_area(format.area_id(base_dir), area)) return left;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    int writer = 0, seq = 0;
    if (area->is_deleted() || !parse_letter_subject(area->get_subject(), &writer, &seq)) continue;
    if (writer == kJunkWriter && !area->is_received() && read_text_lines(*area) == junk_lines(seq)) ++left[seq];
  }
  close_area(area);
  return left;
}

// Stores letters [first, first + count) of writer 1 and, for every fourth,
// a junk letter beside it.
void post(const AreaFormat& format, const std::string& base_dir, int first, int count) {
  AreaHandle area;
  ASSERT_TRUE(open_area(format.area_id(base_dir), area));
  for (int seq = first; seq < first + count; ++seq) {
    ASSERT_EQ(store_letter(*area, 1, seq), 0);
    if (seq % 4 == 0) {
      ASSERT_EQ(store_junk(*area, seq), 0);
    }
  }
  close_area(area);
}

class NotifierWork {
 public:
  // `work_dirs` working directories, each with its own configuration
  // naming the same area (a cron job in one, a run by hand in another).
  explicit NotifierWork(const AreaFormat& format, int work_dirs = 1) : format_(format) {
    base_dir_ = dir_.file("base");
    fs::create_directories(base_dir_);
    EXPECT_EQ(create_empty_base(format, base_dir_), 0);
    for (int i = 0; i < work_dirs; ++i) {
      std::string work_dir = dir_.file("work" + std::to_string(i));
      fs::create_directories(work_dir + "/SYSOP");
      write_text(work_dir + "/Morvalen.CFG", "MSGAREAID " + config_area_id(format.area_id(base_dir_), work_dir) +
                                                 "\r\nAREA SYSOP " + kSenderAddress + "\r\n");
      work_dirs_.push_back(work_dir);
    }
  }

  const std::string& base_dir() const { return base_dir_; }
  const std::string& work_dir(int i = 0) const { return work_dirs_[i]; }
  std::string area_id() const { return format_.area_id(base_dir_); }

  // Checks the outcome once the last run has ended normally: letters
  // 0 .. letters - 1 of writer 1 each extracted exactly once and whole
  // (into any of the working directories), the junk still in the base,
  // unread, and nothing else anywhere.
  void check(int letters) const {
    std::map<LetterKey, int> extracted;
    for (const std::string& work_dir : work_dirs_) {
      for (const auto& entry : fs::directory_iterator(work_dir + "/SYSOP")) {
        std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << "work file left behind: " << name;
        if (name[0] == '.') continue;
        std::vector<std::string> body = extracted_body(entry.path().string());
        LetterKey key{0, 0};
        ASSERT_FALSE(body.empty()) << name << " is empty";
        ASSERT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second), 2) << name << ": " << body[0];
        EXPECT_NE(key.first, kJunkWriter) << name << " holds junk";
        EXPECT_EQ(body, letter_body(key.first, key.second)) << entry.path() << " is not one whole letter";
        EXPECT_EQ(++extracted[key], 1) << letter_subject(key.first, key.second) << " was extracted twice";
      }
    }
    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(format_, base_dir_, &found));
    for (const FoundLetter& letter : found) {
      if (letter.deleted || letter.writer == kJunkWriter) continue;
      // A run killed after marking a letter and before deleting it leaves
      // it received: delivered, and never taken again.
      EXPECT_TRUE(letter.received) << letter_subject(letter.writer, letter.seq) << " was left behind";
    }
    std::map<int, int> junk = junk_left(format_, base_dir_);
    for (int seq = 0; seq < letters; ++seq) {
      EXPECT_EQ(extracted.count(LetterKey(1, seq)), 1u) << letter_subject(1, seq) << " is lost";
      if (seq % 4 == 0) {
        EXPECT_EQ(junk[seq], 1) << letter_subject(kJunkWriter, seq) << " is not left whole and unread";
      }
    }
  }

 private:
  const AreaFormat& format_;
  TempDir dir_;
  std::string base_dir_;
  std::vector<std::string> work_dirs_;
};

class KilledNotifier : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledNotifier, ThirtyKillsLoseCutAndDoubleNothing) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  NotifierWork work(format);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The kills fall anywhere in a run, from before the lock to after the
  // marker: the delay is drawn up to the length of the last run that ended
  // by itself, which the machine's speed decides.
  int run_us = 5000;
  constexpr int kPerRound = 4;
  int letters = 0;
  int killed_running = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    post(format, work.base_dir(), letters, kPerRound);
    letters += kPerRound;
    auto begin = std::chrono::steady_clock::now();
    pid_t run = start_notifier(program, work.work_dir());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, run_us)(random)));
    ::kill(run, SIGKILL);
    int code = wait_for(run);
    if (code == 128 + SIGKILL) {
      ++killed_running;
    } else if (code == 0) {
      run_us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - begin).count());
    }
    ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << "run " << kill << " ended with " << code;
  }
  ASSERT_EQ(wait_for(start_notifier(program, work.work_dir())), 0);
  work.check(letters);
  std::printf("%s: %d letters, %d of %d kills hit a running notifier\n", format.name, letters, killed_running,
              kKills);
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledNotifier, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

class TwoRunsAtOnce : public ::testing::TestWithParam<std::string> {};

TEST_P(TwoRunsAtOnce, EveryLetterIsExtractedExactlyOnce) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  NotifierWork work(format);
  constexpr int kLetters = 300;
  post(format, work.base_dir(), 0, kLetters);
  pid_t first = start_notifier(program, work.work_dir());
  pid_t second = start_notifier(program, work.work_dir());
  EXPECT_EQ(wait_for(first), 0);
  EXPECT_EQ(wait_for(second), 0);
  work.check(kLetters);
}

INSTANTIATE_TEST_SUITE_P(Formats, TwoRunsAtOnce, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

TEST_P(TwoRunsAtOnce, FromTwoDirectoriesEveryLetterIsExtractedExactlyOnce) {
  // Two configurations naming one area, run from two working directories:
  // the lock of the working directory cannot see the other run.
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  NotifierWork work(format, 2);
  constexpr int kLetters = 300;
  post(format, work.base_dir(), 0, kLetters);
  pid_t first = start_notifier(program, work.work_dir(0));
  pid_t second = start_notifier(program, work.work_dir(1));
  EXPECT_EQ(wait_for(first), 0);
  EXPECT_EQ(wait_for(second), 0);
  work.check(kLetters);
}

// Runs `mbtool ARGS...` again and again until stopped, its output dropped.
// Stopping lets the run in progress finish: what is tested here is the
// notifier killed beside whole packs and purges.
class ToolLoop {
 public:
  ToolLoop(const std::string& tool, std::vector<std::string> args) {
    int stop_pipe[2];
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(stop_pipe[1]);
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(127);
      fcntl(stop_pipe[0], F_SETFL, O_NONBLOCK);
      std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      char byte;
      // The pipe reads 0 (its end) once the test has closed it.
      while (read(stop_pipe[0], &byte, 1) < 0) {
        pid_t run = fork();
        if (run == 0) {
          execv(tool.c_str(), argv.data());
          _exit(127);
        }
        if (run < 0 || waitpid(run, nullptr, 0) < 0) _exit(1);
      }
      _exit(0);
    }
    close(stop_pipe[0]);
    stop_fd_ = stop_pipe[1];
  }
  ~ToolLoop() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    close(stop_fd_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
};

class KilledBesidePack : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledBesidePack, EveryNumberedFileIsOneWholeLetter) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  const std::string program = notifier_path();
  const std::string tool = std::filesystem::path(program).parent_path() / "mbtool";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is missing";
  NotifierWork work(format);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int letters = 0;
  {
    // Deleted mail to pack away comes from the notifier itself; purge with
    // limits no letter reaches packs without removing any.
    ToolLoop pack(tool, {"pack", work.area_id()});
    ToolLoop purge(tool, {"purge", work.area_id(), "--max-messages", "100000"});
    int run_us = 20000;
    for (int round = 0; round < 40; ++round) {
      post(format, work.base_dir(), letters, 8);
      letters += 8;
      auto begin = std::chrono::steady_clock::now();
      pid_t run = start_notifier(program, work.work_dir());
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, run_us)(random)));
      ::kill(run, SIGKILL);
      int code = wait_for(run);
      if (code == 0) {
        run_us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - begin).count());
      }
      // A run may also stop at a mail whose mark a pack undid (where the
      // format has no base lock to keep the pack out): the next run
      // delivers it.
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL || code == 97) << "run " << round << " ended with " << code;
    }
  }
  ASSERT_EQ(wait_for(start_notifier(program, work.work_dir())), 0);
  work.check(letters);
  std::string output;
  EXPECT_EQ(run_mbtool_check(work.area_id(), &output), 0) << output;
}

// The formats with a packer.
std::vector<std::string> packed_format_names() {
  std::vector<std::string> names;
  for (const AreaFormat& format : area_formats()) {
    if (format.format().pack_base != nullptr && format.letter != 'F') names.push_back(format.name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledBesidePack, ::testing::ValuesIn(packed_format_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
