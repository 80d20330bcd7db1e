// SPDX-License-Identifier: MIT
#include "msgbase/core/message_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "msgbase/core/date_time.h"

namespace morvalen {
namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string text;
  Lines apart;
  Lines control;
  std::string body;
  Lines trailer;
  bool body_is_view;  // the body is one stretch of the text, not a copy
};

class SplitText : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitText, TakesOutWholeControlAndTrailerLinesOnly) {
  const SplitCase& c = GetParam();
  TextParts parts;
  split_text(c.text, c.apart, &parts);
  EXPECT_EQ(parts.control_lines, c.control);
  EXPECT_EQ(std::string(parts.body), c.body);
  EXPECT_EQ(parts.trailer, c.trailer);
  const bool viewed = parts.body.empty() || (parts.body.data() >= c.text.data() &&
                                             parts.body.data() < c.text.data() + c.text.size());
  EXPECT_EQ(viewed, c.body_is_view);

  // A reader that splits one text after another into the same parts, taking
  // the lines kept apart: the same parts, nothing left of the text before.
  TextParts reused;
  Lines before = {"MSGID: earlier", "PID: earlier", "SEEN-BY: 1", "PATH: 1", "Via earlier"};
  split_text_taking_apart("\x01" "A: 1\r\x01" "B: 2\rBody\rx\r\x01" "C: 3\rSEEN-BY: 2\r", &before,
                          &reused);
  Lines apart = c.apart;
  split_text_taking_apart(c.text, &apart, &reused);
  EXPECT_EQ(reused.control_lines, c.control);
  EXPECT_EQ(std::string(reused.body), c.body);
  EXPECT_EQ(reused.trailer, c.trailer);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitText,
    ::testing::Values(
        SplitCase{"cr", "\x01MSGID: 2:250/1 1a\r\x01PID: X\rHello\rWorld\r", {},
                  {"MSGID: 2:250/1 1a", "PID: X"}, "Hello\rWorld\r", {}, true},
        // An LF-only text (as some *.MSG writers leave it) splits the same.
        SplitCase{"lf", "\x01MSGID: 2:250/1 1a\n\x01PID: X\nHello\n", {},
                  {"MSGID: 2:250/1 1a", "PID: X"}, "Hello\n", {}, true},
        SplitCase{"crlf", "\x01MSGID: a\r\nHello\r\n", {}, {"MSGID: a"}, "Hello\r\n", {}, true},
        SplitCase{"echomail",
                  "\x01MSGID: a\rText\r--- Ed\r * Origin: x (2:250/1)\rSEEN-BY: 250/1 2\r"
                  "SEEN-BY: 250/3\r\x01PATH: 250/1\r",
                  {}, {"MSGID: a"}, "Text\r--- Ed\r * Origin: x (2:250/1)\r",
                  {"SEEN-BY: 250/1 2", "SEEN-BY: 250/3", "PATH: 250/1"}, true},
        // Netmail's Via lines are trailer lines too.
        SplitCase{"via", "\x01INTL 2:250/2 2:250/1\rHi\r\x01Via 2:250/1 @20270104\r", {},
                  {"INTL 2:250/2 2:250/1"}, "Hi\r", {"Via 2:250/1 @20270104"}, true},
        // A SEEN-BY line in the middle of the body is body.
        SplitCase{"seen-by quoted", "SEEN-BY: 1\rreply\r", {}, {}, "SEEN-BY: 1\rreply\r", {},
                  true},
        // A control line between body lines: the body is copied without it.
        SplitCase{"inside", "Hello\r\x01" "FLAGS DIR\rWorld\r", {}, {"FLAGS DIR"},
                  "Hello\rWorld\r", {}, false},
        // Lines kept apart from the text come first; their trailer lines
        // go to the trailer, before the text's.
        SplitCase{"apart", "Body\r\x01PATH: 250/2\r", {"MSGID: b", "SEEN-BY: 250/1", "PID: P"},
                  {"MSGID: b", "PID: P"}, "Body\r", {"SEEN-BY: 250/1", "PATH: 250/2"}, true},
        SplitCase{"no line end", "\x01MSGID: a\rLast line", {}, {"MSGID: a"}, "Last line", {},
                  true},
        // Line ends of every kind before the trailer, found from the end.
        SplitCase{"crlf trailer", "Body\r\n\r\nSEEN-BY: 1\r\n\x01PATH: 2\r\n", {}, {}, "Body\r\n\r\n",
                  {"SEEN-BY: 1", "PATH: 2"}, true},
        SplitCase{"empty line before the trailer", "Text\n\rSEEN-BY: 1\r", {}, {}, "Text\n\r",
                  {"SEEN-BY: 1"}, true},
        SplitCase{"only control", "\x01MSGID: a\r", {}, {"MSGID: a"}, "", {}, true},
        SplitCase{"empty", "", {}, {}, "", {}, true}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ComposeText, PutsTheTrailerAfterTheBodyAndSplitsBackToTheSameParts) {
  const Lines control = {"MSGID: 2:250/1 1", "PID: T"};
  const Lines trailer = {"SEEN-BY: 250/1", "PATH: 250/1"};
  const std::string text = compose_text(control, "Body without end", trailer);
  EXPECT_EQ(text, "\x01MSGID: 2:250/1 1\r\x01PID: T\rBody without end\rSEEN-BY: 250/1\r\x01PATH: 250/1\r");
  TextParts parts;
  split_text(text, {}, &parts);
  EXPECT_EQ(parts.control_lines, control);
  EXPECT_EQ(std::string(parts.body), "Body without end\r");
  EXPECT_EQ(parts.trailer, trailer);
}

TEST(ControlLines, KeywordAndValue) {
  EXPECT_EQ(control_keyword("MSGID: 2:250/1 1a"), "MSGID");
  EXPECT_EQ(control_value("MSGID: 2:250/1 1a"), "2:250/1 1a");
  EXPECT_EQ(control_keyword("FLAGS DIR"), "FLAGS");
  EXPECT_EQ(control_value("FLAGS DIR"), "DIR");
  EXPECT_EQ(control_keyword("Via 2:250/1"), "Via");
  EXPECT_TRUE(is_trailer_line("Via 2:250/1"));
  EXPECT_FALSE(is_trailer_line("PATHFINDER: x"));
}

// The display line rule, with the cases the interface's get_line keeps.
std::vector<std::pair<std::string, bool>> lines_of(std::string_view text, size_t max,
                                                   DisplayLineReader::End end) {
  DisplayLineReader reader;
  reader.text = text;
  reader.end = end;
  std::vector<std::pair<std::string, bool>> lines;
  while (!reader.ended && lines.size() < 20) {
    std::string line = reader.next_line(max);
    lines.emplace_back(line, reader.wrapped);
  }
  return lines;
}

using Shown = std::vector<std::pair<std::string, bool>>;

TEST(DisplayLines, LinesEndAtCrAndTheTextAfterAnEmptyRead) {
  EXPECT_EQ(lines_of("ABC\rDEF\r", 78, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"ABC", false}, {"DEF", false}, {"", true}}));
  // Ended as soon as the last character is read: DEF comes with the end.
  EXPECT_EQ(lines_of("ABC\rDEF\r", 78, DisplayLineReader::End::kWithLastCharacter),
            (Shown{{"ABC", false}, {"DEF", false}}));
  // A last line without CR comes back with the end, still marked wrapped.
  EXPECT_EQ(lines_of("ABC\rDEF", 78, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"ABC", false}, {"DEF", true}}));
  // Ended only by the empty line after the last: also a last line without
  // CR, or one that fills the line at the end of the text, comes back with
  // the text not ended, and is not cut at its last space.
  EXPECT_EQ(lines_of("ABC\rDEF", 78, DisplayLineReader::End::kAfterEmptyLine),
            (Shown{{"ABC", false}, {"DEF", true}, {"", true}}));
  EXPECT_EQ(lines_of("ABC\rDEF\r", 78, DisplayLineReader::End::kAfterEmptyLine),
            (Shown{{"ABC", false}, {"DEF", false}, {"", true}}));
  EXPECT_EQ(lines_of("ab cd", 5, DisplayLineReader::End::kAfterEmptyLine),
            (Shown{{"ab cd", true}, {"", true}}));
  EXPECT_EQ(lines_of("A\r\n", 78, DisplayLineReader::End::kAfterEmptyLine),
            (Shown{{"A", false}, {"", true}}));
  // LF, 0x8D and NUL are dropped without splitting or joining lines.
  EXPECT_EQ(lines_of("A\nB\x8D" "C\r\nD\r", 78, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"ABC", false}, {"D", false}, {"", true}}));
}

TEST(DisplayLines, AFullLineBreaksAfterItsLastSpace) {
  // The first line ends with the space at which it broke; the next loses
  // exactly one leading space.
  EXPECT_EQ(lines_of("aaa bbb ccc\r", 9, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"aaa bbb ", true}, {"ccc", false}, {"", true}}));
  EXPECT_EQ(lines_of("aaa  bbb\r", 5, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"aaa  ", true}, {"bbb", false}, {"", true}}));
  // Without a space the line is cut at max and goes on with the next
  // character.
  EXPECT_EQ(lines_of("abcdefg\r", 3, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"abc", true}, {"def", true}, {"g", false}, {"", true}}));
  // A line of exactly max characters and a CR: cut after its last space,
  // the rest ends at the CR.
  EXPECT_EQ(lines_of("ab cd\r", 5, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{"ab ", true}, {"cd", false}, {"", true}}));
  // A text beginning with a space keeps it.
  EXPECT_EQ(lines_of(" x\r", 78, DisplayLineReader::End::kAfterEmptyRead),
            (Shown{{" x", false}, {"", true}}));
}

TEST(Calendar, TwoDigitYearsAndDays) {
  EXPECT_EQ(full_year(80), 1980);
  EXPECT_EQ(full_year(99), 1999);
  EXPECT_EQ(full_year(0), 2000);
  EXPECT_EQ(full_year(79), 2079);
  EXPECT_EQ(full_year(2027), 2027);
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  for (int64_t days : {-719468, -1, 0, 59, 11016, 20000, 2932896}) {
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    EXPECT_EQ(days_from_civil(y, m, d), days);
  }
  struct Offset {
    const char* value;
    std::optional<int> minutes;
  };
  for (const Offset& c : std::vector<Offset>{{"0100", 60}, {"-0500", -300}, {" +0530 ", 330}, {"-0000", 0},
                                             {"01000", std::nullopt}, {"0100x", std::nullopt},
                                             {"1500", std::nullopt}, {"0060", std::nullopt}, {"", std::nullopt}}) {
    EXPECT_EQ(tzutc_minutes(c.value), c.minutes) << '"' << c.value << '"';
  }
  EXPECT_EQ(weekday_name(1970, 1, 1), "Thu");
  EXPECT_EQ(weekday_name(1969, 12, 31), "Wed");  // before 1970 too
  EXPECT_EQ(weekday_name(2000, 2, 29), "Tue");
  EXPECT_EQ(weekday_name(2027, 1, 4), "Mon");
  const DateTime when{2027, 1, 4, 13, 21, 34};
  EXPECT_EQ(date_time_of_unix_seconds(unix_seconds_of(when)), when);
  EXPECT_EQ(unix_seconds_of(DateTime{1970, 1, 2, 0, 0, 1}), 86401);
}

TEST(Calendar, InterfaceTexts) {
  DateTime d;
  EXPECT_TRUE(parse_date_text("01-04-27", &d));
  EXPECT_TRUE(parse_time_text(" 9:05:07", &d));
  EXPECT_EQ(d, (DateTime{2027, 1, 4, 9, 5, 7}));
  EXPECT_TRUE(parse_time_text("23:59", &d));
  EXPECT_EQ(d.second, 0);
  EXPECT_FALSE(parse_date_text("1-4-27", &d));
  EXPECT_FALSE(parse_time_text("ab:cd", &d));
}

}  // namespace
}  // namespace morvalen
