// SPDX-License-Identifier: MIT
// The counts of "msginfo.bbs" after a delete killed at each of its steps:
// the mark "msginfo.chg" is made, the header marked deleted, the recipient
// record, then the index record, then the info record written, and the
// mark removed. Each state is written by hand; until the next writer no
// program sees fewer messages than are stored and check passes, and the
// next writer of any kind (a write, a delete, a rewrite, a pack) leaves
// counts check agrees with.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
using testing::write_bytes;

// Messages 1 to 4 on board 1, 5 on board 2; the delete of message 2
// (record 1) is the one killed.
HandMadeBase five_messages() {
  HandMadeBase base;
  for (uint16_t n = 1; n <= 5; ++n) {
    base.add({.number = n, .board = static_cast<uint8_t>(n == 5 ? 2 : 1),
              .to = "Reader " + std::to_string(n), .text = "text " + std::to_string(n) + "\r"});
  }
  return base;
}

enum class KilledAfter { kMark, kHeader, kRecipient, kIndex, kInfo };

struct KilledDelete {
  const char* what;
  KilledAfter step;
};

const KilledDelete kKilledDeletes[] = {
    {"the mark", KilledAfter::kMark},
    {"the header", KilledAfter::kHeader},
    {"the recipient record", KilledAfter::kRecipient},
    {"the index record", KilledAfter::kIndex},
    {"the info record", KilledAfter::kInfo},
};

// The base as the delete of message 2 left it when killed after `step`.
void write_killed_delete(const std::string& dir, KilledAfter step) {
  HandMadeBase base = five_messages();
  if (step >= KilledAfter::kHeader) base.header[187 + 24] |= kAttrDeleted;
  if (step >= KilledAfter::kRecipient) {
    std::fill(base.to_index.begin() + 36, base.to_index.begin() + 72, 0);
    put_prefixed(base.to_index, 36, "* Deleted *");
  }
  if (step >= KilledAfter::kIndex) put_u16(base.index, 3, 0xFFFF);
  if (step >= KilledAfter::kInfo) {
    put_u16(base.info, 4, 4);  // total
    put_u16(base.info, 6, 3);  // board 1
  }
  base.write(dir);
  write_bytes(dir + "/msginfo.chg", {});
}

std::vector<std::string> problems_of(const std::string& dir) {
  Findings findings;
  survey_base(base_path(dir, 1))->check(findings);
  return findings.problems();
}

std::vector<std::string> warnings_of(const std::string& dir) {
  Findings findings;
  survey_base(base_path(dir, 1))->check(findings);
  return findings.warnings();
}

// The messages of boards 1 and 2 a walk shows that are not marked deleted.
int live_messages(const std::string& dir) {
  int live = 0;
  for (int board : {1, 2}) {
    auto base = open_board(dir, board);
    for (base->seek_first(1); base->seek_found(); base->seek_next()) {
      base->read_header();
      if (!base->is_deleted()) ++live;
    }
  }
  return live;
}

struct NextWriter {
  const char* what;
  std::function<void(const std::string& dir)> run;
};

// Makes the message numbered `number` of board 1 current, header read.
void seek_number(HudsonBase& base, int32_t number) {
  base.seek_first(number);
  ASSERT_TRUE(base.seek_found());
  base.read_header();
  ASSERT_EQ(base.get_stored_number(), number);
}

const NextWriter kNextWriters[] = {
    {"a write",
     [](const std::string& dir) {
       auto base = open_board(dir, 1);
       base->start_new_message();
       base->set_to("Reader 6");
       base->put_string("text 6\r");
       ASSERT_EQ(base->write_message(), 0);
     }},
    {"a delete",
     [](const std::string& dir) {
       auto base = open_board(dir, 1);
       seek_number(*base, 4);
       base->delete_message();
       ASSERT_EQ(base->last_error(), 0);
     }},
    {"a rewrite",
     [](const std::string& dir) {
       auto base = open_board(dir, 1);
       seek_number(*base, 3);
       base->set_received(true);
       base->rewrite_header();
       ASSERT_EQ(base->last_error(), 0);
     }},
    {"a pack",
     [](const std::string& dir) {
       PackReport report;
       ASSERT_TRUE(pack_base(base_path(dir, 1), PackOptions{}, &report)) << report.failure;
     }},
};

TEST(HudsonCounts, AKilledDeleteShowsNoMessageTooFewAndTheNextWriterCountsAgain) {
  for (const KilledDelete& killed : kKilledDeletes) {
    for (const NextWriter& writer : kNextWriters) {
      SCOPED_TRACE(std::string("killed after ") + killed.what + ", then " + writer.what);
      TempDir dir;
      write_killed_delete(dir.path(), killed.step);
      const int stored = live_messages(dir.path());
      EXPECT_GE(open_board(dir.path(), 1)->count_messages(), stored);
      EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();

      writer.run(dir.path());
      EXPECT_TRUE(problems_of(dir.path()).empty()) << problems_of(dir.path()).front();
      EXPECT_TRUE(warnings_of(dir.path()).empty()) << warnings_of(dir.path()).front();
      EXPECT_EQ(open_board(dir.path(), 1)->count_messages(), live_messages(dir.path()));
      EXPECT_FALSE(std::filesystem::exists(dir.file("msginfo.chg")));
      if (killed.step >= KilledAfter::kHeader && std::string(writer.what) != "a pack") {
        // The rest of the delete is done: no seek finds message 2 now.
        const std::vector<uint8_t> index = read_bytes(dir.file("msgidx.bbs"));
        EXPECT_EQ(u16_at(index, 3), 0xFFFF);
        EXPECT_EQ(prefixed_at(read_bytes(dir.file("msgtoidx.bbs")), 36), "* Deleted *");
      }
    }
  }
}

// The mark is looked for as this system spells it, in the base directory
// as it is spelled on disk: an area identifier naming the directory in
// other letters finds it all the same.
TEST(HudsonCounts, TheMarkIsFoundInADirectoryNamedInOtherLetters) {
  TempDir dir;
  const std::string base = dir.path() + "/Hud";
  std::filesystem::create_directory(base);
  write_killed_delete(base, KilledAfter::kHeader);
  auto writer = open_board(dir.path() + "/hUD", 1);
  writer->start_new_message();
  writer->put_string("text 6\r");
  ASSERT_EQ(writer->write_message(), 0);
  EXPECT_FALSE(std::filesystem::exists(base + "/msginfo.chg"));
  EXPECT_TRUE(problems_of(base).empty()) << problems_of(base).front();
  EXPECT_EQ(u16_at(read_bytes(base + "/msginfo.bbs"), 4), 5);  // four of the five, and the new one
}

// Counts that do not add up (the boards' counts against the total) are
// counted again by the next writer even without a mark; counts that add
// up but are wrong can only be told by reading every message, which the
// next pack does.
TEST(HudsonCounts, CountsThatDoNotAddUpAreCountedAgainByTheNextWriter) {
  for (size_t offset : {size_t{4}, size_t{6}, size_t{8}}) {
    TempDir dir;
    HandMadeBase base = five_messages();
    put_u16(base.info, offset, static_cast<uint16_t>(u16_at(base.info, offset) + 2));
    base.write(dir.path());
    ASSERT_FALSE(problems_of(dir.path()).empty()) << offset;
    kNextWriters[2].run(dir.path());  // a rewrite
    EXPECT_TRUE(problems_of(dir.path()).empty()) << offset << ": " << problems_of(dir.path()).front();
  }
}

// The mark lives only while the lock is held: a delete that finished
// leaves none, and a mark another program cannot see the change behind is
// never left by a clean run.
TEST(HudsonCounts, AWholeDeleteLeavesNoMark) {
  TempDir dir;
  five_messages().write(dir.path());
  auto base = open_board(dir.path(), 1);
  seek_number(*base, 2);
  base->delete_message();
  EXPECT_EQ(base->last_error(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("msginfo.chg")));
  // Several deletes under one lock: the counts and the mark go together.
  ASSERT_TRUE(base->lock_base());
  seek_number(*base, 3);
  base->delete_message();
  EXPECT_TRUE(std::filesystem::exists(dir.file("msginfo.chg")));
  seek_number(*base, 4);
  base->delete_message();
  EXPECT_EQ(u16_at(read_bytes(dir.file("msginfo.bbs")), 4), 4);  // not yet written
  ASSERT_TRUE(base->unlock_base());
  EXPECT_FALSE(std::filesystem::exists(dir.file("msginfo.chg")));
  EXPECT_EQ(u16_at(read_bytes(dir.file("msginfo.bbs")), 4), 2);
  EXPECT_EQ(u16_at(read_bytes(dir.file("msginfo.bbs")), 6), 1);
  EXPECT_TRUE(problems_of(dir.path()).empty());
}

}  // namespace
}  // namespace morvalen::hudson_test
