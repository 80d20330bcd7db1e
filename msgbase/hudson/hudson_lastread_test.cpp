// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Checks last-read numbers, the scan for each board's highest number and the search by recipient
// against small bases whose right answers are worked out by hand. A last-read record takes 400
// bytes per user and two per board, so board b of user u lies at u * 400 + (b - 1) * 2. Most calls
// go through the opened base; the whole-record read and the scan are reached through hudson().
TEST(HudsonLastRead, GrowsTheFileForANewUser) {
  TempDir dir;
  // Room for users 0 and 1 only, so user 2 is the first for whom the file must grow.
  std::vector<uint8_t> two_users(800, 0);
  put_u16(two_users, 400 + 8, 33);  // user 1, board 5
  write_bytes(dir.file("LastRead.Bbs"), two_users);
  auto base = open_board(dir.path(), 5);
  EXPECT_EQ(base->get_last_read(1), 33);
  EXPECT_EQ(base->get_last_read(2), 0);
  EXPECT_EQ(base->get_last_read(-1), 0);

  base->set_last_read(2, 57);
  std::vector<uint8_t> bytes = read_bytes(dir.file("LastRead.Bbs"));
  ASSERT_EQ(bytes.size(), 1200u);
  std::vector<uint8_t> expected = two_users;
  expected.resize(1200, 0);
  // User 2's record starts at 800 and board 5 is 8 bytes in; comparing whole files shows that
  // nothing else changed.
  put_u16(expected, 800 + 8, 57);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(base->get_last_read(2), 57);
  EXPECT_FALSE(std::filesystem::exists(dir.file("lastread.bbs")));  // found in its own case

  std::array<uint16_t, 200> record{};
  base->hudson().read_last_read_record(2, record);
  EXPECT_EQ(record[4], 57);
  base->hudson().read_last_read_record(9, record);  // beyond the file: zeros
  EXPECT_EQ(record, (std::array<uint16_t, 200>{}));
}

TEST(HudsonLastRead, BoardTwoHundredAndAnotherDirectory) {
  TempDir dir, users;
  hudson::last_read_dir = users.path();
  auto base = open_board(dir.path(), 200);
  base->set_last_read(0, 0x1FFFF);  // the low 16 bits are kept
  // Cleared before the assertions, since a failed ASSERT leaves the test at once and the setting
  // would carry over into later tests.
  hudson::last_read_dir.clear();
  std::vector<uint8_t> bytes = read_bytes(users.file("lastread.bbs"));
  ASSERT_EQ(bytes.size(), 400u);
  // Board 200 has the last two bytes of the record: (200 - 1) * 2 = 398.
  EXPECT_EQ(u16_at(bytes, 398), 0xFFFF);
  EXPECT_FALSE(std::filesystem::exists(dir.file("lastread.bbs")));
}

TEST(HudsonScan, HighestLiveNumberOfEveryBoard) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 12, .board = 1});
  // The highest number on board 1, but deleted in the index, so 12 must win.
  files.add({.number = 20, .board = 1, .index_deleted = true});
  files.add({.number = 15, .board = 2});
  // Lower than 12 yet later in the index: taking the last record instead of the greatest would
  // give 9.
  files.add({.number = 9, .board = 1});
  files.add({.number = 30, .board = 0});    // no board
  files.add({.number = 31, .board = 250});  // no board
  // With the six above this makes 606 records, read as 250, 250 and 106; the expected 699 is in
  // the short last window.
  for (uint16_t n = 100; n < 700; ++n) files.add({.number = n, .board = 3});  // several windows
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  std::array<uint16_t, 200> highs{};
  base->hudson().scan_board_highs(highs);
  std::array<uint16_t, 200> expected{};
  expected[0] = 12;
  expected[1] = 15;
  expected[2] = 699;
  EXPECT_EQ(highs, expected);

  std::filesystem::remove(dir.file("msgidx.bbs"));
  // Filled with ones so that the zeros below prove the scan clears the array itself.
  highs.fill(1);
  base->hudson().scan_board_highs(highs);  // an index that cannot be opened
  EXPECT_EQ(highs, (std::array<uint16_t, 200>{}));
}

TEST(HudsonSearch, FindsUnreceivedMailToANameInEveryBoard) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .board = 1, .to = "JOHN DOE"});
  files.add({.number = 2, .board = 2, .to = "Someone Else"});
  files.add({.number = 3, .board = 7, .to = "John Doe"});
  files.add({.number = 4, .board = 1, .to = "John Doe", .msg_attr = 0x10});  // received
  files.add({.number = 5, .board = 3, .to = "* Received *"});
  files.add({.number = 6, .board = 3, .to = "John Doe "});  // stored with a trailing space
  files.add({.number = 7, .board = 4, .to = "Johnny"});
  files.add({.number = 8, .board = 4, .to = ""});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);

  std::vector<int32_t> found;
  // Blanks around the wanted name and letter case do not matter, and either name may match: 1 and
  // 3 by the first, 7 by the second. The stored name is not trimmed, so 6 stays out.
  base->search_to_first(" john doe ", "johnny");
  for (; base->search_to_found(); base->search_to_next()) {
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3, 7}));

  // An empty handle matches nothing, not the message stored without a name.
  found.clear();
  for (base->search_to_first("nobody", ""); base->search_to_found(); base->search_to_next()) {
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{}));
}

TEST(HudsonSearch, ReadsTheRecipientsInWindowsOfAHundred) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n = 1; n <= 250; ++n) {
    // The first and last record of each window: 1 and 100, 101 and 200, 201 and 250, the last
    // window being half full.
    bool wanted = n == 1 || n == 100 || n == 101 || n == 200 || n == 201 || n == 250;
    files.add({.number = n,
               .board = static_cast<uint8_t>(n % 5 + 1),
               .to = wanted ? "Reader" : "Other"});
  }
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  std::vector<int32_t> found;
  for (base->search_to_first("READER", ""); base->search_to_found(); base->search_to_next()) {
    found.push_back(base->get_stored_number());
    // Reading a header in mid-search must give the message found and not disturb the steps that
    // follow.
    base->read_header();
    EXPECT_EQ(base->get_to(), "Reader");
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 100, 101, 200, 201, 250}));
  EXPECT_FALSE(base->search_to_found());
}

}  // namespace
}  // namespace morvalen::hudson_test
