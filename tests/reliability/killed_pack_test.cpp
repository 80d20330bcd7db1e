// SPDX-License-Identifier: MIT
// A pack killed with SIGKILL at any moment must leave a base that passes
// its check and holds every live message exactly once, whole, and no
// deleted one as live; a pack run afterwards finishes the work. Runs for
// every format whose catalog entry has a packer, with mbtool pack as a
// real process.
#include <gtest/gtest.h>
#include <fcntl.h>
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

constexpr int kKills = 30;
constexpr int kLetters = 3000;

bool live_letter(int seq) { return seq % 3 == 0; }
// As purges by age or count leave a base: the oldest letters gone, all
// the dead bytes ahead of the live ones.
bool newest_third_live(int seq) { return seq > kLetters * 2 / 3; }
bool newest_two_thirds_live(int seq) { return seq > kLetters / 3; }
using LetterFate = bool (*)(int seq);

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return std::filesystem::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

pid_t start_pack(const std::string& area_id) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string tool = mbtool_binary();
    execl(tool.c_str(), tool.c_str(), "pack", area_id.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// Stores the letters and deletes those `live` does not keep (by default
// two of every three).
void fill_base(const AreaFormat& format, const std::string& directory,
               LetterFate live = live_letter) {
  ASSERT_EQ(create_empty_base(format, directory), 0);
  AreaHandle area;
  ASSERT_TRUE(open_area(format.area_id(directory), area));
  for (int seq = 1; seq <= kLetters; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
  area->seek_first(1);
  while (area->seek_found()) {
    area->read_header();
    int writer = 0, seq = 0;
    if (parse_letter_subject(area->get_subject(), &writer, &seq) && !live(seq)) {
      area->delete_message();
    }
    area->seek_next();
  }
  close_area(area);
}

// Every live letter once and intact, no deleted one live, and the
// format's check clean.
void expect_whole(const AreaFormat& format, const std::string& directory, const std::string& when,
                  LetterFate live = live_letter) {
  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(format, directory, &found)) << "the base does not open " << when;
  std::map<int, int> copies;
  for (const FoundLetter& letter : found) {
    if (letter.deleted || letter.writer != 1) continue;
    ASSERT_TRUE(live(letter.seq)) << "deleted letter " << letter.seq << " is back " << when;
    ASSERT_TRUE(letter.intact) << "letter " << letter.seq << " damaged " << when;
    ++copies[letter.seq];
  }
  for (int seq = 1; seq <= kLetters; ++seq) {
    if (!live(seq)) continue;
    ASSERT_EQ(copies[seq], 1) << "copies of letter " << seq << " " << when;
  }
  Findings findings;
  format.format().survey_base(format.format().area_path_in(directory))->check(findings);
  ASSERT_TRUE(findings.problems().empty()) << findings.problems().front() << " " << when;
}

void copy_tree(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

class KilledPack : public ::testing::TestWithParam<std::string> {};

// Packs killed at random moments in a base whose letters `live` keeps.
void kill_packs(const std::string& format_name, LetterFate live) {
  const AreaFormat& format = *find_area_format(format_name);
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  if (format.format().pack_base == nullptr) GTEST_SKIP() << format.name << " has no packer";
  TempDir dir;
  const std::string original = dir.file("original"), work = dir.file("work");
  std::filesystem::create_directories(original);
  fill_base(format, original, live);
  const std::string area_id = format.area_id(work);
  {
    PackOptions look;
    look.dry_run = true;
    PackReport report;
    ASSERT_TRUE(format.format().pack_base(format.format().area_path_in(original), look, &report))
        << report.failure;
    if (report.nothing_to_do) GTEST_SKIP() << format.name << ": a deletion leaves nothing to pack";
  }

  // Whole runs tell how long a pack takes, so the kills spread over it;
  // the quickest of three, so that on a busy machine the kills still fall
  // inside the run rather than after it.
  int64_t whole_us = 0;
  for (int run = 0; run < 3; ++run) {
    copy_tree(original, work);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_pack(area_id)), 0);
    int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start).count();
    whole_us = run == 0 ? took : std::min(whole_us, took);
    expect_whole(format, work, "after a whole pack", live);
  }

  std::mt19937 random(static_cast<unsigned>(format.letter) * 31u + 5u);
  // A kill that came after the end (a run's time moves with its commits
  // to storage) narrows the range for the next ones.
  int64_t range_us = whole_us * 9 / 10;
  int killed = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const std::string when = "after kill " + std::to_string(kill_number);
    copy_tree(original, work);
    pid_t child = start_pack(area_id);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, range_us)(random)));
    kill(child, SIGKILL);
    if (wait_for(child) == 128 + SIGKILL) {
      ++killed;
    } else {
      range_us = std::max<int64_t>(range_us * 3 / 4, 1);
    }
    expect_whole(format, work, when, live);
    if (kill_number % 5 == 0) {
      ASSERT_EQ(wait_for(start_pack(area_id)), 0) << when;
      expect_whole(format, work, "repacked " + when, live);
    }
  }
  std::printf("%s: pack took %lld us; %d of %d kills hit a running pack\n", format.name,
              static_cast<long long>(whole_us), killed, kKills);
  EXPECT_GE(killed, kKills / 2);
}

TEST_P(KilledPack, EveryLiveMessageSurvivesOnceAndCheckPasses) {
  kill_packs(GetParam(), live_letter);
}

TEST_P(KilledPack, APurgedBaseSurvivesToo) {
  for (LetterFate live : {newest_third_live, newest_two_thirds_live}) {
    kill_packs(GetParam(), live);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  }
}

// A writer storing mail while packs run: the packer changes the files in
// place under the base lock, so the writer's messages land after the pack,
// each once, and none of the old live ones goes.
TEST_P(KilledPack, AWriterAtTheSameTimeLosesNothing) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  if (format.format().pack_base == nullptr || !format.locking) {
    GTEST_SKIP() << format.name << " has no packer or no base lock";
  }
  TempDir dir;
  const std::string work = dir.file("work");
  std::filesystem::create_directories(work);
  fill_base(format, work);
  constexpr int kNewLetters = 600;
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    AreaHandle area;
    if (!open_area(format.area_id(work), area)) _exit(3);
    for (int seq = 1; seq <= kNewLetters; ++seq) {
      if (store_letter(*area, 2, seq) != 0) _exit(4);
      usleep(500);  // room for packs between the letters
    }
    close_area(area);
    _exit(0);
  }
  int packs = 0;
  int status = 0;
  bool writer_done = false;
  while (!writer_done && packs < 40) {
    ASSERT_EQ(wait_for(start_pack(format.area_id(work))), 0);
    ++packs;
    usleep(3000);
    writer_done = waitpid(writer, &status, WNOHANG) != 0;
  }
  if (!writer_done) waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  ASSERT_EQ(wait_for(start_pack(format.area_id(work))), 0);
  expect_whole(format, work, "after packs beside a writer");
  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(format, work, &found));
  std::map<int, int> copies;
  for (const FoundLetter& letter : found) {
    if (letter.writer == 2 && !letter.deleted && letter.intact) ++copies[letter.seq];
  }
  for (int seq = 1; seq <= kNewLetters; ++seq) ASSERT_EQ(copies[seq], 1) << "new letter " << seq;
  std::printf("%s: %d packs beside a writer of %d letters\n", format.name, packs, kNewLetters);
  EXPECT_GE(packs, 5);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, KilledPack, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
