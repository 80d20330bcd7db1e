// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/ezycom/ezycom_names.h"

#include <gtest/gtest.h>

#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen::ezycom {
namespace {

using testing::HeaderFields;
using testing::header_bytes;

// Pins the byte layout of the Ezycom records to literal values, so a wrong offset constant or byte
// order shows up as a failure. Header records are either built by the test support code and
// decoded through the accessors, or changed through the setters and checked in the raw image. File
// naming and last-read positions are checked with tables of area numbers around the points where
// the numbering changes.
TEST(EzycomRecords, NameCrcIsOfTheUpperCasedName) {
  EXPECT_EQ(name_crc("ABC"), 0x5C7CFCB7u);
  EXPECT_EQ(name_crc("abc"), 0x5C7CFCB7u);
  // With no bytes to process and no final inversion, the starting register comes back unchanged.
  EXPECT_EQ(name_crc(""), 0xFFFFFFFFu);
}

// The directories fit (area - 1) / 100 + 1, so area 100 is still in group 1 and 101 opens group 2.
// Areas 100 and 1000 share file names but lie in AREA1 and AREA10.
TEST(EzycomRecords, AreaFilesAndGroupDirectories) {
  const struct {
    uint16_t area;
    const char* group;
    const char* header;
    const char* text;
  } cases[] = {
      {1, "AREA1\\", "msgh001.bbs", "msgt001.bbs"},
      {7, "AREA1\\", "msgh007.bbs", "msgt007.bbs"},
      {100, "AREA1\\", "msgh100.bbs", "msgt100.bbs"},
      {101, "AREA2\\", "msgh101.bbs", "msgt101.bbs"},
      {150, "AREA2\\", "msgh150.bbs", "msgt150.bbs"},
      {999, "AREA10\\", "msgh999.bbs", "msgt999.bbs"},
      {1000, "AREA10\\", "msgh100.bbs", "msgt100.bbs"},  // other programs' name; no collision
      // Four digits from 1001 on: 1001 to 1009 must not share one pair of files.
      {1001, "AREA11\\", "msgh1001.bbs", "msgt1001.bbs"},
      {1024, "AREA11\\", "msgh1024.bbs", "msgt1024.bbs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(group_directory("C:\\EZY\\", c.area), std::string("C:\\EZY\\") + c.group) << c.area;
    EXPECT_EQ(header_file_name(c.area, Version::k102), c.header);
    EXPECT_EQ(text_file_name(c.area, Version::k102), c.text);
  }
}

TEST(EzycomRecords, LastReadWordOfAnArea) {
  // Word w of a user's record is at byte 2 w; every 16 areas skip one word.
  const struct {
    uint16_t area;
    int32_t word;
  } cases[] = {{1, 1}, {3, 3}, {16, 16}, {17, 18}, {32, 33}, {33, 35}, {1024, 1087}};
  // Area 17 has index 16, so its word is 16 + 1 + 1 = 18, at byte 36. Area 1024 gives 1023 + 63 +
  // 1 = 1087, at byte 2174, the last word of a 2176-byte user record.
  for (const auto& c : cases) EXPECT_EQ(last_read_word_offset(c.area), 2 * c.word) << c.area;
}

TEST(EzycomRecords, FastRecordBytes) {
  // The message number has a nonzero upper half, 0x0007, which must not appear in the record.
  auto record = encode_fast_record(0x5C7CFCB7u, 0x0203, 0x00070006);
  const std::array<uint8_t, 8> expected = {0xB7, 0xFC, 0x7C, 0x5C, 0x03, 0x02, 0x06, 0x00};
  EXPECT_EQ(record, expected);
}

TEST(EzycomRecords, HeaderFieldsDecodeFromTheirOffsets) {
  HeaderFields f;
  f.prev_reply = 0x1234;
  f.next_reply = 0xFEDC;
  f.text_start = 0x01020304;
  f.text_length = 13;
  f.dest[0] = 2; f.dest[1] = 280; f.dest[2] = 5555; f.dest[3] = 7;
  f.orig[0] = 1; f.orig[1] = 2; f.orig[2] = 3; f.orig[3] = 4;
  f.cost = 0xBEEF;
  f.msg_attr = 0x5A;
  f.net_attr = 0xA5;
  f.post = 0x202548E0;
  // Differs from the post date so that an accessor reading the wrong one of the two is noticed.
  f.second = 0x11111111;
  f.to = "Sysop";
  f.from = "Joe User";
  f.subject = "Re: Hello";
  EzycomHeader header;
  auto bytes = header_bytes(f);
  // Both sides are 186 bytes long, so the copy replaces the whole image and does not run past it.
  std::copy(bytes.begin(), bytes.end(), header.image().begin());

  EXPECT_EQ(header.prev_reply(), 0x1234);
  EXPECT_EQ(header.next_reply(), 0xFEDC);
  EXPECT_EQ(header.text_start(), 0x01020304);
  EXPECT_EQ(header.text_length(), 13);
  EXPECT_EQ(header.dest_address(), (NetAddress{2, 280, 5555, 7}));
  EXPECT_EQ(header.orig_address(), (NetAddress{1, 2, 3, 4}));
  EXPECT_EQ(header.cost(), 0xBEEF);
  EXPECT_EQ(header.post_date_time(), 0x202548E0u);
  EXPECT_EQ(header.second_date_time(), 0x11111111u);
  EXPECT_EQ(header.who_to(), "Sysop");
  EXPECT_EQ(header.who_from(), "Joe User");
  EXPECT_EQ(header.subject(), "Re: Hello");
  // 0x5A has bit 0x02 set and 0x01 clear; 0xA5 has 0x80 set and 0x40 clear.
  EXPECT_TRUE(header.msg_flag(0x02));
  EXPECT_FALSE(header.msg_flag(0x01));
  EXPECT_TRUE(header.net_flag(0x80));
  EXPECT_FALSE(header.net_flag(0x40));
}

TEST(EzycomRecords, TextFieldsAreCutAndDamagedLengthsStayInTheirField) {
  EzycomHeader header;
  header.set_who_to(std::string(50, 'T'));
  header.set_subject(std::string(100, 'S'));
  EXPECT_EQ(header.image()[41], 35);
  EXPECT_EQ(header.image()[113], 72);
  EXPECT_EQ(header.image()[77], 0);  // the sender field next to it is untouched
  EXPECT_EQ(header.who_to(), std::string(35, 'T'));
  EXPECT_EQ(header.subject(), std::string(72, 'S'));

  header.image()[41] = 200;  // a length byte that runs into the next field
  EXPECT_EQ(header.who_to().size(), 35u);
  header.image()[113] = 255;  // and one that would run past the record
  EXPECT_EQ(header.subject().size(), 72u);
}

TEST(EzycomRecords, SettingABitKeepsTheBitsNotInterpreted) {
  EzycomHeader header;
  // 0x84 is made of the two bits 0x80 and 0x04, which have no named constant and must survive both
  // setting and clearing 0x01.
  header.image()[30] = 0x84;
  header.image()[31] = 0x40;
  header.set_msg_flag(0x01, true);
  header.set_net_flag(0x02, true);
  header.set_msg_flag(0x01, false);
  EXPECT_EQ(header.image()[30], 0x84);
  EXPECT_EQ(header.image()[31], 0x42);
}

}  // namespace
}  // namespace morvalen::ezycom
