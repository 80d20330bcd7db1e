// SPDX-License-Identifier: MIT
#include "tools/mbtool/message_record.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/memory_engine.h"

namespace morvalen::mbtool {
namespace {

// Checks the record helpers on literal texts, and read_record on a message held in a memory
// engine. The literals put marks, line ends and missing values where the rules differ, so each
// expectation pins down one rule of the splitting, the address completion or the header copy.
TEST(SplitTextTest, LinesEndAtCrAndLfAfterCrBelongsToNoLine) {
  // The length 22 is given because the text holds a NUL, at which a plain literal would end. It
  // has to change with the literal.
  std::vector<TextLine> lines = split_text(std::string("\x01MSGID: 1\rA\r\nB\nC\0\rlast", 22));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].is_control());
  EXPECT_EQ(lines[0].text, "\x01MSGID: 1");
  EXPECT_EQ(lines[1].text, "A");
  EXPECT_EQ(lines[2].text, "B\nC");  // a lone LF is a byte of the line
  EXPECT_EQ(lines[3].text, "last");
  EXPECT_TRUE(split_text("").empty());
  EXPECT_EQ(split_text("\r\r").size(), 2u);
}

TEST(ControlLineTest, KeywordAndValue) {
  EXPECT_EQ(control_keyword("\x01MSGID: 2:250/1 abc"), "MSGID");
  EXPECT_EQ(control_value("\x01MSGID: 2:250/1 abc"), "2:250/1 abc");
  EXPECT_EQ(control_keyword("\x01INTL 1:2/3 4:5/6"), "INTL");
  EXPECT_EQ(control_value("\x01INTL 1:2/3 4:5/6"), "1:2/3 4:5/6");
  // The literal is in two pieces because F is a hex digit and would otherwise be read as part of
  // the \x escape.
  EXPECT_EQ(control_keyword("\x01"
                            "FLAGS"),
            "FLAGS");
  EXPECT_EQ(control_value("\x01"
                          "FLAGS"),
            "");
}

TEST(NormaliseTimeTest, EveryFormatsTimeBecomesHhMm) {
  EXPECT_EQ(normalise_time(" 9:05"), "09:05");
  EXPECT_EQ(normalise_time("9:05"), "09:05");
  EXPECT_EQ(normalise_time("09:05:30"), "09:05");
  EXPECT_EQ(normalise_time("23:59"), "23:59");
}

TEST(CompleteAddressesTest, PointsAndZonesFromAddressLinesOnlyWhereMissing) {
  MessageRecord m;
  m.orig = {0, 250, 1, 0};
  m.dest = {2, 250, 7, 9};
  // INTL names the destination first, so the origin takes zone 4 from the second address and point
  // 5 from FMPT. The last FMPT has no 0x01 and is passed over.
  m.text =
      "\x01INTL 3:250/7 4:250/1\r\x01"
      "FMPT 5\r\x01TOPT 6\rFMPT 8\r";
  complete_addresses(m);
  EXPECT_EQ(m.orig, (NetAddress{4, 250, 1, 5}));
  EXPECT_EQ(m.dest, (NetAddress{2, 250, 7, 9}));  // what the header has stays
  MessageRecord bad;
  bad.text =
      "\x01"
      "FMPT x\r\x01TOPT 70000\r";
  complete_addresses(bad);
  // Neither a word nor 70000 is accepted as a point, and the field stays 0.
  EXPECT_EQ(bad.orig.point, 0);
  EXPECT_EQ(bad.dest.point, 0);
}

// The record is what the engine's cursor gives: the header, and the text
// as stored with its control lines derived once (those kept apart first).
TEST(ReadRecordTest, HeaderTextAndControlLinesFromOneRead) {
  auto store = std::make_shared<testing::MemoryStore>();
  testing::MemoryMessage& stored = store->messages[4];
  stored.header.key = 4;
  // Key and shown number differ on purpose, so that swapping them in read_record would fail the
  // checks below.
  stored.header.shown = 2;
  stored.header.from = "Eva";
  stored.header.written = {2027, 1, 4, 9, 7, 33};
  stored.header.cost = 12;
  stored.header.attributes = {Attribute::received};
  // PID follows a lone LF, which shows that a control line may begin after either line end.
  stored.text = "\x01MSGID: 1:2/3 abc\rHello\n\x01PID: x\rSEEN-BY: 1/2\r";
  FormatRules rules;
  rules.time_text = FormatRules::TimeText::kSpacedHourMinute;
  testing::MemoryEngine engine(store, rules);
  std::unique_ptr<Cursor> cursor = engine.cursor();
  // No message has key 1; the cursor comes to stand on the next one, key 4.
  cursor->seek(1);
  const MessageRecord record = read_record(*cursor, rules, true);
  EXPECT_EQ(record.number, 2);
  EXPECT_EQ(record.stored_number, 4);
  EXPECT_EQ(record.date, "01-04-27");
  EXPECT_EQ(record.time, " 9:07");
  EXPECT_EQ(record.cost, 12);
  EXPECT_TRUE(record.is("received"));
  EXPECT_FALSE(record.is("deleted"));
  EXPECT_EQ(record.text, stored.text);
  EXPECT_EQ(record.control_lines, (std::vector<std::string>{"MSGID: 1:2/3 abc", "PID: x"}));
  // Split by the rule every format shares: LF ends a line as CR does.
  const TextParts parts = record.parts();
  EXPECT_EQ(parts.control_lines, (std::vector<std::string>{"MSGID: 1:2/3 abc", "PID: x"}));
  // The body keeps its own LF although the control line after it is taken out, and SEEN-BY goes to
  // the trailer, not to the control lines.
  EXPECT_EQ(parts.body, "Hello\n");
  EXPECT_EQ(parts.trailer, std::vector<std::string>{"SEEN-BY: 1/2"});
}

}  // namespace
}  // namespace morvalen::mbtool
