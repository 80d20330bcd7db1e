// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvalen::jam {
namespace {

// The hash starts at 0xFFFFFFFF and is left without the final inversion of the usual CRC-32, so
// "abc" gives 0xCADBBE3D, the complement of the common 0x352441C2. With no bytes to fold in, the
// empty name keeps the start value.
TEST(JamNameCrc, IsTheUninvertedCrcOfTheLowerCasedName) {
  EXPECT_EQ(lower_name_crc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(lower_name_crc("ABC"), 0xCADBBE3Du);
  EXPECT_EQ(lower_name_crc("aBc"), 0xCADBBE3Du);
  EXPECT_EQ(lower_name_crc(""), 0xFFFFFFFFu);
  // Only A to Z are folded: an accented capital keeps its own hash.
  EXPECT_NE(lower_name_crc("\x8E"), lower_name_crc("\x84"));
}

TEST(JamDates, UnixSecondsBecomeCalendarDates) {
  struct Case {
    uint32_t seconds;
    DateTime date;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {86399, {1970, 1, 1, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {946684740, {1999, 12, 31, 23, 59, 0}},
      {946684800, {2000, 1, 1, 0, 0, 0}},
      // Past 2038: a two-digit year 79 is stored as 2079.
      {3471206400u, {2079, 12, 31, 0, 0, 0}},
  };
  // Both directions are checked against the same row, so an error made alike in both conversions
  // still shows against the literal numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(unix_to_datetime(c.seconds), c.date) << c.seconds;
    EXPECT_EQ(datetime_to_unix(c.date), c.seconds) << c.seconds;
  }
}

TEST(JamDates, DayNumbersRoundTripOverTheCalendar) {
  EXPECT_EQ(julian_day(1970, 1, 1), kUnixEpochDay);
  EXPECT_EQ(julian_day(2000, 3, 1) - julian_day(2000, 2, 28), 2);  // a leap year
  EXPECT_EQ(julian_day(1900, 3, 1) - julian_day(1900, 2, 28), 1);  // not one
  // The step of 97 days takes about 516 samples that drift across months and month ends. The range
  // runs past February 2106, where unsigned 32-bit seconds end.
  for (int32_t day = julian_day(1970, 1, 1); day < julian_day(2107, 1, 1); day += 97) {
    int32_t y = 0, m = 0, d = 0;
    julian_day_to_date(day, &y, &m, &d);
    EXPECT_EQ(julian_day(y, m, d), day);
  }
}

TEST(JamDates, PackedDosTimesConvert) {
  const PackedDateTime packed = pack_date_time({1999, 12, 31, 23, 59, 0});
  EXPECT_EQ(packed_to_unix(packed), 946684740u);
}

TEST(JamRecords, IndexAndLastReadRecordsAreLittleEndian) {
  // Low byte first: 3D BE DB CA reads as 0xCADBBE3D and 00 04 00 00 as 1024, which is where the
  // first message header follows the base header.
  const std::vector<uint8_t> index_bytes = {0x3D, 0xBE, 0xDB, 0xCA, 0x00, 0x04, 0x00, 0x00};
  JamIndexRecord index = decode_index_record(index_bytes.data());
  EXPECT_EQ(index.to_crc, 0xCADBBE3Du);
  EXPECT_EQ(index.hdr_offset, 1024u);
  std::vector<uint8_t> encoded(8);
  encode_index_record(index, encoded.data());
  EXPECT_EQ(encoded, index_bytes);

  // Four 32-bit fields in a row; user_id is the second of them, and 0x78 is 120.
  const std::vector<uint8_t> last_read_bytes = {0, 0, 0, 0, 7, 0, 0, 0,
                                                100, 0, 0, 0, 0x78, 0, 0, 0};
  JamLastReadRecord last_read = decode_last_read_record(last_read_bytes.data());
  EXPECT_EQ(last_read.user_id, 7);
  EXPECT_EQ(last_read.last_read, 100);
  EXPECT_EQ(last_read.high_read, 120);
  std::vector<uint8_t> encoded_last_read(16);
  encode_last_read_record(last_read, encoded_last_read.data());
  EXPECT_EQ(encoded_last_read, last_read_bytes);
}

}  // namespace
}  // namespace morvalen::jam
