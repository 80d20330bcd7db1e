// SPDX-License-Identifier: MIT
// An Ezycom area shared by our programs at once: the notifier (a real
// run of build/bin/morvalen) while `mbtool pack` loops on the area; two
// writers that update and delete the same messages while packs renumber
// them; and `mbtool purge` killed at random moments. Afterwards every
// letter is accounted for: extracted exactly once and whole, or still in
// the base; every change a writer made is still there; `check` passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/core/base_pack.h"
#include "msgbase/core/base_survey.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

using LetterKey = std::pair<int, int>;  // writer, sequence number

const AreaFormat& ezycom_format() { return *find_area_format("ezycom"); }

std::string mbtool_path() {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  if (bin_dir != nullptr) return std::string(bin_dir) + "/mbtool";
  return (fs::read_symlink("/proc/self/exe").parent_path() / "mbtool").string();
}

// Runs mbtool with `args`, its output discarded; the child's pid.
pid_t start_mbtool(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) _exit(127);
    const std::string tool = mbtool_path();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> check_problems(const std::string& area_id) {
  Findings findings;
  ezycom_format().format().survey_base(area_path_of(area_id))->check(findings);
  return findings.problems();
}

// Runs `work` in a child again and again until stop() (the child then
// ends after the run it is in), and counts the runs and how they ended.
class Loop {
 public:
  explicit Loop(const std::function<int()>& work) {
    int stop[2], results[2];
    if (pipe2(stop, O_NONBLOCK) != 0 || pipe(results) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(results[0]);
      char ignored;
      while (read(stop[0], &ignored, 1) != 0) {  // EOF once the parent closed it
        char code = static_cast<char>(work());
        if (write(results[1], &code, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(stop[0]);
    close(results[1]);
    stop_fd_ = stop[1];
    results_fd_ = results[0];
  }
  ~Loop() { stop(); }

  // Ends the loop; the exit codes of its runs, in order.
  std::vector<int> stop() {
    if (pid_ > 0) {
      close(stop_fd_);
      char code;
      while (read(results_fd_, &code, 1) == 1) codes_.push_back(static_cast<unsigned char>(code));
      close(results_fd_);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return codes_;
  }

 private:
  pid_t pid_ = -1;
  int stop_fd_ = -1, results_fd_ = -1;
  std::vector<int> codes_;
};

// The letters of writer 1 stored with the given sequence numbers.
void post(const std::string& area_id, int first, int count) {
  AreaHandle area;
  ASSERT_TRUE(open_area(area_id, area));
  for (int seq = first; seq < first + count; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
  close_area(area);
}

// A base and a notifier's working directory configured for it.
class NotifierSetup {
 public:
  NotifierSetup() {
    base_dir_ = dir_.file("base");
    work_dir_ = dir_.file("work");
    fs::create_directories(base_dir_);
    fs::create_directories(work_dir_ + "/SYSOP");
    EXPECT_EQ(create_empty_base(ezycom_format(), base_dir_), 0);
    area_id_ = ezycom_format().area_id(base_dir_);
    write_text(work_dir_ + "/Morvalen.CFG", "MSGAREAID " + config_area_id(area_id_, work_dir_) +
                                                "\r\nAREA SYSOP " + kSenderAddress + "\r\n");
  }
  const std::string& area_id() const { return area_id_; }
  const std::string& work_dir() const { return work_dir_; }
  const std::string& base_dir() const { return base_dir_; }

  // Letter -> how often it was extracted; files that are not one whole
  // letter fail the test.
  std::map<LetterKey, int> extracted() const {
    std::map<LetterKey, int> found;
    for (const auto& entry : fs::directory_iterator(work_dir_ + "/SYSOP")) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name[0], '.') << "work file left behind: " << name;
      if (name[0] == '.') continue;
      std::vector<std::string> body = extracted_body(entry.path().string());
      LetterKey key{0, 0};
      EXPECT_FALSE(body.empty()) << name << " is empty";
      if (body.empty()) continue;
      EXPECT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second), 2) << name;
      EXPECT_EQ(body, letter_body(key.first, key.second)) << name << " is not one whole letter";
      ++found[key];
    }
    return found;
  }

 private:
  TempDir dir_;
  std::string base_dir_, work_dir_, area_id_;
};

// Letters 0 .. letters - 1 of writer 1, each extracted exactly once, and
// nothing else.
void expect_each_extracted_once(const std::map<LetterKey, int>& extracted, int letters) {
  std::string doubled, missing;
  int doubles = 0, misses = 0;
  for (int seq = 0; seq < letters; ++seq) {
    auto found = extracted.find(LetterKey(1, seq));
    const int times = found == extracted.end() ? 0 : found->second;
    if (times > 1 && ++doubles <= 10) doubled += " " + letter_subject(1, seq);
    if (times == 0 && ++misses <= 10) missing += " " + letter_subject(1, seq);
  }
  EXPECT_EQ(doubles, 0) << "extracted more than once:" << doubled;
  EXPECT_EQ(misses, 0) << "never extracted:" << missing;
  EXPECT_EQ(extracted.size(), static_cast<size_t>(letters)) << "letters that were never stored";
}

// A notifier run while `mbtool pack` loops on the area, then a run on its
// own: each letter extracted exactly once. The notifier marks and deletes
// each letter it extracts, so every pack has messages to drop and
// renumbers the rest under the notifier's feet.
TEST(EzycomBesidePack, NotifierRunsBesideAPackLoopDeliverEveryLetterOnce) {
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  ASSERT_EQ(access(mbtool_path().c_str(), X_OK), 0) << mbtool_path() << " is missing";
  NotifierSetup setup;
  constexpr int kLetters = 600;
  post(setup.area_id(), 0, kLetters);

  Loop packs([&] { return wait_for(start_mbtool({"pack", setup.area_id()})); });
  const int first_run = wait_for(start_notifier(program, setup.work_dir()));
  const std::vector<int> pack_codes = packs.stop();
  const size_t extracted_beside_packs = setup.extracted().size();
  const int second_run = wait_for(start_notifier(program, setup.work_dir()));

  EXPECT_EQ(first_run, 0);
  EXPECT_EQ(second_run, 0);
  ASSERT_FALSE(pack_codes.empty());
  for (size_t i = 0; i < pack_codes.size(); ++i) EXPECT_EQ(pack_codes[i], 0) << "pack " << i;
  expect_each_extracted_once(setup.extracted(), kLetters);
  // Whatever the second run found it delivered: nothing new is left.
  std::vector<FoundLetter> left;
  ASSERT_TRUE(collect_letters(ezycom_format(), setup.base_dir(), &left));
  for (const FoundLetter& letter : left) {
    EXPECT_TRUE(letter.deleted || letter.received) << letter_subject(letter.writer, letter.seq);
  }
  EXPECT_TRUE(check_problems(setup.area_id()).empty());
  std::printf("%zu packs beside the first run, which extracted %zu of %d letters\n",
              pack_codes.size(), extracted_beside_packs, kLetters);
}

// What the writers of the next test do to letter `seq`: the marker makes
// every letter private; the other writer deletes every third and marks the
// one after it sent.
bool deleted_by_plan(int seq) { return seq % 3 == 0; }
bool sent_by_plan(int seq) { return seq % 3 == 1; }

// True when the current message, read again, is letter `seq` with the
// change made.
bool change_kept(MessageBase& base, int seq, bool marker) {
  base.set_location(base.get_stored_number());
  base.read_header();
  int writer = 0, found = -1;
  if (!parse_letter_subject(base.get_subject(), &writer, &found) || found != seq) return false;
  if (marker) return base.is_private();
  return deleted_by_plan(seq) ? base.is_deleted() : base.is_sent();
}

// One writer's work: walks the area again and again and changes each
// letter it still has to change, once: a change it saw kept is never made
// again, so one that a pack or the other writer undid afterwards shows at
// the end. Exits 0 when every change was made, 1 when the passes ran out.
[[noreturn]] void change_letters(const std::string& area_id, int letters, bool marker) {
  std::vector<bool> done(static_cast<size_t>(letters), false);
  for (int seq = 0; seq < letters; ++seq) {
    // A third the other writer deletes, maybe before the marker gets to it.
    if (marker ? deleted_by_plan(seq) : !deleted_by_plan(seq) && !sent_by_plan(seq)) done[seq] = true;
  }
  AreaHandle area;
  if (!open_area(area_id, area)) _exit(3);
  MessageBase& base = *area;
  for (int pass = 0; pass < 200; ++pass) {
    if (std::find(done.begin(), done.end(), false) == done.end()) {
      close_area(area);
      _exit(0);
    }
    for (base.seek_first(1); base.seek_found(); base.seek_next()) {
      base.read_header();
      int writer = 0, seq = 0;
      if (base.is_deleted() || !parse_letter_subject(base.get_subject(), &writer, &seq) ||
          seq < 0 || seq >= letters) {
        continue;
      }
      if (marker && !base.is_private()) {
        base.set_private(true);
        base.rewrite_header();
      } else if (!marker && !done[seq]) {
        if (deleted_by_plan(seq)) {
          base.delete_message();
        } else {
          base.set_sent(true);
          base.rewrite_header();
        }
      } else {
        continue;
      }
      if (change_kept(base, seq, marker)) done[seq] = true;
    }
  }
  _exit(1);
}

// Two writers change the same letters at once while packs drop the
// deleted ones and renumber the rest: no change is lost or lands on
// another letter.
TEST(EzycomTwoWriters, UpdatesAndDeletesBesidePacksLoseNoChange) {
  TempDir dir;
  ASSERT_EQ(create_empty_base(ezycom_format(), dir.path()), 0);
  const std::string area_id = ezycom_format().area_id(dir.path());
  constexpr int kLetters = 300;
  post(area_id, 0, kLetters);

  Loop packs([&] {
    PackReport report;
    if (ezycom_format().format().pack_base(area_path_of(area_id), PackOptions{}, &report)) return 0;
    return report.failure.find("try again") != std::string::npos ? 1 : 2;
  });
  std::vector<pid_t> writers;
  for (bool marker : {true, false}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) change_letters(area_id, kLetters, marker);
    writers.push_back(child);
  }
  for (pid_t child : writers) EXPECT_EQ(wait_for(child), 0) << "a writer did not get its changes made";
  const std::vector<int> pack_codes = packs.stop();
  EXPECT_EQ(std::count(pack_codes.begin(), pack_codes.end(), 2), 0) << "a pack failed";

  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(ezycom_format(), dir.path(), &found));
  std::map<int, int> live;
  AreaHandle area;
  ASSERT_TRUE(open_area(area_id, area));
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    int writer = 0, seq = 0;
    ASSERT_TRUE(parse_letter_subject(area->get_subject(), &writer, &seq));
    if (area->is_deleted()) {
      EXPECT_TRUE(deleted_by_plan(seq)) << letter_subject(writer, seq) << " was deleted";
      continue;
    }
    ++live[seq];
    EXPECT_FALSE(deleted_by_plan(seq)) << letter_subject(writer, seq) << " was not deleted";
    EXPECT_TRUE(area->is_private()) << letter_subject(writer, seq) << " lost its private mark";
    EXPECT_EQ(area->is_sent(), sent_by_plan(seq)) << letter_subject(writer, seq) << ": sent";
  }
  close_area(area);
  for (int seq = 0; seq < kLetters; ++seq) {
    if (!deleted_by_plan(seq)) {
      EXPECT_EQ(live[seq], 1) << letter_subject(1, seq);
    }
  }
  for (const FoundLetter& letter : found) {
    EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq) << " is not whole";
  }
  EXPECT_TRUE(check_problems(area_id).empty());
  std::printf("%zu packs beside the two writers\n", pack_codes.size());
}

// Letters of writer 1 live in the base: sequence number -> times, each
// one checked whole.
std::map<int, int> live_letters(const std::string& directory) {
  std::vector<FoundLetter> found;
  std::map<int, int> live;
  EXPECT_TRUE(collect_letters(ezycom_format(), directory, &found));
  for (const FoundLetter& letter : found) {
    if (letter.deleted) continue;
    EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq) << " is not whole";
    ++live[letter.seq];
  }
  return live;
}

// `mbtool purge` killed at random moments while letters keep arriving:
// after each kill and the next writer, check passes and every letter the
// purge was to keep is there once and whole; a last purge leaves exactly
// the newest letters.
TEST(EzycomKilledPurge, MbtoolPurgeKilledAtRandomMomentsKeepsWhatItShould) {
  ASSERT_EQ(access(mbtool_path().c_str(), X_OK), 0) << mbtool_path() << " is missing";
  TempDir dir;
  ASSERT_EQ(create_empty_base(ezycom_format(), dir.path()), 0);
  const std::string area_id = ezycom_format().area_id(dir.path());
  constexpr int kKept = 200;
  constexpr int kKills = 40;
  constexpr int kPerRound = 25;
  const std::vector<std::string> purge = {"purge", area_id, "--max-messages", std::to_string(kKept)};
  int letters = 300;
  post(area_id, 0, letters);
  // How long a whole purge takes here, so that the kills fall inside one.
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_mbtool(purge)), 0);
  const int whole_us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - begin)
                                            .count());
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int killed_running = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    post(area_id, letters, kPerRound);
    letters += kPerRound;
    pid_t child = start_mbtool(purge);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, whole_us)(random)));
    ::kill(child, SIGKILL);
    const int code = wait_for(child);
    ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << "purge ended with " << code;
    if (code != 0) ++killed_running;
    post(area_id, letters++, 1);  // the next writer
    const std::vector<std::string> problems = check_problems(area_id);
    ASSERT_TRUE(problems.empty()) << "after kill " << kill << ": " << problems.front();
    std::map<int, int> live = live_letters(dir.path());
    for (const auto& [seq, times] : live) ASSERT_EQ(times, 1) << letter_subject(1, seq);
    for (int seq = letters - 1 - kKept; seq < letters; ++seq) {
      ASSERT_EQ(live.count(seq), 1u) << letter_subject(1, seq) << " after kill " << kill;
    }
  }
  ASSERT_EQ(wait_for(start_mbtool(purge)), 0);
  EXPECT_TRUE(check_problems(area_id).empty());
  std::map<int, int> live = live_letters(dir.path());
  ASSERT_EQ(live.size(), static_cast<size_t>(kKept));
  EXPECT_EQ(live.begin()->first, letters - kKept);
  std::printf("%d of %d kills hit a running purge\n", killed_running, kKills);
}

}  // namespace
}  // namespace morvalen::testing
