// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "msgbase/core/crc32.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/net_address.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

// Checks the small conversions between values and texts: addresses, dates, numbers, words,
// padding, paths and fixed-size fields, and the CRC-32 register. Larger sets of inputs sit in
// tables whose loops print the input that failed. The expected values also fix what happens to
// malformed or oversized input, so a change there is a change of behaviour for callers.
TEST(NetAddressText, PointOnlyWhenNotZero) {
  EXPECT_EQ(address_to_text({2, 250, 1, 0}), "2:250/1");
  EXPECT_EQ(address_to_text({2, 250, 1, 5}), "2:250/1.5");
  EXPECT_EQ(address_to_text({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
}

TEST(ParseAddress, PartialFormsTakeTheDefault) {
  const NetAddress fallback{2, 250, 0, 9};  // the default's point is never used
  // Keeping the low 16 bits, by example: 123456789 - 1883 * 65536 = 52501, and 1234567890 - 18838
  // * 65536 = 722. A point that is not a number becomes 0 and the parse still succeeds, while a
  // zone, net or node that is not a number makes it fail.
  struct Case {
    const char* text;
    NetAddress expected;
    bool ok;
  } cases[] = {
      {"1:2/3.4", {1, 2, 3, 4}, true},
      {"251/7", {2, 251, 7, 0}, true},
      {"7", {2, 250, 7, 0}, true},
      {".3", {2, 250, 0, 3}, true},
      {"2:99", {2, 250, 99, 0}, true},
      {"", {2, 250, 0, 0}, true},
      {"x:1/2", {0, 1, 2, 0}, false},
      {"2 : 250 / 1 . 5", {2, 250, 1, 5}, true},
      {"2:250/1.x", {2, 250, 1, 0}, true},
      {"2:250/x", {2, 250, 0, 0}, false},
      {"$10:-1/3", {16, 65535, 3, 0}, true},  // hexadecimal; low 16 bits kept
      {"$a:1/$B", {10, 1, 11, 0}, true},      // hexadecimal letters in either case
      {"2:250/1", {2, 250, 1, 0}, true},
      {"65537:2/3.65536", {1, 2, 3, 0}, true},  // low 16 bits of every part
      {"2:250/12345678901", {2, 250, 0, 0}, false},  // past the 32-bit range
      {"2:250/1.", {2, 250, 1, 0}, true},
      {"2:250/", {2, 250, 0, 0}, true},
      {"2:/3", {2, 0, 3, 0}, false},          // an empty piece is not a number
      {"123456789:1/2", {52501, 1, 2, 0}, true},  // nine digits, read in one pass
      {"1234567890:1/2", {722, 1, 2, 0}, true},   // ten, read the general way
      {"1:2/3.4.5", {1, 2, 3, 0}, true},
      {"1:2/3 ", {1, 2, 3, 0}, true},
  };
  for (const Case& c : cases) {
    NetAddress parsed;
    EXPECT_EQ(parse_address(c.text, fallback, &parsed), c.ok) << c.text;
    // Compared after a failed parse too: x:1/2 returns false, yet the parts that could be read are
    // stored and the bad one is 0.
    EXPECT_EQ(parsed, c.expected) << c.text << " gave " << address_to_text(parsed);
  }
}

TEST(PackedDates, TextsOfPackedValues) {
  PackedDateTime packed = pack_date_time({1996, 1, 5, 9, 5, 9});
  EXPECT_EQ(packed, (((1996u - 1980) << 9 | 1 << 5 | 5) << 16) | (9u << 11 | 5 << 5 | 4));
  EXPECT_EQ(packed_date_text(packed), "01-05-96");
  EXPECT_EQ(packed_time_text(packed), "09:05:08");  // two-second resolution
  // Zero unpacks to month 0 and day 0 of 1980, which is no date but still has a text.
  EXPECT_EQ(packed_date_text(0), "00-00-80");
  EXPECT_EQ(packed_time_text(0), "00:00:00");
  // Year 2079 is 99 past 1980 and fits the seven bits; the second is even, so nothing is lost.
  EXPECT_EQ(unpack_date_time(pack_date_time({2079, 12, 31, 23, 59, 58})),
            (DateTime{2079, 12, 31, 23, 59, 58}));
  DateTime now = unpack_date_time(now_packed());
  EXPECT_GE(now.year, 2020);
}

TEST(FormatDate, TemplatesFromTheCodes) {
  const DateTime date{1996, 1, 5, 9, 7, 3};
  // "DD.MM.YY at HH:" is exactly 15 characters, so the codes II and SS are cut off before they are
  // looked for.
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"MM-DD-YY", "01-05-96"},
      {"HH:II", " 9:07"},
      {"DD NNN YY  ", "05 Jan 96  "},
      {"YYYY-MM-DD", "1996-01-05"},
      {"hh:ii:ss", " 9:07:03"},  // codes are found in any case
      {"DD.MM.YY at HH:II:SS", "05.01.96 at  9:"},  // cut to 15 characters
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date(date, c.pattern), c.expected) << c.pattern;
  // Values too long for their place keep their first digits.
  EXPECT_EQ(format_date({12345, 123, 45, 0, 0, 0}, "YYYY MM DD HH"), "1234 12 45  0");
  EXPECT_EQ(format_date({2007, 1, 1, 0, 0, 0}, "YY"), "07");
  // The two texts JAM dates its headers with, written without a template,
  // are the template's to the last character, out-of-range values included.
  for (const DateTime& d : {date, DateTime{2000, 12, 31, 23, 59, 59}, DateTime{2106, 2, 7, 6, 28, 15},
                            DateTime{12345, 123, 45, 0, 100, 0}, DateTime{9, 0, 0, 65535, 7, 0}}) {
    // Values of 100 and up take a separate path here: month 123 gives 12, while year 12345 is
    // first reduced to 45.
    EXPECT_EQ(month_day_year_text(d), format_date(d, "MM-DD-YY")) << d.year;
    EXPECT_EQ(hour_minute_text(d), format_date(d, "HH:II")) << d.hour;
  }
  EXPECT_EQ(month_name(0), "???");
  EXPECT_EQ(month_name(13), "???");
  EXPECT_EQ(month_name(12), "Dec");
}

TEST(TextNumbers, DecimalHexAndGarbage) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {" 42 ", 42}, {"4x2", 0},      {"", 0},           {"-7", -7},           {"+8", 8},
      {"$1F", 31},  {"$", 0},        {"-", 0},          {"2147483647", 2147483647},
      {"2147483648", 0}, {"-2147483648", INT32_MIN},    {"-2147483649", 0},
  };
  // Text that is no number, or lies outside 32 bits, gives 0 and cannot be told from a real 0.
  for (const Case& c : cases) EXPECT_EQ(text_to_number(c.text), c.value) << c.text;
  EXPECT_EQ(number_to_text(-12), "-12");
  EXPECT_EQ(number_to_text(0), "0");
}

TEST(TextWords, SeparatorsAndSemicolons) {
  // Words count from 1. A semicolon begins a new word even with no separator before it, and stays
  // part of that word.
  EXPECT_EQ(nth_word("a b;c", 3), ";c");
  EXPECT_EQ(nth_word("a b;c", 4), "");
  EXPECT_EQ(nth_word("AREA x ;comment", 3), ";comment");
  EXPECT_EQ(nth_word("\t one\t two ", 2), "two");
  EXPECT_EQ(nth_word("", 1), "");
}

TEST(TextFill, PadTrimCase) {
  // Text that is too long loses its end, not its start, even when the padding goes on the left.
  EXPECT_EQ(pad_left("123", '0', 2), "12");
  EXPECT_EQ(pad_left("7", '0', 2), "07");
  EXPECT_EQ(pad_right("ab", '.', 4), "ab..");
  EXPECT_EQ(pad_right("abcdef", '.', 4), "abcd");
  // Only ASCII letters change case; 0xE4 stays, since its meaning depends on the charset.
  EXPECT_EQ(upper_text("Sysop \xE4z"), "SYSOP \xE4Z");
  EXPECT_EQ(lower_char('Q'), 'q');
  EXPECT_EQ(lower_char('\xC4'), '\xC4');
  EXPECT_EQ(trim("  x y  ", ' '), "x y");
  EXPECT_EQ(trim_leading("00120", '0'), "120");
  EXPECT_EQ(trim_trailing("00120", '0'), "0012");
  EXPECT_EQ(trim("    ", ' '), "");
}

TEST(TextPaths, BackslashIsAddedOnce) {
  std::string path = "C:\\MAIL";
  add_backslash(path);
  EXPECT_EQ(path, "C:\\MAIL\\");
  add_backslash(path);
  EXPECT_EQ(path, "C:\\MAIL\\");
  EXPECT_EQ(with_backslash("/var/spool/fido/"), "/var/spool/fido/");
  // An empty path stays empty; a lone backslash would mean the root directory.
  EXPECT_EQ(with_backslash(""), "");
}

TEST(FixedFields, NulTerminatedWithinTheSize) {
  uint8_t field[36];
  std::fill(std::begin(field), std::end(field), 'Z');
  std::string forty(40, 'n');
  text_to_fixed(forty, sizeof field, field);
  EXPECT_EQ(fixed_to_text(field, sizeof field), std::string(35, 'n'));
  EXPECT_EQ(field[35], 0);

  std::fill(std::begin(field), std::end(field), 'Z');
  text_to_fixed("Bob", sizeof field, field);
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(field[4], 'Z');  // the rest is left as it was
  EXPECT_EQ(fixed_to_text(field, sizeof field), "Bob");

  // With no NUL in the field, reading has to stop at the given size.
  const uint8_t full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(fixed_to_text(full, 4), "abcd");
}

TEST(Crc32, StandardTableNotInverted) {
  EXPECT_EQ(crc32_of("abc"), 0xCADBBE3Du);  // ~0x352441C2, the CRC-32 of "abc"
  EXPECT_EQ(crc32_of(""), 0xFFFFFFFFu);
  // Feeding in pieces works because the register is not inverted at the end.
  EXPECT_EQ(crc32_update(crc32_of("ab"), "c"), crc32_of("abc"));
}

}  // namespace
}  // namespace morvalen
