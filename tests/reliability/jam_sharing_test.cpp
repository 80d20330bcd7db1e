// SPDX-License-Identifier: MIT
// A JAM base used by several of our programs at once, as cron runs them:
// the notifier (build/bin/morvalen) while `mbtool pack` loops on the same
// base, and `mbtool purge` killed with SIGKILL at random moments. The
// notifier's marks and deletions must reach the messages the pack moved,
// so that every letter is extracted exactly once however the runs fall;
// a killed purge must leave a base that the next writer, pack or purge
// makes whole, with no fewer messages counted than stored.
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
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

using LetterKey = std::pair<int, int>;  // writer, sequence number

const AreaFormat& jam() { return *find_area_format("jam"); }

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return fs::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

// Starts `mbtool ARGS...` with its output discarded.
pid_t start_mbtool(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string tool = mbtool_binary();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Packs the area again and again, a few milliseconds apart, at least once
// and until `stop_fd` reads end of file (the parent closed it); then
// writes the number of packs made to `count_fd`, -1 when one failed.
[[noreturn]] void pack_until_stopped(const std::string& area_id, int stop_fd, int count_fd) {
  int packs = 0;
  for (char ignored; packs == 0 || read(stop_fd, &ignored, 1) != 0;) {
    if (wait_for(start_mbtool({"pack", area_id})) != 0) {
      packs = -1;
      break;
    }
    ++packs;
    usleep(10000);
  }
  _exit(write(count_fd, &packs, sizeof packs) == sizeof packs ? 0 : 1);
}

// Runs pack_until_stopped in a child until stop().
class PackLoop {
 public:
  explicit PackLoop(const std::string& area_id) {
    int stop[2], count[2];
    if (pipe2(stop, O_NONBLOCK) != 0 || pipe(count) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(count[0]);
      pack_until_stopped(area_id, stop[0], count[1]);
    }
    close(stop[0]);
    close(count[1]);
    stop_fd_ = stop[1];
    count_fd_ = count[0];
  }
  ~PackLoop() { stop(); }

  // The number of packs made, -1 when one failed.
  int stop() {
    if (pid_ > 0) {
      close(stop_fd_);
      if (read(count_fd_, &packs_, sizeof packs_) != sizeof packs_) packs_ = -1;
      close(count_fd_);
      wait_for(pid_);
      pid_ = -1;
    }
    return packs_;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1;
  int count_fd_ = -1;
  int packs_ = -1;
};

class NotifierArea {
 public:
  NotifierArea() {
    base_dir_ = dir_.file("base");
    work_dir_ = dir_.file("work");
    fs::create_directories(base_dir_);
    fs::create_directories(work_dir_ + "/SYSOP");
    EXPECT_EQ(create_empty_base(jam(), base_dir_), 0);
    write_text(work_dir_ + "/Morvalen.CFG",
               "MSGAREAID " + config_area_id(jam().area_id(base_dir_), work_dir_) + "\r\nAREA SYSOP " +
                   kSenderAddress + "\r\n");
  }

  std::string area_id() const { return jam().area_id(base_dir_); }
  const std::string& base_dir() const { return base_dir_; }
  const std::string& work_dir() const { return work_dir_; }

  void post(int count) const {
    AreaHandle area;
    ASSERT_TRUE(open_area(area_id(), area));
    for (int seq = 0; seq < count; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    close_area(area);
  }

  // How often each letter was extracted, by the numbered files in the
  // recipient's directory; a file that is not one whole letter fails.
  std::map<LetterKey, int> extracted() const {
    std::map<LetterKey, int> counts;
    for (const auto& entry : fs::directory_iterator(work_dir_ + "/SYSOP")) {
      const std::string name = entry.path().filename().string();
      if (name[0] == '.') continue;  // a work file, reported by the caller's check
      std::vector<std::string> body = extracted_body(entry.path().string());
      LetterKey key{0, 0};
      EXPECT_TRUE(!body.empty() && std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second) == 2)
          << name << " is no letter";
      EXPECT_EQ(body, letter_body(key.first, key.second)) << name << " is not one whole letter";
      ++counts[key];
    }
    return counts;
  }

  // Letters still in the base, live and not marked received: the next run
  // takes them.
  std::map<LetterKey, int> waiting() const {
    std::map<LetterKey, int> found_waiting;
    std::vector<FoundLetter> found;
    EXPECT_TRUE(collect_letters(jam(), base_dir_, &found));
    for (const FoundLetter& letter : found) {
      if (!letter.deleted && !letter.received) ++found_waiting[{letter.writer, letter.seq}];
    }
    return found_waiting;
  }

 private:
  TempDir dir_;
  std::string base_dir_;
  std::string work_dir_;
};

// 300 letters, one notifier run while packs loop, then a second run
// alone: every letter is extracted exactly once. A mark or deletion that
// the pack made miss (the header had moved) leaves an extracted letter
// waiting, and the second run delivers it again.
TEST(JamBesidePack, TheNotifierMarksWhatAPackMovedAndDeliversNothingTwice) {
  if (!format_available(jam())) GTEST_SKIP() << "JAM is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  constexpr int kLetters = 300;
  NotifierArea area;
  area.post(kLetters);

  PackLoop packs_beside(area.area_id());
  const int first_run = wait_for(start_notifier(program, area.work_dir()));
  const int packs = packs_beside.stop();
  ASSERT_EQ(first_run, 0);
  ASSERT_GT(packs, 0) << "a pack failed";

  // After the first run: what was extracted is gone from the base or
  // marked; nothing waits to be delivered a second time.
  const std::map<LetterKey, int> first = area.extracted();
  const std::map<LetterKey, int> left = area.waiting();
  int extracted_and_waiting = 0;
  for (const auto& [key, copies] : first) {
    EXPECT_EQ(copies, 1) << letter_subject(key.first, key.second) << " extracted twice in one run";
    if (left.count(key) != 0) ++extracted_and_waiting;
  }
  EXPECT_EQ(extracted_and_waiting, 0) << "of " << first.size() << " extracted letters, "
                                      << extracted_and_waiting
                                      << " are still waiting in the base after " << packs << " packs";

  ASSERT_EQ(wait_for(start_notifier(program, area.work_dir())), 0);
  const std::map<LetterKey, int> all = area.extracted();
  int doubled = 0, missing = 0;
  for (int seq = 0; seq < kLetters; ++seq) {
    auto found = all.find({1, seq});
    if (found == all.end()) {
      ++missing;
    } else if (found->second != 1) {
      ++doubled;
    }
  }
  EXPECT_EQ(doubled, 0) << "letters delivered twice (" << packs << " packs beside the first run)";
  EXPECT_EQ(missing, 0) << "letters never delivered";
  EXPECT_TRUE(area.waiting().empty());
  std::printf("jam: %d packs beside the first run, %zu letters extracted by it\n", packs, first.size());
}

// The notifier's old walk, without a lock held across a message: read a
// header, read its text, mark it received, rewrite the header, delete it,
// while packs loop on the base in another process and move the messages
// under the walk. Every text read is the letter's own, whole; every mark
// and deletion lands on its letter, which a fresh read shows.
TEST(JamBesidePack, AWalkThatMarksAndDeletesSeesEveryLetterWholeAndOnce) {
  if (!format_available(jam())) GTEST_SKIP() << "JAM is not built into the library";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  constexpr int kLetters = 600;
  NotifierArea base;
  base.post(kLetters);
  AreaHandle area;
  ASSERT_TRUE(open_area(base.area_id(), area));
  MessageBase& jam_base = *area;
  int wrong_texts = 0, cut_texts = 0, lost_marks = 0, lost_deletions = 0, done = 0;
  std::map<int, int> seen;
  {
    PackLoop packs_beside(base.area_id());
    for (jam_base.seek_first(1); jam_base.seek_found(); jam_base.seek_next()) {
      jam_base.read_header();
      if (jam_base.is_deleted() || jam_base.is_received()) continue;
      const int32_t number = jam_base.get_stored_number();
      int writer = 0, seq = 0;
      ASSERT_TRUE(parse_letter_subject(jam_base.get_subject(), &writer, &seq));
      const std::vector<std::string> text = read_text_lines(jam_base);
      if (jam_base.text_incomplete()) {
        ++cut_texts;  // the message moved away under the read: left for later
        continue;
      }
      if (text != letter_lines(writer, seq)) ++wrong_texts;
      ++seen[seq];
      jam_base.set_received(true);
      jam_base.rewrite_header();
      if (!seek_stored_number(jam_base, number) || !jam_base.is_received()) ++lost_marks;
      jam_base.delete_message();
      if (!seek_stored_number(jam_base, number) || !jam_base.is_deleted()) ++lost_deletions;
      ++done;
      usleep(300);  // room for packs between the letters
    }
    const int packs = packs_beside.stop();
    ASSERT_GT(packs, 0) << "a pack failed";
    std::printf("jam: %d packs beside a walk over %d letters (%d texts cut by a move)\n", packs, done,
                cut_texts);
  }
  EXPECT_EQ(wrong_texts, 0) << "texts read that were not their letter's";
  EXPECT_EQ(lost_marks, 0) << "marks that did not land";
  EXPECT_EQ(lost_deletions, 0) << "deletions that did not land";
  for (const auto& [seq, count] : seen) EXPECT_EQ(count, 1) << "letter " << seq;
  close_area(area);
  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(jam(), base.base_dir(), &found));
  int live = 0;
  for (const FoundLetter& letter : found) live += !letter.deleted;
  EXPECT_EQ(live, cut_texts);
  Findings findings;
  jam().format().survey_base(jam().format().area_path_in(base.base_dir()))->check(findings);
  EXPECT_TRUE(findings.problems().empty()) << findings.problems().front();
}

// ---- purge killed at random moments ----

constexpr int kPurgeLetters = 1500;
constexpr int kPurgeKept = 500;  // the newest, --max-messages

std::vector<std::string> check_findings(const std::string& directory, bool with_warnings) {
  Findings findings;
  jam().format().survey_base(jam().format().area_path_in(directory))->check(findings);
  std::vector<std::string> all = findings.problems();
  if (with_warnings) all.insert(all.end(), findings.warnings().begin(), findings.warnings().end());
  return all;
}

// The base after a kill: check finds no problem, every letter purge keeps
// is there once and whole, each of the others once or deleted, and the
// count the base shows is not below the letters it holds. Returns the
// live letters.
int expect_purge_survivors(const std::string& directory, const std::string& when) {
  std::vector<std::string> problems = check_findings(directory, false);
  EXPECT_TRUE(problems.empty()) << problems.front() << " " << when;
  std::vector<FoundLetter> found;
  EXPECT_TRUE(collect_letters(jam(), directory, &found)) << when;
  std::map<int, int> copies;
  int live = 0;
  for (const FoundLetter& letter : found) {
    if (letter.deleted) continue;
    ++live;
    EXPECT_TRUE(letter.intact) << "letter " << letter.seq << " damaged " << when;
    if (letter.writer == 1) ++copies[letter.seq];
  }
  for (int seq = 0; seq < kPurgeLetters; ++seq) {
    const bool kept = seq >= kPurgeLetters - kPurgeKept;
    EXPECT_EQ(copies[seq], kept ? 1 : copies[seq] > 0 ? 1 : 0) << "letter " << seq << " " << when;
  }
  AreaHandle area;
  EXPECT_TRUE(open_area(jam().area_id(directory), area));
  if (area.get() != nullptr) {
    EXPECT_GE(area->count_messages(), live) << "the base shows fewer messages than it holds " << when;
    close_area(area);
  }
  return live;
}

void copy_base(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// Purges killed at any moment: while choosing, while deleting, while
// packing. After each, the base passes its check; the next purge, pack or
// writer makes it whole again, counted right.
TEST(JamKilledPurge, EveryKillLeavesABaseTheNextRunMakesWhole) {
  if (!format_available(jam())) GTEST_SKIP() << "JAM is not built into the library";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  TempDir dir;
  const std::string original = dir.file("original"), work = dir.file("work");
  fs::create_directories(original);
  ASSERT_EQ(create_empty_base(jam(), original), 0);
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(jam().area_id(original), area));
    for (int seq = 0; seq < kPurgeLetters; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    close_area(area);
  }
  const std::vector<std::string> purge = {"purge", jam().area_id(work), "--max-messages",
                                          std::to_string(kPurgeKept)};
  // The quickest of three whole runs spreads the kills over a run.
  int64_t whole_us = 0;
  for (int run = 0; run < 3; ++run) {
    copy_base(original, work);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_mbtool(purge)), 0);
    const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start).count();
    whole_us = run == 0 ? took : std::min(whole_us, took);
    EXPECT_EQ(expect_purge_survivors(work, "after a whole purge"), kPurgeKept);
  }
  std::mt19937 random(1234u);
  constexpr int kKills = 24;
  int64_t range_us = whole_us;
  int killed = 0;
  for (int kill_number = 0; kill_number < kKills && !HasFailure(); ++kill_number) {
    const std::string when = "after kill " + std::to_string(kill_number);
    copy_base(original, work);
    pid_t child = start_mbtool(purge);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, range_us)(random)));
    kill(child, SIGKILL);
    if (wait_for(child) == 128 + SIGKILL) {
      ++killed;
    } else {
      range_us = std::max<int64_t>(range_us * 3 / 4, 1);
    }
    expect_purge_survivors(work, when);
    // What runs next: a writer, a pack or the purge again.
    switch (kill_number % 3) {
      case 0: {
        AreaHandle area;
        ASSERT_TRUE(open_area(jam().area_id(work), area));
        ASSERT_EQ(store_letter(*area, 2, kill_number), 0);
        close_area(area);
        expect_purge_survivors(work, "and a writer " + when);
        break;
      }
      case 1:
        ASSERT_EQ(wait_for(start_mbtool({"pack", jam().area_id(work)})), 0) << when;
        expect_purge_survivors(work, "and a pack " + when);
        break;
      default:
        ASSERT_EQ(wait_for(start_mbtool(purge)), 0) << when;
        EXPECT_EQ(expect_purge_survivors(work, "and a purge " + when), kPurgeKept);
        break;
    }
    if (kill_number % 3 != 0) {
      std::vector<std::string> all = check_findings(work, true);
      EXPECT_TRUE(all.empty()) << all.front() << " after the next run " << when;
    }
  }
  std::printf("jam: purge took %lld us; %d of %d kills hit a running purge\n",
              static_cast<long long>(whole_us), killed, kKills);
  EXPECT_GE(killed, kKills / 2);
}

}  // namespace
}  // namespace morvalen::testing
