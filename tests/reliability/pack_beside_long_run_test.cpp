// SPDX-License-Identifier: MIT
// A nightly `mbtool pack` or `purge` started while the notifier works
// through a backlog must get in. The notifier takes the base lock for each
// mail and again for the next one a moment after; the pack tries the lock
// every 100 ms for 15 seconds and found it free only by chance, so beside a
// long run it failed with "the base lock could not be had". Here the pack
// (or purge) starts once the run has delivered a few mails, and must finish,
// with success, while the run is still going; after it and one more run
// every letter was delivered exactly once and `check` passes.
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
#include <string>
#include <thread>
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

// Enough mail that the run goes on for a good while after the pack starts
// (on the order of a second here), so that a pack that got in only by
// chance, or after the run, is told apart from one that was let in.
constexpr int kLetters = 4000;
// The pack starts once the run has delivered this many.
constexpr int kDeliveredBeforePack = 20;

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return fs::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

// Runs `argv` to its end; its exit code, its output in `output`.
int run_command(std::vector<std::string> argv, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  output->clear();
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return wait_for(pid);
}

size_t numbered_files_in(const std::string& directory) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().filename().string()[0] != '.') ++count;
  }
  return count;
}

struct Maintenance {
  const char* name;
  std::vector<std::string> options;  // after the command and the area
};

class PackBesideLongRun : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    format_ = find_area_format(GetParam());
    if (!format_available(*format_)) GTEST_SKIP() << format_->name << " is not built into the library";
    if (format_->format().pack_base == nullptr) GTEST_SKIP() << format_->name << " has no packer";
    ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << mbtool_binary() << " is missing";
    ASSERT_EQ(access(notifier_path().c_str(), X_OK), 0) << notifier_path() << " is missing";
  }

  // A base of kLetters letters to the recipient, and a working directory
  // configured for it, in `name`: each a copy of one base, written once.
  void make_backlog(const std::string& name) {
    const std::string pristine = dir_.file("pristine");
    if (!fs::exists(pristine)) {
      fs::create_directories(pristine);
      ASSERT_EQ(create_empty_base(*format_, pristine), 0);
      AreaHandle area;
      ASSERT_TRUE(open_area(format_->area_id(pristine), area));
      for (int seq = 0; seq < kLetters; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
      close_area(area);
    }
    base_dir_ = dir_.file(name + "/base");
    work_dir_ = dir_.file(name + "/work");
    fs::create_directories(work_dir_ + "/SYSOP");
    fs::copy(pristine, base_dir_, fs::copy_options::recursive);
    write_text(work_dir_ + "/Morvalen.CFG",
               "MSGAREAID " + config_area_id(format_->area_id(base_dir_), work_dir_) + "\r\nAREA SYSOP " +
                   kSenderAddress + "\r\n");
  }

  // Every letter delivered once, none left in the base, and check passes.
  void balance() {
    std::map<int, int> extracted;
    for (const auto& entry : fs::directory_iterator(work_dir_ + "/SYSOP")) {
      const std::string name = entry.path().filename().string();
      ASSERT_NE(name[0], '.') << name << " was left behind";
      std::vector<std::string> body = extracted_body(entry.path().string());
      int writer = 0, seq = 0;
      ASSERT_FALSE(body.empty()) << name << " is empty";
      ASSERT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &writer, &seq), 2) << name;
      EXPECT_EQ(body, letter_body(writer, seq)) << name << " is not one whole letter";
      EXPECT_EQ(++extracted[seq], 1) << letter_subject(writer, seq) << " was extracted twice";
    }
    EXPECT_EQ(extracted.size(), static_cast<size_t>(kLetters));
    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(*format_, base_dir_, &found));
    for (const FoundLetter& letter : found) {
      EXPECT_TRUE(letter.deleted) << letter_subject(letter.writer, letter.seq) << " is still in the base";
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

TEST_P(PackBesideLongRun, MaintenanceStartedDuringARunGetsInAndFinishesBeforeIt) {
  const Maintenance commands[] = {
      {"pack", {}},
      // Limits no letter reaches: the purge chooses nothing under the lock,
      // then packs what the notifier deleted, asking for the lock twice.
      {"purge", {"--max-messages", "100000"}},
  };
  for (const Maintenance& command : commands) {
    SCOPED_TRACE(command.name);
    make_backlog(command.name);
    const pid_t run = start_notifier(notifier_path(), work_dir_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (numbered_files_in(work_dir_ + "/SYSOP") < kDeliveredBeforePack &&
           std::chrono::steady_clock::now() < deadline) {
      if ((ended = waitpid(run, &status, WNOHANG) == run)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(ended) << "the run ended before the pack could start";

    std::vector<std::string> argv = {mbtool_binary(), command.name, format_->area_id(base_dir_)};
    argv.insert(argv.end(), command.options.begin(), command.options.end());
    std::string output;
    const int maintenance = run_command(argv, &output);
    const bool run_still_going = waitpid(run, &status, WNOHANG) == 0;
    const size_t delivered_then = numbered_files_in(work_dir_ + "/SYSOP");
    EXPECT_EQ(maintenance, 0) << output;
    EXPECT_TRUE(run_still_going) << "the " << command.name << " finished only after the run ("
                                 << delivered_then << " of " << kLetters << " delivered then)";
    if (run_still_going) {
      EXPECT_EQ(wait_for(run), 0);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A pack that closes up the numbers (Ezycom's) moves mail below the
    // number the run had reached: the next run, alone, delivers it.
    EXPECT_EQ(wait_for(start_notifier(notifier_path(), work_dir_)), 0);
    balance();
  }
}

std::vector<std::string> packed_formats() {
  std::vector<std::string> names;
  for (const std::string& name : format_names()) {
    if (find_area_format(name)->format().pack_base != nullptr) names.push_back(name);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Formats, PackBesideLongRun, ::testing::ValuesIn(packed_formats()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
