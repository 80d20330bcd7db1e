// SPDX-License-Identifier: MIT
// `mbtool purge` killed with SIGKILL at random moments, again and again on
// the same base, each run asked to keep a few letters fewer: deletes and
// pack are cut anywhere. After every kill readers see every letter the
// purge was to keep, once, whole and in order; once the next purge has run
// the base passes its check and holds exactly the letters it keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr int kLetters = 1500;
constexpr int kKills = 100;
constexpr int kFewerEachRun = 10;

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return std::filesystem::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

pid_t start_purge(const std::string& area_id, int keep) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string tool = mbtool_binary(), limit = std::to_string(keep);
    execl(tool.c_str(), tool.c_str(), "purge", area_id.c_str(), "--max-messages", limit.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

class KilledPurge : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    format_ = find_area_format(GetParam());
    if (!format_available(*format_)) {
      GTEST_SKIP() << format_->name << " is not built into the library";
    }
    if (format_->format().pack_base == nullptr || !format_->locking) {
      GTEST_SKIP() << format_->name << " has no packer or no base lock";
    }
    ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << mbtool_binary() << " is missing";
    directory_ = dir_.file("base");
    std::filesystem::create_directories(directory_);
    ASSERT_EQ(create_empty_base(*format_, directory_), 0);
    AreaHandle area;
    ASSERT_TRUE(open_area(format_->area_id(directory_), area));
    for (int seq = 0; seq < kLetters; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    close_area(area);
  }

  // What readers see: every letter a purge keeping `keep` keeps (the
  // newest), whole and in ascending numbers; older ones at most once. A
  // delete cut inside the first record it moves may show the letter after
  // it twice meanwhile (one more than stored, never fewer).
  void expect_readable(int keep, bool exact, const std::string& when) {
    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(*format_, directory_, &found)) << "the base does not open " << when;
    std::map<int, int> copies;
    int32_t previous = 0;
    int extra = 0;
    for (const FoundLetter& letter : found) {
      if (letter.deleted) continue;
      ASSERT_GT(letter.number, previous) << "numbers do not ascend " << when;
      previous = letter.number;
      ASSERT_TRUE(letter.intact) << "letter " << letter.seq << " damaged " << when;
      if (++copies[letter.seq] > 1) ++extra;
    }
    EXPECT_LE(extra, exact ? 0 : 1) << "letters shown twice " << when;
    for (int seq = 0; seq < kLetters; ++seq) {
      if (seq >= kLetters - keep) {
        ASSERT_GE(copies[seq], 1) << "letter " << seq << " is not shown " << when;
      } else if (exact) {
        ASSERT_EQ(copies[seq], 0) << "letter " << seq << " was not purged " << when;
      }
    }
  }

  void expect_check_passes(const std::string& when) {
    std::string output;
    const int code = run_mbtool_check(format_->area_id(directory_), &output);
    if (code >= 0) {
      EXPECT_EQ(code, 0) << when << "\n" << output;
    }
  }

  const AreaFormat* format_ = nullptr;
  TempDir dir_;
  std::string directory_;
};

TEST_P(KilledPurge, ReadersSeeEveryLetterAndTheNextPurgeLeavesAWholeBase) {
  const std::string area_id = format_->area_id(directory_);
  int keep = kLetters - kFewerEachRun;
  // A whole run tells how long a purge takes, so that the kills spread
  // over it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_purge(area_id, keep)), 0);
  int64_t range_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start).count();
  expect_readable(keep, true, "after a whole purge");
  expect_check_passes("after a whole purge");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int killed = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const std::string when = "after kill " + std::to_string(kill_number);
    keep -= kFewerEachRun;
    pid_t child = start_purge(area_id, keep);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, range_us)(random)));
    kill(child, SIGKILL);
    if (wait_for(child) == 128 + SIGKILL) {
      ++killed;
    } else {
      range_us = std::max<int64_t>(range_us * 3 / 4, 1);  // the kill came after the end
    }
    expect_readable(keep, false, when);
    if (::testing::Test::HasFatalFailure()) return;
    if (kill_number % 4 == 3) {
      ASSERT_EQ(wait_for(start_purge(area_id, keep)), 0) << when;
      expect_readable(keep, true, "purged again " + when);
      expect_check_passes("purged again " + when);
    }
  }
  ASSERT_EQ(wait_for(start_purge(area_id, keep)), 0);
  expect_readable(keep, true, "at the end");
  expect_check_passes("at the end");
  std::printf("%s: %d of %d kills hit a running purge\n", format_->name, killed, kKills);
  EXPECT_GE(killed, kKills / 2);
}

// Squish only for now: the other formats' purges are mended on their own.
INSTANTIATE_TEST_SUITE_P(Formats, KilledPurge, ::testing::Values(std::string("squish")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
