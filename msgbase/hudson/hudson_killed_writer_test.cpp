// SPDX-License-Identifier: MIT
// A Hudson writer killed with SIGKILL at random moments, often between the
// records of one message. After each kill a read (in this process, and
// mbtool list and check when they are built) changes no byte of the base;
// after the next write every message whose header had been stored reads
// whole, and mbtool check finds nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::TempDir;

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

std::vector<uint8_t> whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

Snapshot snapshot(const std::string& dir) {
  Snapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = whole_file(entry.path().string());
  }
  return files;
}

std::string subject_of(int seq) { return "S" + std::to_string(seq); }

// One to four blocks, so that kills also land within the text.
std::string text_of(int seq) {
  std::string text = "letter " + std::to_string(seq) + "\r";
  // In 64 bits: the writers of late lives count from tens of millions.
  text += std::string(static_cast<size_t>(50 + (int64_t{seq} * 97) % 900),
                      static_cast<char>('a' + seq % 26));
  return text + "\r";
}

std::string joined(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

uint16_t store(HudsonBase& base, int seq) {
  base.start_new_message();
  base.set_to("Reader");
  base.set_subject(subject_of(seq));
  base.put_string(text_of(seq));
  return base.write_message();
}

// Stores letters until killed; a byte on `stored_fd` after the first, so
// that the kill falls in the middle of the writing rather than before it.
[[noreturn]] void write_until_killed(const std::string& dir, int first_seq, int stored_fd) {
  // Without the commit each message is a handful of quick system calls, so
  // the kills spread over all of them rather than land in fsync.
  commit_after_write = false;
  HudsonBase base;
  base.set_base_path(base_path(dir, 1));
  if (base.open_base() != 0) _exit(3);
  for (int seq = first_seq;; ++seq) {
    if (store(base, seq) != 0) _exit(4);
    if (seq == first_seq && write(stored_fd, "s", 1) != 1) _exit(5);
  }
}

// The same under a base lock held from the start (as a tosser holds it over
// a packet): the info record is written back only when the lock is given
// up, so a kill leaves every message of this life uncounted there. The
// byte comes once the lock is held.
[[noreturn]] void write_locked_until_killed(const std::string& dir, int first_seq, int ready_fd) {
  commit_after_write = false;
  HudsonBase base;
  base.set_base_path(base_path(dir, 1));
  if (base.open_base() != 0 || !base.lock_base()) _exit(3);
  if (write(ready_fd, "r", 1) != 1) _exit(5);
  for (int seq = first_seq;; ++seq) {
    if (store(base, seq) != 0) _exit(4);
  }
}

// Subject to text of every message the board shows.
std::map<std::string, std::string> read_board(const std::string& dir) {
  std::map<std::string, std::string> texts;
  HudsonBase base;
  base.set_base_path(base_path(dir, 1));
  if (base.open_base() != 0) return texts;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    std::string text;
    for (const std::string& line : all_lines(base, 255)) text += line;
    texts[base.get_subject()] = text;
  }
  base.close_base();
  return texts;
}

// The subjects of the whole headers in the header file.
std::vector<std::string> stored_headers(const std::string& dir) {
  std::vector<uint8_t> headers = whole_file(dir + "/msghdr.bbs");
  std::vector<std::string> subjects;
  for (size_t at = 0; at + 187 <= headers.size(); at += 187) {
    subjects.push_back(prefixed_at(headers, at + 114));
  }
  return subjects;
}

uintmax_t records_in(const std::string& path, uintmax_t record_size) {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size / record_size;
}

// Runs mbtool with the arguments and gives its exit code and output, or -1
// when it is not built.
int run_mbtool(const std::string& args, std::string* output) {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  if (bin_dir == nullptr) return -1;
  std::string tool = std::string(bin_dir) + "/mbtool";
  if (access(tool.c_str(), X_OK) != 0) return -1;
  FILE* pipe = popen(("'" + tool + "' " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HudsonKilledWriter, AReadChangesNothingAndTheNextWriteFindsEveryStoredHeader) {
  TempDir dir;
  const std::string area = "'H" + base_path(dir.path(), 1) + "'";
  std::mt19937 random(17);
  std::uniform_int_distribution<int> delay_us(0, 2000);
  int between_records = 0;  // kills that left a header without its index record
  int kills = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int life = 0; life < 400 && (kills < 40 || between_records < 3); ++life) {
    if (std::chrono::steady_clock::now() > deadline) break;
    // A new base now and then, so that each round of reading stays short.
    if (life % 10 == 0) {
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::filesystem::remove(entry.path());
      }
      open_board(dir.path(), 1)->close_base();  // the base exists before the kill
    }
    int stored[2];
    ASSERT_EQ(pipe(stored), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(stored[0]);
      write_until_killed(dir.path(), (life + 1) * 100000, stored[1]);
    }
    close(stored[1]);
    char ignored;
    ASSERT_EQ(read(stored[0], &ignored, 1), 1) << "the writer stored nothing in life " << life;
    close(stored[0]);
    if (life % 2 == 0) {
      usleep(static_cast<useconds_t>(delay_us(random)));
    } else {
      // Every other kill is aimed: as soon as a header is seen without its
      // index record (or after a while in any case).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < give_up &&
             records_in(dir.file("msghdr.bbs"), 187) <= records_in(dir.file("msgidx.bbs"), 3)) {
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
    ++kills;

    const Snapshot before = snapshot(dir.path());
    const std::vector<std::string> headers = stored_headers(dir.path());
    const bool between = before.at("msgidx.bbs").size() / 3 < headers.size();
    if (between) ++between_records;
    // The tool runs cost the most time: after the kills that matter most,
    // and now and then after the others.
    const bool run_tool = between || life % 8 == 0;
    read_board(dir.path());
    std::string output;
    if (run_tool) {
      run_mbtool("list " + area, &output);
      run_mbtool("check " + area, &output);
    }
    ASSERT_EQ(snapshot(dir.path()), before) << "a read changed the base after kill " << life;

    {
      // Committing to the disk has nothing to do with what is tested, and
      // its fsyncs would take most of the test's time.
      const bool commit = commit_after_write;
      commit_after_write = false;
      HudsonBase writer;
      writer.set_base_path(base_path(dir.path(), 1));
      ASSERT_EQ(writer.open_base(), 0) << "after kill " << life;
      const uint16_t stored_error = store(writer, life + 1);
      writer.close_base();
      commit_after_write = commit;
      ASSERT_EQ(stored_error, 0) << "after kill " << life;
    }
    std::map<std::string, std::string> found = read_board(dir.path());
    for (const std::string& subject : headers) {
      ASSERT_TRUE(found.count(subject)) << subject << " after kill " << life;
      EXPECT_EQ(found[subject], joined(text_of(std::atoi(subject.c_str() + 1))))
          << subject << " after kill " << life;
    }
    EXPECT_EQ(found.size(), headers.size() + 1) << "after kill " << life;
    int check = run_tool ? run_mbtool("check " + area, &output) : -1;
    if (check >= 0) {
      ASSERT_EQ(check, 0) << "after kill " << life << ":\n" << output;
    }
  }
  std::printf("%d kills, %d of them between the header and the index record\n", kills,
              between_records);
  // Otherwise the kills would not have tried what this test is about.
  EXPECT_GE(between_records, 1);
}

// Writers killed one after another, with no clean write between them (a
// server killed mid-post again and again), each holding the base lock:
// after every kill mbtool check
// passes, naming at most the interrupted write, and after the next whole
// write it finds nothing at all: every message is counted once.
TEST(HudsonKilledWriter, KillsInARowLeaveABaseCheckAccepts) {
  TempDir dir;
  const std::string area = "'H" + base_path(dir.path(), 1) + "'";
  std::string output;
  if (run_mbtool("check " + area, &output) < 0) GTEST_SKIP() << "mbtool is not built";
  open_board(dir.path(), 1)->close_base();
  std::mt19937 random(23);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  constexpr int kKills = 30;
  for (int life = 0; life < kKills; ++life) {
    int stored[2];
    ASSERT_EQ(pipe(stored), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(stored[0]);
      write_locked_until_killed(dir.path(), (life + 1) * 100000, stored[1]);
    }
    close(stored[1]);
    char ignored;
    ASSERT_EQ(read(stored[0], &ignored, 1), 1) << "the writer did not lock the base in life " << life;
    close(stored[0]);
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
    ASSERT_EQ(run_mbtool("check " + area, &output), 0) << "after kill " << life << ":\n" << output;
  }
  const std::vector<std::string> headers = stored_headers(dir.path());
  {
    HudsonBase writer;
    writer.set_base_path(base_path(dir.path(), 1));
    ASSERT_EQ(writer.open_base(), 0);
    ASSERT_EQ(store(writer, 1), 0);
    writer.close_base();
  }
  ASSERT_EQ(run_mbtool("check " + area, &output), 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
  std::map<std::string, std::string> found = read_board(dir.path());
  EXPECT_EQ(found.size(), headers.size() + 1);
  for (const std::string& subject : headers) {
    ASSERT_TRUE(found.count(subject)) << subject;
    EXPECT_EQ(found[subject], joined(text_of(std::atoi(subject.c_str() + 1)))) << subject;
  }
}

// A message deleted while the info record still lags the index, as a
// writer killed under the lock leaves it: the uncounted messages are
// counted before the deleted one is taken off, and check finds nothing.
TEST(HudsonKilledWriter, ADeleteCountsWhatAKilledWriterLeftUncounted) {
  TempDir dir;
  const std::string area = "'H" + base_path(dir.path(), 1) + "'";
  std::string output;
  if (run_mbtool("check " + area, &output) < 0) GTEST_SKIP() << "mbtool is not built";
  auto store_some = [&](int first, int last) {
    HudsonBase writer;
    writer.set_base_path(base_path(dir.path(), 1));
    ASSERT_EQ(writer.open_base(), 0);
    for (int seq = first; seq <= last; ++seq) ASSERT_EQ(store(writer, seq), 0);
    writer.close_base();
  };
  open_board(dir.path(), 1)->close_base();
  store_some(1, 3);
  const std::vector<uint8_t> info_before = whole_file(dir.file("msginfo.bbs"));
  store_some(4, 5);
  {
    // The info record as a writer killed before it gave up the lock left it.
    std::ofstream out(dir.file("msginfo.bbs"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(info_before.data()),
              static_cast<std::streamsize>(info_before.size()));
  }
  ASSERT_EQ(run_mbtool("check " + area, &output), 0) << output;
  {
    HudsonBase base;
    base.set_base_path(base_path(dir.path(), 1));
    ASSERT_EQ(base.open_base(), 0);
    bool deleted = false;
    for (base.seek_first(1); base.seek_found() && !deleted; base.seek_next()) {
      base.read_header();
      if (base.get_subject() == subject_of(5)) {
        base.delete_message();
        deleted = true;
      }
    }
    ASSERT_TRUE(deleted);
    EXPECT_EQ(base.count_messages(), 4);
    base.close_base();
  }
  ASSERT_EQ(run_mbtool("check " + area, &output), 0) << output;
  EXPECT_EQ(output.find("warning"), std::string::npos) << output;
}

}  // namespace
}  // namespace morvalen::hudson_test
