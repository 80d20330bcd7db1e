// Four writers store 250 letters each into one base at the same time while
// a fifth process runs the notifier's read-and-delete walk over it, pass
// after pass. Afterwards every letter was stored once under a number of its
// own, every text is whole, and every letter the walk accepted was accepted
// exactly once and is gone from the base, while the others are still there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr int kWriters = 4;
constexpr int kLettersPerWriter = 250;

// What the walk reports for every letter it accepted.
struct Accepted {
  int32_t number;
  int writer;
  int seq;
  int32_t intact;  // 1 when header and text were whole
};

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
  }
  close_area(area);
  _exit(0);
}

// One pass of the notifier's walk: every letter to the recipient that is
// not received yet is read line by line, marked received, rewritten and
// deleted. Returns false when the base did not open.
bool walk_once(const AreaFormat& format, const std::string& directory, int report_fd) {
  AreaHandle area;
  if (!open_area(format.area_id(directory), area)) return false;
  MessageBase& base = *area;
  base.seek_first(1);
  for (int guard = 0; guard < 100000 && base.seek_found(); ++guard) {
    base.read_header();
    Accepted accepted{base.get_stored_number(), 0, 0, 0};
    if (base.get_to() == kRecipient && !base.is_received() && !base.is_deleted() &&
        parse_letter_subject(base.get_subject(), &accepted.writer, &accepted.seq)) {
      accepted.intact = letter_intact(base, accepted.writer, accepted.seq) ? 1 : 0;
      base.set_received(true);
      base.rewrite_header();
      base.delete_message();
      if (write(report_fd, &accepted, sizeof accepted) != sizeof accepted) _exit(5);
    }
    base.seek_next();
  }
  close_area(area);
  return true;
}

// Walks until `done_fd` is closed by the parent, then once more.
[[noreturn]] void walk_until_done(const AreaFormat& format, const std::string& directory,
                                  int done_fd, int report_fd) {
  for (;;) {
    char ignored;
    bool writers_done = read(done_fd, &ignored, 1) == 0;  // non-blocking: EOF once closed
    if (!walk_once(format, directory, report_fd)) _exit(3);
    if (writers_done) _exit(0);
  }
}

class ManyWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(ManyWriters, FourWritersAndTheNotifierWalkShareOneBase) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  ASSERT_EQ(create_empty_base(format, dir.path()), 0);

  int done[2], report[2];
  ASSERT_EQ(pipe2(done, O_NONBLOCK), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t walker = fork();
  ASSERT_GE(walker, 0);
  if (walker == 0) {
    close(done[1]);
    close(report[0]);
    walk_until_done(format, dir.path(), done[0], report[1]);
  }
  close(done[0]);
  close(report[1]);
  std::vector<pid_t> writers;
  for (int writer = 1; writer <= kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_letters(format, dir.path(), writer);
    writers.push_back(child);
  }
  for (pid_t child : writers) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  close(done[1]);
  // The reports are read while the walker still runs, so a full pipe never
  // stops it.
  std::vector<Accepted> accepted;
  Accepted entry;
  while (read(report[0], &entry, sizeof entry) == sizeof entry) accepted.push_back(entry);
  close(report[0]);
  int status = 0;
  waitpid(walker, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the walk failed";

  std::map<std::pair<int, int>, int> accepted_count;
  std::set<int32_t> numbers;
  for (const Accepted& a : accepted) {
    EXPECT_EQ(a.intact, 1) << letter_subject(a.writer, a.seq) << " was read damaged";
    std::pair<int, int> key{a.writer, a.seq};
    EXPECT_EQ(++accepted_count[key], 1)
        << letter_subject(a.writer, a.seq) << " was accepted twice";
    EXPECT_TRUE(numbers.insert(a.number).second) << "number " << a.number << " given twice";
  }
  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(format, dir.path(), &found));
  std::map<std::pair<int, int>, int> remaining_count;
  for (const FoundLetter& letter : found) {
    std::pair<int, int> key{letter.writer, letter.seq};
    if (letter.deleted || letter.received) {
      EXPECT_EQ(accepted_count.count(key), 1u)
          << letter_subject(letter.writer, letter.seq) << " is marked but was never accepted";
      continue;
    }
    EXPECT_TRUE(letter.intact) << letter_subject(letter.writer, letter.seq);
    EXPECT_EQ(accepted_count.count(key), 0u)
        << letter_subject(letter.writer, letter.seq) << " was accepted but is still there";
    EXPECT_EQ(++remaining_count[key], 1) << letter_subject(letter.writer, letter.seq) << " twice";
    EXPECT_TRUE(numbers.insert(letter.number).second)
        << "number " << letter.number << " given twice";
  }
  for (int writer = 1; writer <= kWriters; ++writer) {
    for (int seq = 0; seq < kLettersPerWriter; ++seq) {
      std::pair<int, int> key{writer, seq};
      EXPECT_EQ(accepted_count.count(key) + remaining_count.count(key), 1u)
          << letter_subject(writer, seq) << " is lost";
    }
  }
  std::printf("%s: %d letters stored by %d writers, %zu accepted by the walk, %zu left\n",
              format.name, kWriters * kLettersPerWriter, kWriters, accepted.size(),
              remaining_count.size());
}

INSTANTIATE_TEST_SUITE_P(LockingFormats, ManyWriters,
                         ::testing::Values("jam", "squish", "hudson", "ezycom"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
