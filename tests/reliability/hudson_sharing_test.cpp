// SPDX-License-Identifier: MIT
// One Hudson board used by several of our programs at once, each a real
// process, as sysops schedule them: the notifier (build/bin/morvalen) from
// cron beside `mbtool pack` and `mbtool purge`, a second notifier run from
// another working directory, writers that delete and rewrite, and purges
// killed at random moments. Afterwards every good mail was extracted
// exactly once or is still in the base, `check` passes and the counts of
// MSGINFO.BBS are the messages the base holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Letters of writer 1 are for the recipient the notifier serves; letters
// of writer 2 are for someone else and stay.
constexpr int kGated = 1;
constexpr int kOther = 2;

const AreaFormat& hudson() { return *find_area_format("hudson"); }

std::string mbtool_binary() {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return fs::absolute(std::string(dir ? dir : "build/bin") + "/mbtool").string();
}

// Starts mbtool with `args`, its output discarded.
pid_t start_mbtool(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string tool = mbtool_binary();
    std::vector<char*> argv = {tool.data()};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

int run_mbtool(const std::vector<std::string>& args) { return wait_for(start_mbtool(args)); }

// A letter to someone the notifier does not serve.
uint16_t store_other(MessageBase& base, int seq) {
  base.start_new_message();
  base.set_mail_type(kMailLocal);
  base.set_from("Writer 2");
  base.set_to("Somebody Else");
  base.set_subject(letter_subject(kOther, seq));
  base.set_date("12-22-26");
  base.set_time("16:05");
  for (const std::string& line : letter_lines(kOther, seq)) base.put_line(line);
  return base.write_message();
}

// A board holding `gated` letters for the notifier and `others` for
// someone else, interleaved.
void fill_board(const std::string& base_dir, int gated, int others) {
  fs::create_directories(base_dir);
  ASSERT_EQ(create_empty_base(hudson(), base_dir), 0);
  AreaHandle area;
  ASSERT_TRUE(open_area(hudson().area_id(base_dir), area));
  for (int seq = 1; seq <= std::max(gated, others); ++seq) {
    if (seq <= gated) {
      ASSERT_EQ(store_letter(*area, kGated, seq), 0);
    }
    if (seq <= others) {
      ASSERT_EQ(store_other(*area, seq), 0);
    }
  }
  close_area(area);
}

// A working directory of the notifier serving the base.
std::string make_work_dir(const std::string& work_dir, const std::string& base_dir) {
  fs::create_directories(work_dir + "/SYSOP");
  write_text(work_dir + "/Morvalen.CFG",
             "MSGAREAID " + config_area_id(hudson().area_id(base_dir), work_dir) + "\r\nAREA SYSOP " +
                 kSenderAddress + "\r\n");
  return work_dir;
}

// Each extracted file's letter, counted; every file must be one whole letter.
void count_extracted(const std::string& work_dir, std::map<LetterKey, int>* extracted) {
  for (const auto& entry : fs::directory_iterator(work_dir + "/SYSOP")) {
    if (entry.path().filename().string()[0] == '.') continue;  // a work file
    std::vector<std::string> body = extracted_body(entry.path().string());
    LetterKey key{0, 0};
    ASSERT_FALSE(body.empty()) << entry.path() << " is empty";
    ASSERT_EQ(std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second), 2) << entry.path();
    EXPECT_EQ(body, letter_body(key.first, key.second)) << entry.path() << " is not whole";
    ++(*extracted)[key];
  }
}

struct Balance {
  std::map<LetterKey, int> extracted;
  std::map<LetterKey, int> left;   // live and not received, whole
  std::map<LetterKey, int> marked;  // received or deleted, yet still walked
  int32_t counted = 0;              // count_messages
};

// What the notifiers extracted and what the base still holds, and the
// checks every test makes of them: each file one whole letter, each letter
// left once and whole, the count of MSGINFO.BBS the live messages.
Balance balance(const std::string& base_dir, const std::vector<std::string>& work_dirs) {
  Balance result;
  for (const std::string& work_dir : work_dirs) count_extracted(work_dir, &result.extracted);
  std::vector<FoundLetter> found;
  EXPECT_TRUE(collect_letters(hudson(), base_dir, &found));
  int live = 0;
  for (const FoundLetter& letter : found) {
    const LetterKey key{letter.writer, letter.seq};
    if (!letter.deleted) ++live;
    if (letter.deleted || letter.received) {
      ++result.marked[key];
      continue;
    }
    // (The others' recipient is not the one letter_intact looks for.)
    if (letter.writer == kGated) {
      EXPECT_TRUE(letter.intact) << letter_subject(kGated, letter.seq);
    }
    EXPECT_EQ(++result.left[key], 1)
        << letter_subject(letter.writer, letter.seq) << " twice";
  }
  AreaHandle area;
  EXPECT_TRUE(open_area(hudson().area_id(base_dir), area));
  if (area) {
    result.counted = area->count_messages();
    close_area(area);
  }
  EXPECT_EQ(result.counted, live) << "MSGINFO.BBS counts other messages than the board holds";
  std::string output;
  EXPECT_EQ(run_mbtool_check(hudson().area_id(base_dir), &output), 0) << output;
  return result;
}

// Runs `round` again and again in a child until stop() (a file the child
// looks for, which no other child of the test can hold open by mistake).
class Loop {
 public:
  Loop(const std::string& stop_file, const std::function<void()>& round) : stop_file_(stop_file) {
    pid_ = fork();
    if (pid_ == 0) {
      while (!fs::exists(stop_file_)) round();
      _exit(0);
    }
  }
  ~Loop() { stop(); }
  // Ends the loop after the round it is in; its exit code.
  int stop() {
    if (pid_ <= 0) return 0;
    write_text(stop_file_, "");
    int code = wait_for(pid_);
    pid_ = -1;
    return code;
  }

 private:
  std::string stop_file_;
  pid_t pid_ = -1;
};

// One notifier run while `mbtool pack` runs again and again on the board
// and another writer deletes the other letters one by one (so that the
// packs have records to drop and move while the notifier reads, marks and
// deletes), then a second run with the base to itself. The marks of the
// first run must not be lost to the packs: the second run extracts only
// what the first left. Also with DEBUG, where the notifier only marks the
// letters received and leaves them in the base.
TEST(HudsonSharing, TheNotifierBesidePacksExtractsEveryMailOnce) {
  if (!format_available(hudson())) GTEST_SKIP() << "Hudson is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  constexpr int kLetters = 300;
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "DEBUG: marked only" : "marked and deleted");
    TempDir dir;
    const std::string base_dir = dir.file("base");
    fill_board(base_dir, kLetters, kLetters);
    const std::string work = make_work_dir(dir.file("work"), base_dir);
    if (debug) write_text(work + "/Morvalen.CFG", read_text(work + "/Morvalen.CFG") + "DEBUG\r\n");
    const std::string area_id = hudson().area_id(base_dir);
    {
      Loop packer(dir.file("stop packing"), [&] { run_mbtool({"pack", area_id}); });
      Loop deleter(dir.file("stop deleting"), [&] {
        AreaHandle area;
        if (!open_area(area_id, area)) {
          std::fprintf(stderr, "deleter: the base did not open beside the packs\n");
          _exit(3);
        }
        for (area->seek_first(1); area->seek_found(); area->seek_next()) {
          area->read_header();
          int writer = 0, seq = 0;
          if (parse_letter_subject(area->get_subject(), &writer, &seq) && writer == kOther) {
            area->delete_message();
            break;
          }
        }
        close_area(area);
      });
      EXPECT_EQ(wait_for(start_notifier(program, work)), 0);
      EXPECT_EQ(deleter.stop(), 0);
      EXPECT_EQ(packer.stop(), 0);
    }
    const size_t after_first = static_cast<size_t>(
        std::distance(fs::directory_iterator(work + "/SYSOP"), fs::directory_iterator()));
    EXPECT_EQ(wait_for(start_notifier(program, work)), 0);

    Balance result = balance(base_dir, {work});
    for (int seq = 1; seq <= kLetters; ++seq) {
      const LetterKey key{kGated, seq};
      const int extracted = result.extracted.count(key) ? result.extracted.at(key) : 0;
      EXPECT_EQ(extracted + static_cast<int>(result.left.count(key)), 1)
          << letter_subject(kGated, seq) << " extracted " << extracted << " times";
      // Marked exactly when extracted (and then deleted, unless DEBUG).
      EXPECT_EQ(result.marked.count(key), debug && extracted > 0 ? 1u : 0u)
          << letter_subject(kGated, seq);
    }
    for (const auto& [key, times] : result.left) {
      EXPECT_EQ(key.first, kOther) << letter_subject(key.first, key.second) << " was left";
    }
    std::printf("%s: %zu letters extracted beside the packs, %zu in all, %zu other letters left\n",
                debug ? "DEBUG" : "deleting", after_first, result.extracted.size(),
                result.left.size());
  }
}

// Two notifier runs started together from different working directories
// (a cron job and a run by hand), so that the run lock of one working
// directory does not keep them apart. Whatever they do twice, the counts
// of MSGINFO.BBS stay the messages the board holds and no mail is lost.
TEST(HudsonSharing, TwoNotifiersAtOnceKeepTheCountsRight) {
  if (!format_available(hudson())) GTEST_SKIP() << "Hudson is not built into the library";
  const std::string program = notifier_path();
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing";
  constexpr int kLetters = 300;
  constexpr int kOthers = 50;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string base_dir = dir.file("base");
    fill_board(base_dir, kLetters, kOthers);
    const std::string first = make_work_dir(dir.file("cron"), base_dir);
    const std::string second = make_work_dir(dir.file("byhand"), base_dir);
    pid_t one = start_notifier(program, first);
    pid_t two = start_notifier(program, second);
    EXPECT_EQ(wait_for(one), 0);
    EXPECT_EQ(wait_for(two), 0);

    Balance result = balance(base_dir, {first, second});
    int doubled = 0;
    for (int seq = 1; seq <= kLetters; ++seq) {
      const LetterKey key{kGated, seq};
      const bool extracted = result.extracted.count(key) != 0;
      EXPECT_TRUE(extracted || result.left.count(key)) << letter_subject(kGated, seq) << " is lost";
      EXPECT_FALSE(extracted && result.left.count(key))
          << letter_subject(kGated, seq) << " was extracted and is still there";
      if (extracted && result.extracted.at(key) > 1) ++doubled;
    }
    EXPECT_EQ(result.left.size(), static_cast<size_t>(kOthers) + kLetters - result.extracted.size());
    std::printf("round %d: %zu letters extracted, %d of them by both runs\n", round,
                result.extracted.size(), doubled);
  }
}

// Two writers go through one board at once, in step, each reading every
// message and marking it received or not, or deleting it when it is of its
// own share (the shares overlap), as two `mbtool set` and `delete` loops
// or two notifiers would. Each takes a while between reading a message and
// changing it, in which the other changes it. Neither an older header
// written back nor a second delete may change the counts.
TEST(HudsonSharing, TwoWritersDeletingAndRewritingKeepTheCountsRight) {
  if (!format_available(hudson())) GTEST_SKIP() << "Hudson is not built into the library";
  constexpr int kLetters = 300;
  TempDir dir;
  const std::string base_dir = dir.file("base");
  fill_board(base_dir, kLetters, 0);
  const std::string area_id = hudson().area_id(base_dir);
  auto deletes = [](int writer, int seq) { return seq % (writer + 1) == 0; };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> writers;
  for (int writer = 1; writer <= 2; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      AreaHandle area;
      if (!open_area(area_id, area)) _exit(3);
      char ignored;
      if (read(go[0], &ignored, 1) != 0) _exit(6);  // both start when the pipe closes
      for (int pass = 0; pass < 2; ++pass) {
        for (area->seek_first(1); area->seek_found(); area->seek_next()) {
          area->read_header();
          int from = 0, seq = 0;
          if (!parse_letter_subject(area->get_subject(), &from, &seq)) _exit(4);
          if (!letter_intact(*area, from, seq)) _exit(5);
          usleep(1000);
          if (deletes(writer, seq)) {
            area->delete_message();
          } else {
            area->set_received(!area->is_received());
            area->rewrite_header();
          }
        }
      }
      close_area(area);
      _exit(0);
    }
    writers.push_back(child);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t child : writers) EXPECT_EQ(wait_for(child), 0);

  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(hudson(), base_dir, &found));
  std::map<int, FoundLetter> live;
  for (const FoundLetter& letter : found) {
    EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq);
    if (!letter.deleted) live[letter.seq] = letter;
  }
  for (int seq = 1; seq <= kLetters; ++seq) {
    EXPECT_EQ(live.count(seq), deletes(1, seq) || deletes(2, seq) ? 0u : 1u)
        << letter_subject(kGated, seq);
  }
  AreaHandle area;
  ASSERT_TRUE(open_area(area_id, area));
  EXPECT_EQ(area->count_messages(), static_cast<int32_t>(live.size()));
  close_area(area);
  std::string output;
  EXPECT_EQ(run_mbtool_check(area_id, &output), 0) << output;
}

// Headers marked deleted in "msghdr.bbs": how the kills below see a purge
// at its deletes. One read, as fast as can be: the twenty deletes of a
// purge take well under a millisecond.
int deleted_headers(const std::string& base_dir) {
  static std::vector<uint8_t> headers(1 << 20);
  const int fd = open((base_dir + "/msghdr.bbs").c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t size = pread(fd, headers.data(), headers.size(), 0);
  close(fd);
  int deleted = 0;
  for (ssize_t at = 0; at + 187 <= size; at += 187) deleted += headers[static_cast<size_t>(at) + 24] & 0x01;
  return deleted;
}

// `mbtool purge` killed at random moments, and every other one among its
// deletes (each purge deletes twenty messages), as soon as the first
// header is marked deleted or a little later. Right after a kill no program
// sees fewer messages than the board holds; once the next writer has
// stored a message, check passes and the count is the board's again.
TEST(HudsonSharing, AKilledPurgeIsMendedByTheNextWriter) {
  if (!format_available(hudson())) GTEST_SKIP() << "Hudson is not built into the library";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  TempDir dir;
  const std::string base_dir = dir.file("base");
  fill_board(base_dir, 40, 0);
  const std::string area_id = hudson().area_id(base_dir);
  std::mt19937 random(29);
  int seq = 1000, kills = 0;
  int counted_too_many = 0;  // kills that fell between a delete and its counts
  std::chrono::microseconds purge_time{};  // measured on the first purge, not killed
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int round = 0; round < 120 && std::chrono::steady_clock::now() < deadline; ++round) {
    {
      AreaHandle area;
      ASSERT_TRUE(open_area(area_id, area));
      for (int i = 0; i < 20; ++i) ASSERT_EQ(store_letter(*area, kGated, ++seq), 0);
      close_area(area);
    }
    const int deleted_before = deleted_headers(base_dir);
    const auto started = std::chrono::steady_clock::now();
    pid_t purge = start_mbtool({"purge", area_id, "--max-messages", "40"});
    if (round > 0 && round % 2 == 0) {
      std::uniform_int_distribution<int64_t> delay(0, purge_time.count());
      usleep(static_cast<useconds_t>(delay(random)));
      kill(purge, SIGKILL);
    } else if (round > 0) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (deleted_headers(base_dir) == deleted_before && std::chrono::steady_clock::now() < give_up) {
      }
      std::uniform_int_distribution<int> delay_us(0, 300);
      usleep(static_cast<useconds_t>(delay_us(random)));
      kill(purge, SIGKILL);
    }
    const int code = wait_for(purge);
    if (round == 0) {
      ASSERT_EQ(code, 0);
      purge_time = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
    }
    if (code == 128 + SIGKILL) ++kills;

    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(hudson(), base_dir, &found));
    const int32_t live = static_cast<int32_t>(
        std::count_if(found.begin(), found.end(), [](const FoundLetter& l) { return !l.deleted; }));
    AreaHandle area;
    ASSERT_TRUE(open_area(area_id, area));
    EXPECT_GE(area->count_messages(), live) << "after kill " << kills;
    if (area->count_messages() > live) ++counted_too_many;
    ASSERT_EQ(store_letter(*area, kGated, ++seq), 0);
    const int32_t counted = area->count_messages();
    close_area(area);
    ASSERT_TRUE(collect_letters(hudson(), base_dir, &found));
    EXPECT_EQ(counted, static_cast<int32_t>(std::count_if(
                           found.begin(), found.end(), [](const FoundLetter& l) { return !l.deleted; })))
        << "after kill " << kills;
    for (const FoundLetter& letter : found) EXPECT_TRUE(letter.intact) << letter.seq;
    std::string output;
    ASSERT_EQ(run_mbtool_check(area_id, &output), 0) << "after kill " << kills << ":\n" << output;
  }
  std::printf("%d purges killed, %d of them among the deletes\n", kills, counted_too_many);
  EXPECT_GE(kills, 10);
  EXPECT_GE(counted_too_many, 1) << "no kill fell where it matters";
}

// A purge counts the messages and deletes the oldest beyond its limit as
// one change under the base lock: a writer that deletes meanwhile (here
// the five newest, under the lock it holds when the purge starts) comes
// before or after the whole purge, and the purge keeps exactly its limit.
TEST(HudsonSharing, APurgeChoosesAndDeletesUnderOneLock) {
  if (!format_available(hudson())) GTEST_SKIP() << "Hudson is not built into the library";
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "mbtool is missing";
  TempDir dir;
  const std::string base_dir = dir.file("base");
  fill_board(base_dir, 30, 0);
  const std::string area_id = hudson().area_id(base_dir);
  int locked[2], go[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(locked[0]);
    close(go[1]);
    AreaHandle area;
    if (!open_area(area_id, area) || !area->lock_base()) _exit(3);
    if (write(locked[1], "l", 1) != 1) _exit(4);
    char ignored;
    if (read(go[0], &ignored, 1) != 1) _exit(5);
    for (int32_t number = 26; number <= 30; ++number) {
      if (!seek_stored_number(*area, number)) _exit(6);
      area->delete_message();
    }
    area->unlock_base();
    close_area(area);
    _exit(0);
  }
  close(locked[1]);
  close(go[0]);
  char ignored;
  ASSERT_EQ(read(locked[0], &ignored, 1), 1);
  pid_t purge = start_mbtool({"purge", area_id, "--max-messages", "10", "--no-pack"});
  // Time for a purge that did not wait for the lock to count the base.
  usleep(300 * 1000);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(wait_for(writer), 0);
  EXPECT_EQ(wait_for(purge), 0);
  close(locked[0]);
  close(go[1]);

  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(hudson(), base_dir, &found));
  std::vector<int> live;
  for (const FoundLetter& letter : found) {
    if (!letter.deleted) live.push_back(letter.seq);
  }
  EXPECT_EQ(live, (std::vector<int>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
}

}  // namespace
}  // namespace morvalen::testing
