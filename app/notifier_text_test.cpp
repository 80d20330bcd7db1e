// SPDX-License-Identifier: MIT
#include "app/notifier_text.h"

#include <gtest/gtest.h>

namespace morvalen::notifier {
namespace {

// Pins down the text rules that configuration and message lines depend on, mostly as tables of
// input and expected result. The tables favour edge cases: control bytes, unpaired quotes, numbers
// out of range and bytes above 0x7F. The functions tested depend on their arguments alone, except
// the log_time_stamp overload that reads the clock.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(NotifierText, CleanLineDropsControlBytesThenOuterSpaces) {
  // Inputs holding a NUL need the explicit length, or the string would end at that byte. In the
  // fourth row two spaces survive the removal of control bytes, and a text of spaces alone gives
  // an empty result.
  const TextCase cases[] = {
      {"  hello world  ", "hello world"},
      {"AREA\tJOHN", "AREAJOHN"},  // a TAB disappears, it does not become a space
      {std::string("\x01MSGID: 1:2/3\r\n", 15), "MSGID: 1:2/3"},
      {std::string("\x01\x1f \x7f \t", 6), ""},
      {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},  // bytes above 0x7F stay
      {std::string(" a\0b ", 5), "ab"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(clean_line(c.input), c.expected) << c.input;
}

TEST(NotifierText, FirstWord) {
  // The unclosed quote runs to the end of the cleaned text, without the space that first_word
  // appends for its own search.
  const TextCase cases[] = {
      {"", ""},
      {"    ", ""},
      {"FROM: someone@example.org", "FROM:"},
      {"  \tMSGAREAID Fnetmail", "MSGAREAID"},
      {"\"John Doe\" rest", "John Doe"},
      {"\"\" rest", "\""},  // at least one character after the quote is taken
      {"\"unclosed words", "unclosed words"},
      {"From:someone@example.org", "From:someone@example.org"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(first_word(c.input), c.expected) << c.input;
}

TEST(NotifierText, WordOf) {
  struct WordCase {
    std::string line;
    uint8_t n;
    std::string expected;
  };
  // In a b"c d"e f the scan jumps from the opening quote to the closing one, so the space between
  // them is not counted and f is word 3. Word 2 does not begin with a quote, so it is cut at its
  // first space and gives b"c. In the first TAB row, word 2 starts on the second of two spaces; at
  // least one character is taken, so the word is " JOHN" and is then trimmed.
  const WordCase cases[] = {
      {"AREA \"John Doe\" john@example.org", 1, "AREA"},
      {"AREA \"John Doe\" john@example.org", 2, "John Doe"},
      {"AREA \"John Doe\" john@example.org", 3, "john@example.org"},
      {"AREA \"John Doe\" john@example.org", 4, ""},
      {"AREA    JOHN    john@example.org  ", 3, "john@example.org"},
      // Spaces are squeezed before the TAB goes, so spaces on both sides of
      // it make two separators: the word after them counts twice.
      {"AREA \t JOHN john@example.org", 2, "JOHN"},
      {"AREA \t JOHN john@example.org", 3, "JOHN"},
      {"AREA\tJOHN john@example.org", 2, "john@example.org"},  // the TAB joined two words
      {"single", 2, ""},
      {"one two", 0, ""},
      {"a b\"c d\"e f", 3, "f"},  // a quoted stretch inside a word keeps its space
      {"a b\"c d\"e f", 2, "b\"c"},
      {"From: \"Doe, John\" <john@example.org>", 3, "<john@example.org>"},
      {"x \"open quote and more", 2, "open quote and more"},
      {"x \"open quote and more", 3, ""},  // an unpaired quote runs to the end
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(word_of(c.line, c.n), c.expected) << c.line << " word " << int(c.n);
  }
}

TEST(NotifierText, PaddedNumber) {
  struct PadCase {
    int32_t number;
    uint8_t width;
    char fill;
    std::string expected;
  };
  // The fill goes in front of the whole text, sign included, so -5 at width 4 gives "00-5". Width
  // 30 is capped at 20, which leaves 19 stars before the 3.
  const PadCase cases[] = {
      {7, 4, '0', "0007"},   {12345, 4, '0', "12345"}, {0, 4, '0', "0000"},
      {42, 0, '0', "42"},    {-5, 4, '0', "00-5"},     {3, 30, '*', std::string(19, '*') + "3"},
      {9999, 4, '0', "9999"}, {15, 5, ' ', "   15"},
  };
  for (const PadCase& c : cases) {
    EXPECT_EQ(padded_number(c.number, c.width, c.fill), c.expected) << c.number << "/" << int(c.width);
  }
}

TEST(NotifierText, TextToLong) {
  struct NumberCase {
    std::string text;
    int32_t expected;
  };
  // Only spaces are removed, so the carriage return in "42\r" is left over and makes the result 0.
  // "- 3" becomes "-3" before it is parsed.
  const NumberCase cases[] = {
      {" 1 2 ", 12},  {"", 0},          {"abc", 0},          {"42\r", 0},
      {"-17", -17},   {"+5", 5},        {"- 3", -3},         {"12x", 0},
      {"99999999", 99999999},           {"2147483647", 2147483647},
      {"2147483648", 0}, {"++1", 0},    {"-", 0},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(text_to_long(c.text), c.expected) << c.text;
}

TEST(NotifierText, SmallConversions) {
  EXPECT_EQ(upcase_text("From: a\xe9z"), "FROM: A\xe9Z");
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // before the minus is applied.
  EXPECT_EQ(long_to_text(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(long_to_text(0), "0");
  EXPECT_EQ(two_digit_text(7), "07");
  EXPECT_EQ(two_digit_text(10), "10");
  EXPECT_EQ(two_digit_text(123), "123");
  EXPECT_EQ(strip_spaces(" a b  c "), "abc");
  EXPECT_EQ(squeeze_spaces("  a   b c  "), " a b c ");
}

TEST(NotifierText, LogTimeStamp) {
  struct StampCase {
    platform::LocalTime time;
    std::string expected;
  };
  const StampCase cases[] = {
      {{2026, 3, 5, 9, 7, 3}, "Mar 05 09:07:03"},
      {{1999, 12, 31, 23, 59, 59}, "Dec 31 23:59:59"},
      {{2000, 1, 1, 0, 0, 0}, "Jan 01 00:00:00"},
  };
  for (const StampCase& c : cases) EXPECT_EQ(log_time_stamp(c.time), c.expected);
  // The current time is unknown here, so only the length is checked: 3 for the month, 2 for the
  // day, 8 for the time and 2 spaces.
  EXPECT_EQ(log_time_stamp().size(), 15u);
}

TEST(NotifierText, VisibleTextEscapesControlBytes) {
  struct VisibleCase {
    std::string text;
    std::string shown;
  };
  // Literals such as "\x9b" "2J" are split because a hex escape would otherwise take the 2 as a
  // further digit. In \xc4\x85 the second byte lies in the C1 range, yet it stays because the pair
  // is recognised as one UTF-8 letter.
  const VisibleCase cases[] = {
      {"plain text", "plain text"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},               // ESC and BEL
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},  // other control bytes
      {"\x7f", "\\x7f"},
      {"\x9b" "2J \x80 \x9f", "\\x9b2J \\x80 \\x9f"},  // C1 bytes alone
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                // C1 encoded in UTF-8
      {"J\xc3\xbcrgen \xc4\x85", "J\xc3\xbcrgen \xc4\x85"},  // UTF-8 letters stay
      {"M\x81ller \xa0\xff", "M\\x81ller \xa0\xff"},     // DOS letters above 0x9F stay
      {"", ""},
  };
  for (const VisibleCase& c : cases) EXPECT_EQ(visible_text(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace morvalen::notifier
