// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_points.h"

#include <gtest/gtest.h>

#include <string>

#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::TempDir;

TEST(HudsonPoints, TakesThePointsFromTheControlLines) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t orig, dest;
  } cases[] = {
      {"none", "Hello\r", 0, 0},
      {"both, as written", "\x01TOPT 3\r\x01" "FMPT 12\rBody\r", 12, 3},
      {"after the body, no final CR", "Body\r\x01" "FMPT 7", 7, 0},
      {"letter case and LF", "\n\x01" "fmpt 5\r\n\x01Topt 6\r\n", 5, 6},
      {"soft CR inside the line", "\x01" "FMPT \x8D" "9\r", 9, 0},
      {"a tab and words after the value", "\x01TOPT\t4 extra\r", 0, 4},
      {"not a control line", "FMPT 5\r TOPT 6\r", 0, 0},
      {"not a number", "\x01" "FMPT x5\r\x01TOPT -1\r", 0, 0},
      {"more than 16 bits", "\x01" "FMPT 65536\r\x01TOPT 65535\r", 0, 65535},
      {"another keyword", "\x01" "FMPTX 5\r\x01" "FMPT\r", 0, 0},
      {"the last line wins", "\x01" "FMPT 1\r\x01" "FMPT 2\r", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MessagePoints points = points_in_text(c.text);
    EXPECT_EQ(points.orig, c.orig);
    EXPECT_EQ(points.dest, c.dest);
  }
}

// A message from 2:250/1.5 to 2:251/3.7 as another Hudson writer stores
// it: the header carries zone, net and node; the points are FMPT and TOPT
// lines of the text, here with the TOPT line in the message's second block.
TEST(HudsonPoints, ReadBackFromAHandMadeBase) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .blocks = {"\x01" "FMPT 5\rfirst block\r", "\x01TOPT 7\rtext\r"}});
  files.add({.number = 2, .text = "no points\r"});
  put_u16(files.header, 12, 251);  // dest_net
  put_u16(files.header, 14, 3);    // dest_node
  put_u16(files.header, 16, 250);  // orig_net
  put_u16(files.header, 18, 1);    // orig_node
  files.header.at(20) = 2;         // dest_zone
  files.header.at(21) = 2;         // orig_zone
  files.write(dir.path());

  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  NetAddress orig, dest;
  base->get_orig_address(orig);
  base->get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{2, 250, 1, 5}));
  EXPECT_EQ(dest, (NetAddress{2, 251, 3, 7}));
  // Asking for the addresses does not move the text being read.
  base->start_text();
  EXPECT_EQ(base->get_char(), 0x01);
  base->get_orig_address(orig);
  EXPECT_EQ(base->get_char(), 'F');

  base->seek_next();
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  base->get_orig_address(orig);
  base->get_dest_address(dest);
  EXPECT_EQ(orig.point, 0);
  EXPECT_EQ(dest.point, 0);
}

// What we write from and to a point reads back with its points, also in
// another process (nothing of it is kept in memory only).
TEST(HudsonPoints, PostedPointsReadBack) {
  TempDir dir;
  {
    auto base = open_board(dir.path(), 1);
    base->start_new_message();
    base->set_dest_address({2, 251, 3, 7});
    base->set_orig_address({2, 250, 1, 5});
    base->put_line("Body");
    ASSERT_EQ(base->write_message(), 0);
    ASSERT_EQ(base->close_base(), 0);
  }
  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  NetAddress orig, dest;
  base->get_orig_address(orig);
  base->get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{2, 250, 1, 5}));
  EXPECT_EQ(dest, (NetAddress{2, 251, 3, 7}));
}

}  // namespace
}  // namespace morvalen::hudson_test
