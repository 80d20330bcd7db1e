// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvalen::msgdir {
namespace {

TEST(MsgDirHeaderDate, RecognisesTheKnownForms) {
  struct Case {
    std::string field;
    DateTime when;
  } cases[] = {
      {"01 Jan 96  12:34:56", {1996, 1, 1, 12, 34, 56}},  // FTS-0001, with seconds
      {"05 Jan 96 09:07", {1996, 1, 5, 9, 7, 0}},         // without seconds
      {"Mon  1 Jan 96 12:34", {1996, 1, 1, 12, 34, 0}},   // week day first
      {"15-06-1996 08:00", {1996, 6, 15, 8, 0, 0}},       // numeric
      {" 3 Feb 97  07:05:09", {1997, 2, 3, 7, 5, 9}},     // space-filled day
      {"24 dec 99  23:59:00", {1999, 12, 24, 23, 59, 0}},  // month in small letters
      {"24 Xyz 99  23:59:00", {1999, 0, 24, 23, 59, 0}},   // unknown month
      {"24 Nov 03  23:59:00 and more", {2003, 11, 24, 23, 59, 0}},  // only 20 count
      {"24 Nov 03  23:59", {2003, 11, 24, 23, 59, 0}},  // the seconds cut off
      {"24 Nov 79  23:59:00", {2079, 11, 24, 23, 59, 0}},  // the two-digit window
      {"24 Nov 80  23:59:00", {1980, 11, 24, 23, 59, 0}},
  };
  for (const Case& c : cases) {
    DateTime when{1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(parse_header_date(c.field, &when)) << c.field;
    EXPECT_EQ(when, c.when) << c.field;
  }
}

TEST(MsgDirHeaderDate, LeavesOtherFormsAlone) {
  for (const char* field : {"1 Jan 96  12:34:56", "1996-06-15 08:00", "Monday"}) {
    DateTime when{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(parse_header_date(field, &when)) << field;
    EXPECT_EQ(when, (DateTime{1, 2, 3, 4, 5, 6}));
  }
}

TEST(MsgDirHeaderDate, WritesDayMonthNameYearAndTime) {
  auto field_of = [](const DateTime& when) {
    uint8_t field[kDateTimeLength];
    std::fill_n(field, kDateTimeLength, 0xAA);
    put_header_date(when, field);
    return std::string(reinterpret_cast<const char*>(field), kDateTimeLength);
  };
  EXPECT_EQ(field_of({1996, 6, 15, 8, 0, 0}), std::string("15 Jun 96  08:00:00\0", 20));
  EXPECT_EQ(field_of({2026, 13, 1, 23, 59, 30}), std::string("01 ??? 26  23:59:30\0", 20));
  EXPECT_EQ(field_of({}), std::string(20, '\0'));  // no date: an empty field
}

// DOS readers of *.MSG take each stamp as the date word and then the time
// word, both little-endian: CF 20 00 40 is 06-15-96 08:00:00, and the bytes
// 20 CF 40 00 would be read as 06-00-2083 08:06:00.
TEST(MsgDirHeaderDate, StampsAreTheDateWordThenTheTimeWord) {
  const struct {
    PackedDateTime value;
    uint8_t bytes[4];
  } cases[] = {
      {0x20CF4000u, {0xCF, 0x20, 0x00, 0x40}},  // 06-15-96 08:00:00
      {0x5D98A86Fu, {0x98, 0x5D, 0x6F, 0xA8}},  // 12-24-26 21:03:30
      {0x00210000u, {0x21, 0x00, 0x00, 0x00}},  // 01-01-80 00:00:00
  };
  for (const auto& c : cases) {
    uint8_t bytes[4] = {};
    encode_dos_stamp(bytes, c.value);
    // Vectors compare by content, and a failure prints all four bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4))
        << std::hex << c.value;
    // Decodes the bytes written out in the table, not those just encoded, so matching mistakes in
    // the two functions cannot cancel out.
    EXPECT_EQ(decode_dos_stamp(c.bytes), c.value);
  }
  const DateTime worked = unpack_date_time(decode_dos_stamp(cases[0].bytes));
  EXPECT_EQ(worked.year, 1996);
  EXPECT_EQ(worked.month, 6);
  EXPECT_EQ(worked.day, 15);
  EXPECT_EQ(worked.hour, 8);
  EXPECT_EQ(worked.minute, 0);
}

TEST(MsgDirFileNames, OnlyNumbersOneTo65535AreMessages) {
  // The names test both ends of the range and the numbers just outside it. 4294967298 is 2^32 + 2:
  // a parser that wrapped at 32 bits would take it for message 2.
  struct Case {
    const char* name;
    bool is_message;
    int32_t number;
  } cases[] = {
      {"1.MSG", true, 1},      {"12.msg", true, 12},     {"65535.Msg", true, 65535},
      {"0.MSG", false, 0},     {"65536.MSG", false, 0},  {"-3.MSG", false, 0},
      {"notes.MSG", false, 0}, {"4294967298.MSG", false, 0},
  };
  for (const Case& c : cases) {
    int32_t number = 0;
    EXPECT_EQ(number_from_file_name(c.name, &number), c.is_message) << c.name;
    // The number is compared only for accepted names; the 0 in the other rows is just a filler.
    if (c.is_message) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
  EXPECT_EQ(message_file_name(12), "12.msg");
}

ControlValues values_of(uint16_t dest_zone, uint16_t orig_zone, uint16_t dest_point, uint16_t orig_point) {
  ControlValues values;
  values.dest_zone = dest_zone;
  values.orig_zone = orig_zone;
  values.dest_point = dest_point;
  values.orig_point = orig_point;
  return values;
}

TEST(MsgDirControlLines, TakeZonesAndPoints) {
  struct Case {
    const char* line;
    ControlValues expected;
  } cases[] = {
      {"INTL 2:250/3 1:100/7", values_of(2, 1, 9, 9)},
      {"intl 2:250/3.4 1:100/7", values_of(2, 1, 9, 9)},
      {"INTL 250/3 1:100/7", values_of(0, 1, 9, 9)},  // a word without a zone gives 0
      {"INTL x:250/3 1:100/7", values_of(0, 1, 9, 9)},
      {"TOPT 4", values_of(9, 9, 4, 9)},
      {"FMPT 12", values_of(9, 9, 9, 12)},
      {"topt x", values_of(9, 9, 9, 9)},  // not a number: left alone
      {"MSGID: 2:250/3 1234abcd", values_of(9, 9, 9, 9)},
  };
  for (const Case& c : cases) {
    ControlValues values = values_of(9, 9, 9, 9);
    parse_intl_line(c.line, &values);
    parse_point_line(c.line, &values);
    EXPECT_EQ(values.dest_zone, c.expected.dest_zone) << c.line;
    EXPECT_EQ(values.orig_zone, c.expected.orig_zone) << c.line;
    EXPECT_EQ(values.dest_point, c.expected.dest_point) << c.line;
    EXPECT_EQ(values.orig_point, c.expected.orig_point) << c.line;
  }
}

// Echomail has no INTL line: its zone is the one its MSGID names, when the
// MSGID is the origin's (its net and node); else the default zone.
TEST(MsgDirControlLines, WithoutIntlTheMsgidOfTheOriginGivesTheZone) {
  struct Case {
    std::string text;
    uint16_t orig_zone, dest_zone;
  } cases[] = {
      {"\x01MSGID: 2:250/1 1a2b\rBody\r", 2, 2},
      {"\x01MSGID: 2:250/1.4@fidonet 1a2b\rBody\r", 2, 2},           // point and domain
      {"\x01MSGID: 3:250/1 1a2b\r\x01MSGID: 2:250/1 ff\r", 3, 3},  // the first one
      {"\x01MSGID: 2:999/9 1a2b\rBody\r", 1, 1},                      // someone else's
      {"\x01MSGID: 250/1 1a2b\rBody\r", 1, 1},                        // no zone
      {"\x01MSGID: <abc@example.org> 1a2b\rBody\r", 1, 1},            // not an address
      {"\x01INTL 5:1/1 4:250/1\r\x01MSGID: 2:250/1 1a2b\r", 4, 5},   // INTL wins
      {"Body\r", 1, 1},
  };
  for (const Case& c : cases) {
    ControlValues values;
    scan_control_lines(c.text, &values);
    uint16_t orig_zone = 0, dest_zone = 0;
    zones_of_message(values, 250, 1, 1, &orig_zone, &dest_zone);
    EXPECT_EQ(orig_zone, c.orig_zone) << c.text;
    EXPECT_EQ(dest_zone, c.dest_zone) << c.text;
  }
}

}  // namespace
}  // namespace morvalen::msgdir
