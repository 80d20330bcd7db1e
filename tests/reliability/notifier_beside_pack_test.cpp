// SPDX-License-Identifier: MIT
// The notifier (build/bin/morvalen) on an area that `mbtool pack` or
// `mbtool purge` keeps packing in another process, as a nightly cron job
// can while a run works through a backlog; then a second run with nothing
// beside it. Afterwards every letter from the right sender was extracted
// exactly once, or is still in the base unmarked; nothing was extracted
// twice; every numbered file is one whole letter; and `check` passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kLetters = 400;
constexpr int kJunkWriter = 9;  // letters of this writer come from a wrong sender

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return fs::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

// A child process that runs `argv` again and again, each run to its end,
// until stop() is called; stop() waits for the run under way to finish.
class CommandLoop {
 public:
  explicit CommandLoop(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[1]);
      int runs = 0;
      for (;;) {
        struct pollfd stop = {fds[0], POLLIN, 0};
        if (poll(&stop, 1, 0) > 0) _exit(runs > 255 ? 255 : runs);
        pid_t run = fork();
        if (run == 0) {
          int null = open("/dev/null", O_WRONLY);
          dup2(null, 1);
          dup2(null, 2);
          std::vector<char*> args;
          for (std::string& arg : argv) args.push_back(arg.data());
          args.push_back(nullptr);
          execv(args[0], args.data());
          _exit(127);
        }
        int status = 0;
        waitpid(run, &status, 0);
        ++runs;
      }
    }
    close(fds[0]);
    stop_fd_ = fds[1];
  }
  ~CommandLoop() { stop(); }

  // The number of runs made (at most 255).
  int stop() {
    if (pid_ <= 0) return runs_;
    close(stop_fd_);
    runs_ = wait_for(pid_);
    pid_ = -1;
    return runs_;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int runs_ = 0;
};

std::vector<std::string> junk_lines(int seq) {
  std::vector<std::string> lines = {"FROM: Spammer <spam@bad.example>", ""};
  for (std::string& line : letter_body(kJunkWriter, seq)) lines.push_back(line);
  return lines;
}

class NotifierBesidePack : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    format_ = find_area_format(GetParam());
    if (!format_available(*format_)) {
      GTEST_SKIP() << format_->name << " is not built into the library";
    }
    if (format_->format().pack_base == nullptr) {
      GTEST_SKIP() << format_->name << " has no packer";
    }
    base_dir_ = dir_.file("base");
    work_dir_ = dir_.file("work");
    fs::create_directories(base_dir_);
    fs::create_directories(work_dir_ + "/SYSOP");
    ASSERT_EQ(create_empty_base(*format_, base_dir_), 0);
    write_text(work_dir_ + "/Morvalen.CFG",
               "MSGAREAID " + config_area_id(format_->area_id(base_dir_), work_dir_) + "\r\nAREA SYSOP " +
                   kSenderAddress + "\r\n");
    AreaHandle area;
    ASSERT_TRUE(open_area(format_->area_id(base_dir_), area));
    for (int seq = 0; seq < kLetters; ++seq) {
      ASSERT_EQ(store_letter(*area, 1, seq), 0);
      if (seq % 4 == 0) {
        ASSERT_EQ(store_letter_text(*area, kJunkWriter, seq, junk_lines(seq)), 0);
      }
      if (seq % 2 == 0) {
        // Room the loop beside the notifier can make in front of letters.
        area->start_new_message();
        area->set_from("Filler");
        area->set_to("Nobody");
        area->set_subject("filler");
        area->put_line("filler");
        ASSERT_EQ(area->write_message(), 0);
      }
    }
    close_area(area);
  }

  // Runs the notifier once with `command` looping beside it, then once
  // alone, and balances every letter.
  void run_beside(const std::vector<std::string>& command, bool keep_mail = false) {
    if (keep_mail) {
      // Accepted mail is only marked received: the mark alone keeps the
      // next run from delivering it again.
      write_text(work_dir_ + "/Morvalen.CFG", read_text(work_dir_ + "/Morvalen.CFG") + "DEBUG\r\n");
    }
    const std::string program = notifier_path();
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
    ASSERT_EQ(access(command[0].c_str(), X_OK), 0) << command[0] << " is missing";
    CommandLoop loop(command);
    const int first = wait_for(start_notifier(program, work_dir_));
    const int runs = loop.stop();
    EXPECT_GE(runs, 1) << "the loop beside the notifier never ran";
    // The first run may fail visibly (a message it could not mark); the
    // second, alone, must finish the work.
    EXPECT_TRUE(first == 0 || first < 128) << "the notifier ended with " << first;
    ASSERT_EQ(wait_for(start_notifier(program, work_dir_)), 0);
    balance();
  }

  void balance() {
    std::map<std::pair<int, int>, int> extracted;
    for (const auto& entry : fs::directory_iterator(work_dir_ + "/SYSOP")) {
      const std::string name = entry.path().filename().string();
      if (name[0] == '.') continue;
      std::vector<std::string> body = extracted_body(entry.path().string());
      std::pair<int, int> key{0, 0};
      ASSERT_FALSE(body.empty()) << name << " is empty";
      ASSERT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second), 2) << name;
      EXPECT_NE(key.first, kJunkWriter) << name << " holds junk";
      EXPECT_EQ(body, letter_body(key.first, key.second)) << name << " is not one whole letter";
      EXPECT_EQ(++extracted[key], 1) << letter_subject(key.first, key.second) << " was extracted twice";
    }
    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(*format_, base_dir_, &found));
    std::map<std::pair<int, int>, int> in_base;
    for (const FoundLetter& letter : found) {
      if (letter.deleted) continue;
      ++in_base[{letter.writer, letter.seq}];
      if (letter.writer == kJunkWriter) {
        EXPECT_FALSE(letter.received) << letter_subject(letter.writer, letter.seq) << " was marked";
      } else {
        EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq) << " is damaged";
        // Still in the base after the second run: only as delivered and
        // marked (a run that could not delete it).
        EXPECT_TRUE(letter.received) << letter_subject(letter.writer, letter.seq) << " was left behind";
        EXPECT_EQ(extracted.count({letter.writer, letter.seq}), 1u)
            << letter_subject(letter.writer, letter.seq) << " is marked but was never extracted";
      }
    }
    for (int seq = 0; seq < kLetters; ++seq) {
      EXPECT_EQ(extracted.count({1, seq}), 1u) << letter_subject(1, seq) << " is lost";
      EXPECT_LE(in_base[std::make_pair(1, seq)], 1) << letter_subject(1, seq) << " is in the base twice";
      if (seq % 4 == 0) {
        EXPECT_EQ(in_base[std::make_pair(kJunkWriter, seq)], 1) << letter_subject(kJunkWriter, seq) << " is not in the base once";
      }
    }
    std::string output;
    const int check = run_mbtool_check(format_->area_id(base_dir_), &output);
    if (check >= 0) {
      EXPECT_EQ(check, 0) << output;
    }
  }

  const AreaFormat* format_ = nullptr;
  TempDir dir_;
  std::string base_dir_;
  std::string work_dir_;
};

TEST_P(NotifierBesidePack, PackLoopingBesideARunLosesAndDoublesNothing) {
  run_beside({mbtool_binary(), "pack", format_->area_id(base_dir_)});
}

TEST_P(NotifierBesidePack, PurgeLoopingBesideARunLosesAndDoublesNothing) {
  // Limits no letter reaches: the purge chooses nothing, and packs what
  // the notifier deleted, its base lock held from its first read.
  run_beside({mbtool_binary(), "purge", format_->area_id(base_dir_), "--max-messages", "100000"});
}

TEST_P(NotifierBesidePack, PackLoopingBesideARunThatKeepsMailMarksEveryLetter) {
  // A filler deleted before each pack: the letters after it move.
  const std::string tool = mbtool_binary(), area = format_->area_id(base_dir_);
  run_beside({"/bin/sh", "-c",
              "n=$(\"$0\" list \"$1\" | awk '/ filler$/ {print $1; exit}'); "
              "[ -z \"$n\" ] || \"$0\" delete \"$1\" \"$n\"; \"$0\" pack \"$1\"",
              tool, area},
             true);
}

// Squish only for now: the other formats' packers are mended on their own.
INSTANTIATE_TEST_SUITE_P(Formats, NotifierBesidePack, ::testing::Values(std::string("squish")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
