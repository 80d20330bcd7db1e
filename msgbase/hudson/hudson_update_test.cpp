// SPDX-License-Identifier: MIT
// Updating a message another writer or a pack changed since it was read:
// the update finds its message again under the base lock, or changes
// nothing and says so (last_error), and never writes over another
// message or makes a deleted one live again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_pack.h"
#include "msgbase/hudson/hudson_test_support.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Messages 1 to 5 on board 1, each with a text of its own.
void write_five(const std::string& dir) {
  HandMadeBase base;
  for (uint16_t n = 1; n <= 5; ++n) {
    base.add({.number = n, .to = "Reader " + std::to_string(n),
              .text = "text of " + std::to_string(n) + std::string(n * 100u, 'x') + "\r"});
  }
  base.write(dir);
}

void seek_number(HudsonBase& base, int32_t number) {
  base.seek_first(number);
  ASSERT_TRUE(base.seek_found());
  base.read_header();
  ASSERT_EQ(base.get_stored_number(), number);
}

std::vector<std::string> problems_of(const std::string& dir) {
  Findings findings;
  survey_base(base_path(dir, 1))->check(findings);
  return findings.problems();
}

// Number, recipient, received and the first line of every live message.
struct Seen {
  int32_t number;
  std::string to;
  bool received;
  std::string first_line;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(const std::string& dir) {
  std::vector<Seen> seen;
  auto base = open_board(dir, 1);
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    std::vector<std::string> lines = all_lines(*base, 255);
    seen.push_back({base->get_stored_number(), base->get_to(), base->is_received(),
                    lines.empty() ? "" : lines.front()});
  }
  return seen;
}

bool pack(const std::string& dir, bool renumber) {
  PackOptions options;
  options.renumber = renumber;
  PackReport report;
  bool ok = pack_base(base_path(dir, 1), options, &report);
  EXPECT_TRUE(ok) << report.failure;
  return ok;
}

// Two notifiers read the same message; the second marks it received after
// the first deleted it. Its older header must not make the message live
// again: then its own delete would count it off a second time.
TEST(HudsonUpdate, AMessageDeletedSinceItWasReadIsNotWrittenBackLive) {
  TempDir dir;
  write_five(dir.path());
  auto first = open_board(dir.path(), 1);
  auto second = open_board(dir.path(), 1);
  seek_number(*first, 2);
  seek_number(*second, 2);
  first->delete_message();
  ASSERT_EQ(first->last_error(), 0);
  const std::vector<uint8_t> headers = read_bytes(dir.file("msghdr.bbs"));

  second->set_received(true);
  second->rewrite_header();
  EXPECT_EQ(second->last_error(), kErrorMessageGone);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), headers);  // nothing written
  EXPECT_EQ(u16_at(read_bytes(dir.file("msgidx.bbs")), 3), 0xFFFF);
  second->delete_message();  // deleted already: nothing to count off
  EXPECT_EQ(second->last_error(), kErrorMessageGone);
  EXPECT_EQ(second->count_messages(), 4);
  EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();
}

// A pack that renumbers gives a message's old number to another one: an
// update by number alone would mark or delete that other message.
TEST(HudsonUpdate, AfterAPackThatRenumberedAnUpdateTouchesNoOtherMessage) {
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "rewrite");
    TempDir dir;
    write_five(dir.path());
    {
      auto cleaner = open_board(dir.path(), 1);
      for (int32_t number : {1, 2}) {
        seek_number(*cleaner, number);
        cleaner->delete_message();
      }
    }
    auto reader = open_board(dir.path(), 1);
    seek_number(*reader, 3);
    ASSERT_TRUE(pack(dir.path(), true));  // 3, 4, 5 become 1, 2, 3
    const std::vector<Seen> packed = walk(dir.path());
    ASSERT_EQ(packed.size(), 3u);
    ASSERT_EQ(packed[2].to, "Reader 5");  // number 3 now

    if (deleting) {
      reader->delete_message();
    } else {
      reader->set_received(true);
      reader->rewrite_header();
    }
    EXPECT_EQ(reader->last_error(), kErrorMessageGone);
    EXPECT_EQ(walk(dir.path()), packed);
    EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();
  }
}

// A pack that keeps the numbers moves the records and the texts: a reader
// opened before it finds its message again, by number, and the text stays
// the message's own.
TEST(HudsonUpdate, AfterAPackAnUpdateFindsItsMessageAgain) {
  TempDir dir;
  write_five(dir.path());
  auto reader = open_board(dir.path(), 1);
  seek_number(*reader, 4);
  {
    auto cleaner = open_board(dir.path(), 1);
    for (int32_t number : {1, 3}) {
      seek_number(*cleaner, number);
      cleaner->delete_message();
    }
  }
  std::vector<Seen> expected = walk(dir.path());
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_TRUE(pack(dir.path(), false));
  reader->set_received(true);
  reader->rewrite_header();
  EXPECT_EQ(reader->last_error(), 0);
  expected[1].received = true;
  EXPECT_EQ(walk(dir.path()), expected);
  reader->delete_message();
  EXPECT_EQ(reader->last_error(), 0);
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(walk(dir.path()), expected);
  EXPECT_EQ(reader->count_messages(), 2);
  EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();
}

// A caller that makes a record current by its location and updates it
// without reading its header again updates the message the record holds.
TEST(HudsonUpdate, AnUpdateOfALocationNotReadIsForTheMessageThere) {
  TempDir dir;
  write_five(dir.path());
  auto base = open_board(dir.path(), 1);
  seek_number(*base, 3);
  const int32_t third = base->get_location();
  seek_number(*base, 1);
  base->set_location(third);
  base->delete_message();
  EXPECT_EQ(base->last_error(), 0);
  std::vector<int32_t> numbers;
  for (const Seen& seen : walk(dir.path())) numbers.push_back(seen.number);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 4, 5}));
}

// A rewrite made while a pack holds the base lock, between its first read
// and its switch to the packed files, waits for the pack and then lands in
// the packed files; written into the old ones it would be lost with them.
TEST(HudsonUpdate, ARewriteDuringAPackWaitsAndLandsInThePackedFiles) {
  TempDir dir;
  write_five(dir.path());
  {
    auto cleaner = open_board(dir.path(), 1);
    seek_number(*cleaner, 1);
    cleaner->delete_message();
  }
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    HudsonBase base;
    base.set_base_path(base_path(dir.path(), 1));
    if (base.open_base() != 0) _exit(3);
    base.seek_first(3);
    base.read_header();
    if (base.get_stored_number() != 3) _exit(4);
    char ignored;
    if (write(ready[1], "r", 1) != 1 || read(go[0], &ignored, 1) != 1) _exit(5);
    base.set_received(true);
    base.rewrite_header();
    _exit(base.last_error() == 0 ? 0 : 6);
  }
  close(ready[1]);
  close(go[0]);
  char ignored;
  ASSERT_EQ(read(ready[0], &ignored, 1), 1);  // the header was read before the pack
  const std::vector<Seen> before = walk(dir.path());
  PackOptions options;
  options.progress = [&](int64_t done, int64_t total) {
    if (done != total) return;
    // The packer holds the lock and has read the base: the rewrite starts
    // now, and the pack goes on after a while in any case.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    usleep(100 * 1000);
  };
  PackReport report;
  ASSERT_TRUE(pack_base(base_path(dir.path(), 1), options, &report)) << report.failure;
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<Seen> expected = before;
  ASSERT_EQ(expected.size(), 4u);
  ASSERT_EQ(expected[1].number, 3);
  expected[1].received = true;
  EXPECT_EQ(walk(dir.path()), expected) << "the rewrite was lost with the old files";
  EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();
}

}  // namespace
}  // namespace morvalen::hudson_test
