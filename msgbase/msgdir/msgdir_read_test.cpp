// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

// Exercises reading, searching, rewriting and deleting through MsgDirBase against real files in a
// temporary directory. Most tests write message files byte by byte with the hand-made message
// helpers, so what the class reads is checked against bytes it did not produce itself. A test then
// positions with seek_first, loads with read_header and asks the getters, because the getters
// speak of the loaded message and not of the position. Tests that rewrite read the file back and
// compare all of its bytes. The fixture's directory and base are shared by the helpers, so a file
// stored under a used name replaces the earlier one.
class MsgDirReadTest : public ::testing::Test {
 protected:
  MsgDirReadTest() { base_.set_base_path(dir_.path()); }

  void store(const std::string& name, const HandMadeMessage& message) {
    write_bytes(dir_.file(name), message_bytes(message));
  }
  // Leaves every header field at the helper's default. Calling it again with the same number
  // replaces the file, which the table-driven tests rely on.
  void store_text(int number, const std::string& text) {
    HandMadeMessage message;
    message.text = text;
    store(std::to_string(number) + ".MSG", message);
  }
  // A message file of a header and an empty text.
  void touch(const std::string& name) { store(name, HandMadeMessage{}); }

  // Loads message `number` and returns its lines as get_line (max) gives
  // them, up to and including the first with end_of_text true.
  struct Line {
    std::string text;
    bool end_of_text;
    // Set when the line ended without a CR. The last line counts too: "DEF" at the end of
    // "ABC\rDEF" is reported as wrapped.
    bool wrapped;
  };
  std::vector<Line> lines_of(int number, uint16_t max = 78) {
    base_.seek_first(number);
    base_.read_header();
    base_.start_text();
    std::vector<Line> lines;
    // The bound turns a reader that never reports the end into a failed expectation instead of a
    // hang. A text of more than 1000 lines would be cut here.
    for (int guard = 0; guard < 1000; ++guard) {
      std::string text = base_.get_line(max);
      // Both flags describe the latest get_line call, so they are taken before the next one.
      lines.push_back({text, base_.end_of_text(), base_.line_was_wrapped()});
      if (base_.end_of_text()) break;
    }
    return lines;
  }

  // Starting at 1 reaches the lowest message, since no message number is below 1. The walk stops
  // at the first step that finds nothing.
  std::vector<int32_t> numbers_ascending() {
    std::vector<int32_t> numbers;
    for (base_.seek_first(1); base_.seek_found(); base_.seek_next()) {
      numbers.push_back(base_.get_stored_number());
    }
    return numbers;
  }

  // Declared before base_, so it is destroyed after it: the directory outlives the object that
  // works in it.
  TempDir dir_;
  MsgDirBase base_;
};

TEST_F(MsgDirReadTest, ReadsEveryHeaderField) {
  HandMadeMessage m;
  m.from = "Anna Sender";
  m.to = "Bert Recipient";
  m.subject = "About the meeting";
  m.date_time = "05 Jan 96  09:07:00";
  // Nodes and nets all differ, so a getter that mixed up origin and destination would show.
  m.dest_node = 3;
  m.orig_node = 5;
  // Two different bytes, so a wrong byte order would read as 0x3412.
  m.cost = 0x1234;
  m.orig_net = 250;
  m.dest_net = 251;
  m.reply_to = 0xFFFE;
  m.next_reply = 7;
  m.text = "Hello\r";
  store("4.MSG", m);

  base_.seek_first(1);
  // There is no message 1: seek_first takes the first number at or above the one asked for.
  ASSERT_EQ(base_.get_stored_number(), 4);
  base_.read_header();
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_EQ(base_.get_from(), "Anna Sender");
  EXPECT_EQ(base_.get_to(), "Bert Recipient");
  EXPECT_EQ(base_.get_subject(), "About the meeting");
  // The getter gives month, day, year, while the field in the file has the day first.
  EXPECT_EQ(base_.get_date(), "01-05-96");
  EXPECT_EQ(base_.get_time(), "09:07");
  EXPECT_EQ(base_.get_cost(), 0x1234);
  EXPECT_EQ(base_.get_reply_to(), 0xFFFE);  // unsigned
  EXPECT_EQ(base_.get_next_reply(), 7);
  EXPECT_EQ(base_.get_message_number(), 4);
  NetAddress orig, dest;
  base_.get_orig_address(orig);
  base_.get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{1, 250, 5, 0}));  // no INTL line: the default zone
  EXPECT_EQ(dest, (NetAddress{1, 251, 3, 0}));
  // No bit of the attribute word stands for this one: attributes_of_word sets it for every
  // message.
  EXPECT_TRUE(base_.is_echoed());
  EXPECT_FALSE(base_.is_deleted());
  EXPECT_EQ(base_.get_sub_area(), 0);
}

// The arrival stamp at offset 180: DOS date word 0x20CF (06-15-96), time
// word 0x4000 (08:00:00); a message without one has no arrival date.
TEST_F(MsgDirReadTest, ArrivalStampWhereTheWriterLeftOne) {
  HandMadeMessage stamped;
  std::vector<uint8_t> bytes = message_bytes(stamped);
  // Seven bits of years since 1980, four of month and five of day: 16, 6 and 15. The date word
  // comes first and the time word follows it, as decode_dos_stamp reads them.
  msgdir::testing::put_u16(bytes, 180, 0x20CF);
  msgdir::testing::put_u16(bytes, 182, 0x4000);
  write_bytes(dir_.file("1.MSG"), bytes);
  store("2.MSG", HandMadeMessage{});

  DateTime when;
  base_.seek_first(1);
  base_.read_header();
  ASSERT_TRUE(base_.get_arrived(&when));
  EXPECT_EQ(when, (DateTime{1996, 6, 15, 8, 0, 0}));
  base_.seek_first(2);
  base_.read_header();
  EXPECT_FALSE(base_.get_arrived(&when));
}

TEST_F(MsgDirReadTest, EachAttributeBitHasItsGetterAndSetter) {
  // Pairs each mask with pointers to its getter and setter, so one loop can check every bit
  // against all the others.
  struct Bit {
    uint16_t mask;
    bool (MsgDirBase::*is)();
    void (MsgDirBase::*set)(bool);
  } bits[] = {
      {0x0001, &MsgDirBase::is_private, &MsgDirBase::set_private},
      {0x0002, &MsgDirBase::is_crash, &MsgDirBase::set_crash},
      {0x0004, &MsgDirBase::is_received, &MsgDirBase::set_received},
      {0x0008, &MsgDirBase::is_sent, &MsgDirBase::set_sent},
      {0x0010, &MsgDirBase::is_file_attach, &MsgDirBase::set_file_attach},
      {0x0080, &MsgDirBase::is_kill_sent, &MsgDirBase::set_kill_sent},
      {0x0100, &MsgDirBase::is_local, &MsgDirBase::set_local},
      {0x0800, &MsgDirBase::is_file_request, &MsgDirBase::set_file_request},
      {0x1000, &MsgDirBase::is_receipt_request, &MsgDirBase::set_receipt_request},
      {0x2000, &MsgDirBase::is_receipt, &MsgDirBase::set_is_receipt},
      {0x4000, &MsgDirBase::is_audit_request, &MsgDirBase::set_audit_request},
  };
  // The five bits that the table leaves out; with its eleven masks they make up the whole word.
  // They have no attribute of their own and must come through a rewrite unchanged.
  const uint16_t kForeignBits = 0x0020 | 0x0040 | 0x0200 | 0x0400 | 0x8000;
  for (const Bit& bit : bits) {
    HandMadeMessage m;
    m.attribute = bit.mask | kForeignBits;
    store("1.MSG", m);
    base_.seek_first(1);
    base_.read_header();
    for (const Bit& other : bits) {
      // Exactly one getter may answer true. Two getters sharing a mask, or one reacting to a
      // foreign bit, would fail here.
      EXPECT_EQ((base_.*other.is)(), other.mask == bit.mask) << std::hex << bit.mask;
    }
    (base_.*bit.set)(false);
    EXPECT_FALSE((base_.*bit.is)());
    base_.rewrite_header();
    std::vector<uint8_t> bytes = read_bytes(dir_.file("1.MSG"));
    // The word lies low byte first at offset 186. With the tested bit cleared only the foreign
    // bits remain, 0x8660, stored as 0x60 and 0x86.
    EXPECT_EQ(bytes[186] | (bytes[187] << 8), kForeignBits) << std::hex << bit.mask;
  }
}

// Each field is filled to its last byte. The reader keeps that byte for a NUL, so 36 characters
// read as 35 and 72 as 71.
TEST_F(MsgDirReadTest, NameFieldsWithoutANulReadAsTheirMaximum) {
  HandMadeMessage m;
  m.from = std::string(36, 'F');
  m.to = std::string(36, 'T');
  m.subject = std::string(72, 'S');
  store("1.MSG", m);
  base_.seek_first(1);
  base_.read_header();
  EXPECT_EQ(base_.get_from(), std::string(35, 'F'));
  EXPECT_EQ(base_.get_to(), std::string(35, 'T'));
  EXPECT_EQ(base_.get_subject(), std::string(71, 'S'));
}

TEST_F(MsgDirReadTest, HeaderDatesInEveryForm) {
  // The form is told by where the separators stand. In "Mon  1 Jan 96 12:34" the fourth character
  // is a space, so the day is read from the fifth on, and " 1" counts as 01. "1 Jan 96" has its
  // separators one place too early and fits no form. An unknown month name does not spoil the rest
  // of the field: the month becomes 00, while day, year and time are still read.
  struct Case {
    std::string field, date, time;
  } cases[] = {
      {"01 Jan 96  12:34:56", "01-01-96", "12:34"},
      {"Mon  1 Jan 96 12:34", "01-01-96", "12:34"},
      {"15-06-1996 08:00", "06-15-96", "08:00"},
      {"1 Jan 96  12:34:56", "09-06-89", "19:76"},  // not recognised
      {"01 Xyz 96  12:34:56", "00-01-96", "12:34"},
  };
  for (const Case& c : cases) {
    HandMadeMessage m;
    m.date_time = c.field;
    store("1.MSG", m);
    base_.seek_first(1);
    base_.read_header();
    EXPECT_EQ(base_.get_date(), c.date) << c.field;
    EXPECT_EQ(base_.get_time(), c.time) << c.field;
  }
}

TEST_F(MsgDirReadTest, OnlyNumberedMsgFilesAreMessages) {
  touch("1.MSG");
  touch("5.msg");  // any letter case
  touch("notes.MSG");
  touch("7.TXT");
  touch("0.MSG");      // outside 1 to 65535: stray files
  touch("70000.MSG");
  touch("131073.MSG");  // its low 16 bits would be 1
  // A directory may carry a message's name; it must not be listed as one.
  std::filesystem::create_directory(dir_.file("9.MSG"));
  EXPECT_EQ(numbers_ascending(), (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(base_.count_messages(), 2);
  EXPECT_EQ(base_.get_highest_number(), 5);
}

TEST_F(MsgDirReadTest, PositionsOverGaps) {
  for (const char* name : {"1.MSG", "2.MSG", "5.MSG"}) touch(name);
  base_.seek_first(3);
  EXPECT_EQ(base_.get_stored_number(), 5);
  base_.seek_next();
  EXPECT_FALSE(base_.seek_found());
  // Without a message at the position the stored number is 0, which no message can have.
  EXPECT_EQ(base_.get_stored_number(), 0);

  base_.seek_first(5);
  base_.seek_prior();
  EXPECT_EQ(base_.get_stored_number(), 2);
  base_.seek_prior();
  EXPECT_EQ(base_.get_stored_number(), 1);
  base_.seek_prior();
  EXPECT_FALSE(base_.seek_found());

  // Anything at or below the lowest number lands on the lowest message, zero and negative numbers
  // included.
  for (int32_t from : {0, 1, -7}) {
    base_.seek_first(from);
    EXPECT_EQ(base_.get_stored_number(), 1) << from;
  }
  base_.seek_first(6);
  EXPECT_FALSE(base_.seek_found());

  base_.seek_first(2);
  // The location is only handed back to set_location; the test checks the message it leads to, not
  // its value.
  int32_t saved = base_.get_location();
  base_.seek_first(5);
  base_.set_location(saved);
  EXPECT_EQ(base_.get_stored_number(), 2);
  EXPECT_EQ(base_.get_highest_number(), 5);
  EXPECT_EQ(base_.count_messages(), 3);
}

TEST_F(MsgDirReadTest, AnEmptyDirectoryHasNoMessages) {
  MsgDirBase base;
  base.set_base_path(dir_.path());
  EXPECT_EQ(base.open_base(), 0);
  // The highest number of an empty area is 1, not 0, so only count_messages or seek_found tells
  // that there are no messages.
  EXPECT_EQ(base.get_highest_number(), 1);
  EXPECT_EQ(base.count_messages(), 0);
  base.seek_first(1);
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(base.close_base(), 0);
}

// A misspelt area ("netmal") is told, not read as an empty one, and
// neither opening nor creating makes the directory.
TEST_F(MsgDirReadTest, AMissingDirectoryDoesNotOpen) {
  // An ordinary file where a directory is expected must give the same error as a path that does
  // not exist.
  write_bytes(dir_.file("plain"), {});
  for (const std::string& path : {dir_.file("netmal"), dir_.file("no/such/area"), dir_.file("plain")}) {
    MsgDirBase base;
    base.set_base_path(path);
    EXPECT_EQ(base.open_base(), platform::kPathNotFound) << path;
    EXPECT_EQ(base.create_base(0, 0), platform::kPathNotFound) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("netmal")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("no")));
}

TEST_F(MsgDirReadTest, DeliversEveryLineOfTheText) {
  store_text(1, "Line 1\rLine 2\r");
  std::vector<Line> lines = lines_of(1);
  // Two lines give three results: the final CR opens one more, empty line, and only that one
  // reports the end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Line 1");
  EXPECT_FALSE(lines[0].end_of_text);
  EXPECT_FALSE(lines[0].wrapped);
  EXPECT_EQ(lines[1].text, "Line 2");
  EXPECT_FALSE(lines[1].end_of_text);
  EXPECT_FALSE(lines[1].wrapped);
  EXPECT_EQ(lines[2].text, "");
  EXPECT_TRUE(lines[2].end_of_text);
  EXPECT_TRUE(lines[2].wrapped);
}

TEST_F(MsgDirReadTest, ATextWithoutAFinalLineEndKeepsItsLastLetter) {
  store_text(1, "ABC\rDEF");
  std::vector<Line> lines = lines_of(1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ABC");
  EXPECT_EQ(lines[1].text, "DEF");
  // With no CR at the end, the line that carries the last letters also reports the end. A caller
  // that drops the line on end_of_text would lose "DEF".
  EXPECT_TRUE(lines[1].end_of_text);
  EXPECT_TRUE(lines[1].wrapped);
}

TEST_F(MsgDirReadTest, GetCharDeliversEveryByteUpToTheNul) {
  HandMadeMessage m;
  // The literal is split after \x8D because a following "c" would be taken as another hex digit.
  // The explicit lengths count the bytes, and the single NUL put between the parts is where the
  // text must end.
  m.text = std::string("ab\r\n\x8D" "c\r", 7) + std::string(1, '\0') + "after the end";
  m.terminate = false;
  store("1.MSG", m);
  base_.seek_first(1);
  base_.read_header();
  std::string read;
  // The end is reported by the call that finds no more text, not by the one that gives the last
  // byte. The flag is therefore tested before the byte is kept.
  for (uint8_t c = base_.get_char(); !base_.end_of_text(); c = base_.get_char()) read.push_back(c);
  EXPECT_EQ(read, std::string("ab\r\n\x8D" "c\r", 7));
  EXPECT_EQ(base_.get_char(), 0);

  // The read position restores exactly.
  base_.start_text();
  base_.get_char();
  // Taken after the 'a' was read, so the position points at the 'b' that both later reads must
  // give.
  int32_t position = base_.get_text_position();
  EXPECT_EQ(base_.get_char(), 'b');
  base_.set_text_position(position);
  EXPECT_EQ(base_.get_char(), 'b');

}

TEST_F(MsgDirReadTest, AFileWithoutANulEndsWithItsLastByte) {
  HandMadeMessage m;
  m.text = "one\rtwo\r";
  m.terminate = false;
  store("1.MSG", m);
  std::vector<Line> lines = lines_of(1);
  // The end of the file acts like a NUL: "one", "two" and the empty line after the last CR.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_FALSE(lines[1].end_of_text);
}

TEST_F(MsgDirReadTest, AHeaderOnlyFileHasAnEmptyText) {
  HandMadeMessage m;
  m.terminate = false;
  store("1.MSG", m);
  base_.seek_first(1);
  base_.read_header();
  // A file that stops right after its header is a valid message, not a read error.
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_EQ(base_.get_line(78), "");
  EXPECT_TRUE(base_.end_of_text());

}

TEST_F(MsgDirReadTest, ControlLinesInAnyOrderGiveZonesAndPoints) {
  // INTL names the destination first and the origin second, hence zone 2 for dest and 3 for orig
  // below.
  const std::string intl = "\x01INTL 2:250/3 3:100/7\r";
  // Split after \x01 because the "F" would otherwise be read as part of the hex escape.
  const std::string fmpt = "\x01" "FMPT 12\r";
  const std::string topt = "\x01TOPT 4\r";
  std::vector<std::string> lines = {fmpt, intl, topt};
  // next_permutation goes through all orders only when it starts from the sorted one; here that
  // makes six.
  std::sort(lines.begin(), lines.end());
  do {
    std::string text;
    for (const std::string& line : lines) text += line;
    store_text(1, "Hello\r" + text + "Bye\r");
    base_.seek_first(1);
    base_.read_header();
    NetAddress orig, dest;
    base_.get_orig_address(orig);
    base_.get_dest_address(dest);
    EXPECT_EQ(dest.zone, 2);
    EXPECT_EQ(orig.zone, 3);
    EXPECT_EQ(dest.point, 4);
    EXPECT_EQ(orig.point, 12);
    EXPECT_EQ(base_.get_line(78), "Hello");  // the text is ready from its start
  } while (std::next_permutation(lines.begin(), lines.end()));
}

TEST_F(MsgDirReadTest, ControlLineDetails) {
  // Expected addresses are given as zone, net, node, point; net and node stay 0 and are not
  // compared.
  struct Case {
    const char* label;
    std::string text;
    NetAddress dest, orig;  // zones and points only
  } cases[] = {
      {"no control lines", "Hi\r", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"point not a number", "\x01TOPT four\r", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"CR LF line ends", "Hi\r\n\x01INTL 2:1/1 4:1/1\r\n\x01TOPT 6\r\n", {2, 0, 0, 6}, {4, 0, 0, 0}},
      {"after a long line", std::string(300, 'x') + " INTL 7:1/1 7:1/1\r\x01INTL 5:1/1 6:1/1\r",
       {5, 0, 0, 0}, {6, 0, 0, 0}},
      {"last line without CR", "Hi\r\x01" "FMPT 9", {1, 0, 0, 0}, {1, 0, 0, 9}},
      // get_line drops line feeds and soft line ends, then one 0x01 goes.
      {"keyword in lower case, no 0x01", "Hi\rintl 2:1/1 4:1/1\r", {2, 0, 0, 0}, {4, 0, 0, 0}},
      {"line feeds and soft line ends in front and inside",
       "\n\x8d\x01\nI\x8dN\nTL 2:1/1 4:1/1\r\x8d" "FM\x8dPT 3\r", {2, 0, 0, 0}, {4, 0, 0, 3}},
      {"two 0x01 marks", "\x01\x01INTL 2:1/1 4:1/1\r", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"a space in front", " INTL 2:1/1 4:1/1\r\x01 TOPT 5\r", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"a word that begins with a keyword", "TOPTIONAL 5\rIntlx 2:1/1 4:1/1\r", {2, 0, 0, 5},
       {4, 0, 0, 0}},
      {"keyword cut short", "\x01INT\r\x01TOP\rFMP", {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"a long line that begins with one", "\x01INTL 2:1/1 4:1/1 " + std::string(200, 'y') + "\r",
       {2, 0, 0, 0}, {4, 0, 0, 0}},
      {"empty lines", "\r\r\x01TOPT 8\r\r", {1, 0, 0, 8}, {1, 0, 0, 0}},
  };
  // A keyword counts only at the start of a line, after at most one 0x01: a second mark or a
  // leading space hides it. It is compared as a prefix, so "TOPTIONAL 5" sets point 5 just as
  // "TOPT 5" would. A value that is no number leaves the point at 0. An INTL in the middle of a
  // long line is ignored, even where the text would be wrapped for display.
  for (const Case& c : cases) {
    store_text(1, c.text);
    base_.seek_first(1);
    base_.read_header();
    NetAddress orig, dest;
    base_.get_orig_address(orig);
    base_.get_dest_address(dest);
    EXPECT_EQ(dest.zone, c.dest.zone) << c.label;
    EXPECT_EQ(dest.point, c.dest.point) << c.label;
    EXPECT_EQ(orig.zone, c.orig.zone) << c.label;
    EXPECT_EQ(orig.point, c.orig.point) << c.label;
  }

  base_.set_default_zone(3);
  store_text(1, "Hi\r");
  // The loop left the position on message 1, so this loads the new file without another seek. With
  // neither INTL nor MSGID in the text, the default zone decides.
  base_.read_header();
  NetAddress dest;
  base_.get_dest_address(dest);
  EXPECT_EQ(dest.zone, 3);
}

// Another program deletes messages during a walk: a message whose file
// went since the directory was listed is passed over, never shown as an
// empty message, and one read before its file went is not written back.
TEST_F(MsgDirReadTest, AWalkPassesOverAMessageWhoseFileWent) {
  for (int number : {1, 2, 3}) store_text(number, "Text " + std::to_string(number) + "\r");
  base_.seek_first(1);
  ASSERT_EQ(base_.get_stored_number(), 1);
  // Removed after seek_first listed the directory, so the step must notice by itself that the file
  // is gone.
  std::filesystem::remove(dir_.file("2.MSG"));
  base_.seek_next();
  EXPECT_EQ(base_.get_stored_number(), 3);
  base_.read_header();
  EXPECT_FALSE(base_.is_deleted());
  EXPECT_EQ(base_.get_line(78), "Text 3");
  base_.seek_prior();
  EXPECT_EQ(base_.get_stored_number(), 1);

  std::filesystem::remove(dir_.file("3.MSG"));
  // Both higher messages are gone now; the step from 1 has to pass over the two of them and find
  // nothing.
  base_.seek_next();
  EXPECT_FALSE(base_.seek_found());

  base_.seek_first(1);
  base_.read_header();
  std::filesystem::remove(dir_.file("1.MSG"));
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_status().code(), StatusCode::kNotFound);
  // Both spellings are checked because new messages are written with a lower-case extension; a
  // rewrite that created the file could use either.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("1.msg")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("1.MSG")));
}

TEST_F(MsgDirReadTest, RewriteChangesTheAttributeWordAndNothingElse) {
  HandMadeMessage m;
  m.times_read = 3;
  m.attribute = 0x0100;
  m.text = "First line\rLast line\r";
  store("3.MSG", m);
  const std::vector<uint8_t> original = read_bytes(dir_.file("3.MSG"));

  base_.seek_first(3);
  base_.read_header();
  base_.set_received(true);
  base_.rewrite_header();
  std::vector<uint8_t> expected = original;
  // 0x0100 with the received bit 0x0004 added is 0x0104, stored low byte first.
  expected[186] = 0x04;  // received
  expected[187] = 0x01;  // local, kept
  EXPECT_EQ(read_bytes(dir_.file("3.MSG")), expected);
  // A new message would get the lower-case name, so a second file here would mean the rewrite had
  // not used the existing one.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("3.msg")));  // the file kept its name

  // Reading all of the text first changes nothing in what is written, and
  // a file without the NUL keeps its text as it is.
  HandMadeMessage unterminated = m;
  // No NUL is added to this file, and the rewrite must not add one either, even after the reader
  // has met the end.
  unterminated.terminate = false;
  store("4.MSG", unterminated);
  base_.seek_first(4);
  base_.read_header();
  while (!base_.end_of_text()) base_.get_line(78);
  base_.set_received(true);
  base_.rewrite_header();
  expected = message_bytes(unterminated);
  expected[186] = 0x04;
  expected[187] = 0x01;
  EXPECT_EQ(read_bytes(dir_.file("4.MSG")), expected);
  EXPECT_EQ(expected[164], 3);  // times read carried through
}

// What a longer message left in the reader's buffer never reaches a
// shorter one read or built after it.
TEST_F(MsgDirReadTest, ALongerMessageLeavesNothingBehindForTheNextOne) {
  HandMadeMessage long_one;
  long_one.text = std::string(20000, 'L') + "\r";
  store("1.MSG", long_one);
  HandMadeMessage short_one;
  short_one.text = "Hi";
  short_one.terminate = false;
  store("2.MSG", short_one);

  // The buffer is filled in two ways, by building and by loading; either could leave bytes behind.
  for (const bool build_first : {false, true}) {
    SCOPED_TRACE(build_first ? "after building a long message" : "after loading a long message");
    // Stored anew for each round, because the rewrite at the end of the round sets the received
    // bit in the file.
    store("2.MSG", short_one);
    if (build_first) {
      // This message is never written. Loading message 2 afterwards has to replace the half-built
      // one completely.
      base_.start_new_message();
      base_.put_line(std::string(30000, 'B'));
    } else {
      base_.seek_first(1);
      base_.read_header();
    }
    base_.seek_first(2);
    base_.read_header();
    EXPECT_EQ(base_.get_line(78), "Hi");
    EXPECT_TRUE(base_.end_of_text());
    base_.set_received(true);
    base_.rewrite_header();
    std::vector<uint8_t> expected = message_bytes(short_one);
    expected[186] = 0x04;
    EXPECT_EQ(read_bytes(dir_.file("2.MSG")), expected);
  }

  // A short message built after the long one loaded is its own bytes only.
  base_.seek_first(1);
  base_.read_header();
  base_.start_new_message();
  base_.put_string("Short");
  ASSERT_EQ(base_.write_message(), 0);
  // The new message takes the number after the highest, 2, and the extension in lower case.
  const std::vector<uint8_t> stored = read_bytes(dir_.file("3.msg"));
  // The 190 bytes of the header, then the five letters and the NUL that write_message adds.
  ASSERT_EQ(stored.size(), 190u + 6u);
  EXPECT_EQ(std::string(stored.begin() + 190, stored.end()), std::string("Short\0", 6));
  EXPECT_EQ(stored[0], 0);  // the long message's header is gone too
}

TEST_F(MsgDirReadTest, RewriteWritesOnlyTheMessageItLoaded) {
  store_text(1, "One\r");
  store_text(2, "Two\r");
  const std::vector<uint8_t> second = read_bytes(dir_.file("2.MSG"));
  base_.seek_first(1);
  base_.read_header();
  // Moves the position only; message 1 stays loaded. A rewrite that went by the position would put
  // the first message's header into the second file.
  base_.seek_next();
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(read_bytes(dir_.file("2.MSG")), second);
}

TEST_F(MsgDirReadTest, RewriteOfAFileLargerThanTheImageKeepsItsTail) {
  HandMadeMessage m;
  m.text = std::string(40000, 'x') + "\r";
  store("1.MSG", m);
  base_.seek_first(1);
  base_.read_header();
  base_.set_received(true);
  base_.rewrite_header();
  // The whole file is compared, so a rewrite that shortened it or lost part of the text would
  // fail, not only one that set a wrong attribute.
  std::vector<uint8_t> expected = message_bytes(m);
  expected[186] = 0x04;
  EXPECT_EQ(read_bytes(dir_.file("1.MSG")), expected);
}

// A file of any length is read whole, through every reader: the image
// grows past its first size, and what follows the NUL is not text.
TEST_F(MsgDirReadTest, AFileOfAnyLengthIsReadWhole) {
  std::string text;
  // The lines are numbered so that a piece lost, repeated or moved while the image grows cannot go
  // unnoticed.
  for (int i = 0; text.size() < 200000; ++i) text += "Line " + std::to_string(i) + "\r";
  HandMadeMessage m;
  m.text = text;
  std::vector<uint8_t> bytes = message_bytes(m);
  for (char c : std::string("after the NUL")) bytes.push_back(static_cast<uint8_t>(c));
  write_bytes(dir_.file("1.MSG"), bytes);

  base_.seek_first(1);
  base_.read_header();
  EXPECT_FALSE(base_.text_incomplete());
  std::string by_char;
  while (true) {
    const uint8_t c = base_.get_char();
    if (base_.end_of_text()) break;
    by_char.push_back(static_cast<char>(c));
  }
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of 200000 bytes of
  // text.
  EXPECT_TRUE(by_char == text) << by_char.size() << " of " << text.size() << " bytes";
  EXPECT_FALSE(base_.text_incomplete());

  base_.start_text();
  // Ten bytes more than the text, so one call can run into the end; the string is then cut to the
  // count returned.
  std::string by_block(text.size() + 10, '\0');
  by_block.resize(base_.get_text_block(reinterpret_cast<uint8_t*>(by_block.data()), by_block.size()));
  EXPECT_TRUE(base_.end_of_text());
  EXPECT_TRUE(by_block == text) << by_block.size() << " bytes";

  base_.start_text();
  std::string by_line;
  while (!base_.end_of_text()) {
    const std::string line = base_.get_line(78);
    // The final CR yields an empty last line together with the end. Adding it would put one CR too
    // many at the end; a last line with letters in it is still kept.
    if (!base_.end_of_text() || !line.empty()) by_line += line + "\r";
  }
  EXPECT_TRUE(by_line == text) << by_line.size() << " of " << text.size() << " bytes";

  // The header is rewritten in front of the whole file.
  base_.set_received(true);
  base_.rewrite_header();
  // Built from all the bytes of the file, so what stands after the NUL must survive the rewrite
  // too, although no reader delivers it.
  std::vector<uint8_t> expected = bytes;
  expected[186] = 0x04;
  EXPECT_TRUE(read_bytes(dir_.file("1.MSG")) == expected);
}

TEST_F(MsgDirReadTest, DeleteRemovesTheFile) {
  store_text(1, "One\r");
  base_.seek_first(1);
  base_.read_header();
  base_.delete_message();
  EXPECT_FALSE(std::filesystem::exists(dir_.file("1.MSG")));
  // The position stays on the deleted number, while the count no longer includes it.
  EXPECT_EQ(base_.get_stored_number(), 1);
  EXPECT_TRUE(base_.is_deleted());
  EXPECT_EQ(base_.count_messages(), 0);
}

TEST_F(MsgDirReadTest, SearchFindsUnreceivedMailToTheNameOrTheHandle) {
  auto store_to = [&](int number, const std::string& to, uint16_t attribute) {
    HandMadeMessage m;
    m.to = to;
    m.attribute = attribute;
    store(std::to_string(number) + ".MSG", m);
  };
  store_to(1, "SYSOP", 0);
  store_to(2, "ANNA SENDER", 0x0004);  // received: passed over
  store_to(4, "Somebody Else", 0);
  store_to(6, "ANNA SENDER", 0);
  store_to(9, "Annie", 0);

  std::vector<int32_t> found;
  // Names match in any letter case. Message 6 matches the first name and 9 the second; 1 and 4 are
  // addressed to others.
  for (base_.search_to_first("anna sender", "annie"); base_.search_to_found();
       base_.search_to_next()) {
    found.push_back(base_.get_stored_number());
    EXPECT_EQ(base_.last_error(), 0);  // the message is loaded
  }
  EXPECT_EQ(found, (std::vector<int32_t>{6, 9}));
}

TEST_F(MsgDirReadTest, LastReadNumbers) {
  const std::string file = dir_.file("LastRead");
  EXPECT_EQ(base_.get_last_read(0), 0);  // no file

  // Two bytes for each entry, low byte first, with entry n at offset 2n: entry 2 is 0x34, 0x12 at
  // offset 4.
  write_bytes(file, {1, 0, 2, 0, 0x34, 0x12});
  EXPECT_EQ(base_.get_last_read(2), 0x1234);
  EXPECT_EQ(base_.get_last_read(3), 0);  // beyond the file
  // Entry 3 starts at offset 6, exactly where the file ends, so it is appended without a gap.
  base_.set_last_read(3, 42);
  EXPECT_EQ(read_bytes(file), (std::vector<uint8_t>{1, 0, 2, 0, 0x34, 0x12, 42, 0}));
  EXPECT_EQ(base_.get_last_read(3), 42);

  // Entry 6 goes to offset 12; entries 4 and 5 in between are filled with zeros, which makes the
  // file 14 bytes long.
  base_.set_last_read(6, 0x1FFFF);  // grows with zeros; the low 16 bits are kept
  EXPECT_EQ(read_bytes(file),
            (std::vector<uint8_t>{1, 0, 2, 0, 0x34, 0x12, 42, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(base_.get_last_read(6), 0xFFFF);  // unsigned
  // A negative index reads as 0, like an entry beyond the file.
  EXPECT_EQ(base_.get_last_read(-1), 0);
}

TEST_F(MsgDirReadTest, TheLastReadFileIsFoundInAnyLetterCase) {
  write_bytes(dir_.file("LASTREAD"), {0, 0, 7, 0});
  EXPECT_EQ(base_.get_last_read(1), 7);
  // The write has to go to the file that the read found. A second file under the usual spelling
  // would leave two sets of numbers.
  base_.set_last_read(1, 8);
  EXPECT_EQ(read_bytes(dir_.file("LASTREAD")), (std::vector<uint8_t>{0, 0, 8, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("LastRead")));
}

}  // namespace
}  // namespace morvalen
