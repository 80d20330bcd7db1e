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
    const AddressLines lines = address_lines_in_text(c.text);
    EXPECT_EQ(lines.orig_point, c.orig);
    EXPECT_EQ(lines.dest_point, c.dest);
  }
}

// INTL dest orig, as netmail writers put it: the zones complete the
// header's 8 bits where its net and node are the header's.
TEST(HudsonPoints, TakesTheZonesFromTheIntlLine) {
  const AddressLines lines = address_lines_in_text("\x01INTL 1000:5020/1042 2:280/5555.7\rBody\r");
  ASSERT_TRUE(lines.intl_dest && lines.intl_orig);
  EXPECT_EQ(*lines.intl_dest, (NetAddress{1000, 5020, 1042, 0}));
  EXPECT_EQ(*lines.intl_orig, (NetAddress{2, 280, 5555, 0}));
  NetAddress orig{2, 280, 5555, 0}, dest{1000 & 0xFF, 5020, 1042, 0};
  complete_addresses(lines, &orig, &dest);
  EXPECT_EQ(dest.zone, 1000);
  EXPECT_EQ(orig.zone, 2);
  // Another node, or a zone whose low 8 bits are not the header's: the
  // header's zone stands.
  NetAddress other{2, 280, 1, 0}, wrong_zone{7, 5020, 1042, 0};
  complete_addresses(lines, &other, &wrong_zone);
  EXPECT_EQ(other.zone, 2);
  EXPECT_EQ(wrong_zone.zone, 7);
  for (const char* bad : {"\x01INTL 2:280/5555\r", "\x01INTL 2:280 3:1/2\r", "\x01INTL x:1/2 3:1/2\r"}) {
    EXPECT_FALSE(address_lines_in_text(bad).intl_dest) << bad;
  }
}

TEST(HudsonPoints, WritesOnlyWhatTheHeaderCannotHold) {
  EXPECT_EQ(address_lines_for({2, 280, 5555, 0}, {2, 5020, 1042, 0}, false),
            (std::vector<std::string>{}));
  EXPECT_EQ(address_lines_for({2, 280, 5555, 12}, {2, 5020, 1042, 3}, false),
            (std::vector<std::string>{"FMPT 12", "TOPT 3"}));
  EXPECT_EQ(address_lines_for({2, 280, 5555, 12}, {1000, 5020, 1042, 0}, true),
            (std::vector<std::string>{"INTL 1000:5020/1042 2:280/5555", "FMPT 12"}));
  // Zones the header holds need no line, netmail between zones included;
  // never an INTL line naming what is no address, nor in echomail.
  EXPECT_EQ(address_lines_for({2, 280, 5555, 0}, {1, 5020, 1042, 0}, true), (std::vector<std::string>{}));
  EXPECT_EQ(address_lines_for({2, 0, 0, 0}, {1000, 250, 1, 0}, true), (std::vector<std::string>{}));
  EXPECT_EQ(address_lines_for({2, 280, 5555, 0}, {1000, 5020, 1042, 0}, false),
            (std::vector<std::string>{}));
  EXPECT_TRUE(is_address_line("INTL 1:2/3 1:2/4"));
  EXPECT_TRUE(is_address_line("fmpt 3"));
  EXPECT_FALSE(is_address_line("FMPTX 3"));
  EXPECT_FALSE(is_address_line("MSGID: 2:250/1 1234"));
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
