// SPDX-License-Identifier: MIT
#include "msgbase/core/message_base.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvalen {
namespace {

// A base of one message whose text is a string, read the way the default
// get_line expects: get_char gives 0 and end_of_text turns true only once
// no character is left. Everything else answers nothing.
class TextOnlyBase : public MessageBase {
 public:
  // The string is taken by value and moved in, so a text with NUL bytes keeps them. Position and
  // end flag start out as start_text would set them, which lets a fresh object be read without
  // that call.
  explicit TextOnlyBase(std::string text) : text_(std::move(text)) {}

  uint8_t get_char() override {
    // The end shows only on a read that finds nothing. For "x" the first call gives 'x' with
    // end_of_text still false, and the second gives 0 and turns it true, so a loop on end_of_text
    // also collects that 0.
    if (position_ >= text_.size()) {
      at_end_ = true;
      return 0;
    }
    return static_cast<uint8_t>(text_[position_++]);
  }
  bool end_of_text() override { return at_end_; }
  int32_t get_text_position() override { return static_cast<int32_t>(position_); }
  // Moves the position alone. Once a read has found the end, end_of_text stays true after a step
  // back, until start_text clears it.
  void set_text_position(int32_t position) override { position_ = static_cast<size_t>(position); }
  // last_line_wrapped has to be cleared here too, because a line that follows a wrap loses one
  // leading space; a flag left from an earlier reading would cost the first line its own.
  void start_text() override {
    position_ = 0;
    at_end_ = false;
    last_line_wrapped = false;
  }
  // Built text is collected apart from text_, so get_char never reads back what the put operations
  // wrote.
  void put_char(uint8_t c) override { built_.push_back(static_cast<char>(c)); }
  const std::string& built() const { return built_; }

  // The overrides from here on are needed because MessageBase declares them pure virtual.
  // Operations with a default, such as get_line, get_text_block, get_control_lines and put_line,
  // are not overridden, so the tests reach MessageBase's own versions.
  void set_base_path(const std::string&) override {}
  uint16_t open_base() override { return 0; }
  uint16_t close_base() override { return 0; }
  uint16_t create_base(uint16_t, uint16_t) override { return 0; }
  void set_dest_address(const NetAddress&) override {}
  void set_orig_address(const NetAddress&) override {}
  void set_from(const std::string&) override {}
  void set_to(const std::string&) override {}
  void set_subject(const std::string&) override {}
  void set_reply_to(int32_t) override {}
  void set_next_reply(int32_t) override {}
  void set_date(const std::string&) override {}
  void set_time(const std::string&) override {}
  void set_local(bool) override {}
  void set_received(bool) override {}
  void set_private(bool) override {}
  void set_crash(bool) override {}
  void set_kill_sent(bool) override {}
  void set_sent(bool) override {}
  void set_file_attach(bool) override {}
  void set_receipt_request(bool) override {}
  void set_audit_request(bool) override {}
  void set_is_receipt(bool) override {}
  void set_file_request(bool) override {}
  uint16_t write_message() override { return 0; }
  std::string get_from() override { return {}; }
  std::string get_to() override { return {}; }
  std::string get_subject() override { return {}; }
  std::string get_date() override { return {}; }
  std::string get_time() override { return {}; }
  int32_t get_reply_to() override { return 0; }
  int32_t get_next_reply() override { return 0; }
  // A value other than 0, so that the check of get_message_number can tell the stored number from
  // an empty answer.
  int32_t get_stored_number() override { return 7; }
  void get_orig_address(NetAddress&) override {}
  void get_dest_address(NetAddress&) override {}
  bool is_local() override { return false; }
  bool is_crash() override { return false; }
  bool is_kill_sent() override { return false; }
  bool is_sent() override { return false; }
  bool is_file_attach() override { return false; }
  bool is_receipt_request() override { return false; }
  bool is_audit_request() override { return false; }
  bool is_receipt() override { return false; }
  bool is_file_request() override { return false; }
  bool is_received() override { return false; }
  bool is_private() override { return false; }
  bool is_deleted() override { return false; }
  bool is_echoed() override { return false; }
  int32_t get_location() override { return 0; }
  void set_location(int32_t) override {}
  void read_header() override {}
  void start_new_message() override {}
  void seek_first(int32_t) override {}
  void seek_next() override {}
  void seek_prior() override {}
  bool seek_found() override { return false; }
  void search_to_first(const std::string&, const std::string&) override {}
  void search_to_next() override {}
  bool search_to_found() override { return false; }
  int32_t get_highest_number() override { return 0; }
  void set_mail_type(uint8_t) override {}
  uint16_t get_sub_area() override { return 0; }
  void rewrite_header() override {}
  void delete_message() override {}
  int32_t count_messages() override { return 0; }
  int32_t get_last_read(int32_t) override { return 0; }
  void set_last_read(int32_t, int32_t) override {}

 private:
  std::string text_;
  std::string built_;
  // Index of the next character to read; equal to the text's size when none is left.
  size_t position_ = 0;
  bool at_end_ = false;
};

struct Line {
  std::string text;
  bool wrapped;
  bool end;
  // Compares the text and both flags, so an expected list fails on a wrong wrapped or end value
  // even where the text matches.
  friend bool operator==(const Line&, const Line&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Line& l) {
    return out << "\"" << l.text << "\" wrapped=" << l.wrapped << " end=" << l.end;
  }
};

// Every line get_line gives until it has returned with end_of_text true.
std::vector<Line> read_lines(const std::string& text, uint16_t max) {
  TextOnlyBase base(text);
  base.start_text();
  std::vector<Line> lines;
  // The bound turns a get_line that never reaches the end into a failed comparison instead of an
  // endless loop.
  for (int guard = 0; guard < 1000; ++guard) {
    std::string line = base.get_line(max);
    // Both flags describe the latest get_line call, so they are taken before the next one. The
    // line that comes with the end is stored as well, even when empty.
    lines.push_back({line, base.line_was_wrapped(), base.end_of_text()});
    if (base.end_of_text()) break;
  }
  return lines;
}

using Lines = std::vector<Line>;

TEST(DefaultGetLine, HardLineEnds) {
  // After the last CR the reader cannot yet know that the text is over. One more call finds
  // nothing and gives an empty line, marked wrapped because no CR ended it.
  EXPECT_EQ(read_lines("ABC\rDEF\r", 78),
            (Lines{{"ABC", false, false}, {"DEF", false, false}, {"", true, true}}));
}

TEST(DefaultGetLine, LastLineWithoutCarriageReturn) {
  // Here the read that finds the end happens while "DEF" is being collected, so no empty line
  // follows.
  EXPECT_EQ(read_lines("ABC\rDEF", 78), (Lines{{"ABC", false, false}, {"DEF", true, true}}));
}

TEST(DefaultGetLine, ParagraphIsCutAfterItsLastSpace) {
  // Twelve characters reach "the quick br"; the line is cut back to the 10 that end with its last
  // space, and reading resumes at the 'b'.
  EXPECT_EQ(read_lines("the quick brown fox\r", 12),
            (Lines{{"the quick ", true, false}, {"brown fox", false, false}, {"", true, true}}));
}

TEST(DefaultGetLine, LineWithoutSpaceIsCutAtMax) {
  EXPECT_EQ(read_lines("ABCDEFGHIJ\r", 4), (Lines{{"ABCD", true, false},
                                                 {"EFGH", true, false},
                                                 {"IJ", false, false},
                                                 {"", true, true}}));
}

TEST(DefaultGetLine, ExactlyMaxCharactersBeforeTheCarriageReturn) {
  // The CR has not been looked at when the line is full: the line is cut at
  // its last space and the rest comes next, ended by the CR.
  EXPECT_EQ(read_lines("ab cd\r", 5),
            (Lines{{"ab ", true, false}, {"cd", false, false}, {"", true, true}}));
  // Without a space the whole line comes, and the CR gives an empty line.
  EXPECT_EQ(read_lines("abcde\rx\r", 5), (Lines{{"abcde", true, false},
                                              {"", false, false},
                                              {"x", false, false},
                                              {"", true, true}}));
}

TEST(DefaultGetLine, OneLeadingSpaceIsDroppedAfterAWrap) {
  EXPECT_EQ(read_lines(" lead\r", 78), (Lines{{" lead", false, false}, {"", true, true}}));
  // "aaaa" fills the line; of the two spaces that follow, the first is dropped.
  EXPECT_EQ(read_lines("aaaa  bb\r", 4),
            (Lines{{"aaaa", true, false}, {" bb", false, false}, {"", true, true}}));
}

TEST(DefaultGetLine, IgnoredCharactersDoNotCountOrSplit) {
  // The literal is split after \x8d because 'e' and 'f' are hex digits and would be read as part
  // of the escape. The LF after a CR falls to the next line, where it is ignored.
  EXPECT_EQ(read_lines("ab\r\ncd\x8d" "ef\r\n", 78),
            (Lines{{"ab", false, false}, {"cdef", false, false}, {"", true, true}}));
  // The length 6 keeps the NUL from ending the string early. Only three of the five characters
  // before the CR count, so the line stays below 4 and ends at the CR; counting the others would
  // cut it after "ab".
  EXPECT_EQ(read_lines(std::string("a\0b\nc\r", 6), 4),
            (Lines{{"abc", false, false}, {"", true, true}}));
  // get_line does not hide control lines: the 0x01 is delivered and counted like other characters.
  EXPECT_EQ(read_lines("\x01MSGID: 1:2/3 abc\rBody\r", 78),
            (Lines{{"\x01MSGID: 1:2/3 abc", false, false}, {"Body", false, false}, {"", true, true}}));
}

TEST(DefaultGetLine, AtTheEndNothingChanges) {
  TextOnlyBase base("x");
  base.start_text();
  EXPECT_EQ(base.get_line(78), "x");
  ASSERT_TRUE(base.end_of_text());
  EXPECT_TRUE(base.line_was_wrapped());
  EXPECT_EQ(base.get_line(78), "");
  EXPECT_TRUE(base.line_was_wrapped());

  TextOnlyBase empty("");
  empty.start_text();
  // Even an empty text needs one read before end_of_text turns true.
  EXPECT_EQ(empty.get_line(78), "");
  EXPECT_TRUE(empty.end_of_text());
}

// The default block reader gives what a get_char loop gives, in pieces of
// any size, and nothing once the text has ended.
TEST(DefaultGetTextBlock, SameCharactersAsGetChar) {
  const std::string text = "Hello\r\nWorld";
  TextOnlyBase by_char(text);
  by_char.start_text();
  // Ends up with 13 bytes for the 12 characters of the text, the last being the 0 of the read that
  // found the end; the block reader has to deliver that byte too.
  std::string expected;
  while (!by_char.end_of_text()) expected.push_back(static_cast<char>(by_char.get_char()));

  // No piece may exceed the 64 bytes of buffer. With 13 bytes to deliver, size 1 ends on a call
  // that returns 0, while size 5 gives 5, 5 and 3 and stops at the short block.
  for (size_t piece : {1u, 2u, 5u, 64u}) {
    TextOnlyBase base(text);
    base.start_text();
    std::string got;
    uint8_t buffer[64];
    size_t n = 0;
    while ((n = base.get_text_block(buffer, piece)) > 0) {
      got.append(reinterpret_cast<char*>(buffer), n);
      if (n < piece) break;
    }
    EXPECT_EQ(got, expected) << "pieces of " << piece;
    EXPECT_EQ(base.get_text_block(buffer, piece), 0u);
  }
}

// The default control-line reader keeps the marked lines of the text,
// without their mark, whatever line end follows them, and leaves the text
// to be read from its start.
TEST(DefaultGetControlLines, MarkedLinesOfTheText) {
  // Covers a line ended by LF, a 0x01 inside a body line, which does not count, and a last line
  // without a line end. The literal is split before "CHRS" because 'C' is a hex digit.
  TextOnlyBase base(
      "\x01MSGID: 2:250/1 1a2b3c4d\rHello\r\x01PID: x\n\nbody \x01 not one\r\x01" "CHRS: CP437 2");
  base.start_text();
  // Reading starts past the first mark, so MSGID is found only if get_control_lines goes back to
  // the start by itself.
  base.get_char();
  EXPECT_EQ(base.get_control_lines(),
            (std::vector<std::string>{"MSGID: 2:250/1 1a2b3c4d", "PID: x", "CHRS: CP437 2"}));
  EXPECT_EQ(base.get_char(), 0x01);

  TextOnlyBase plain("no control lines\r");
  EXPECT_TRUE(plain.get_control_lines().empty());
}

TEST(Defaults, BuildingAndAnswers) {
  TextOnlyBase base("");
  base.put_string("ab");
  base.put_line("cd");
  // The caller supplies the 0x01 mark; the default adds only the CR.
  base.put_kludge("\x01PID: x");
  EXPECT_EQ(base.built(), "abcd\r\x01PID: x\r");
  EXPECT_EQ(base.get_message_number(), 7);
  EXPECT_FALSE(base.base_exists());
  // A format without a lock of its own answers false, so false alone does not mean that another
  // writer holds the base.
  EXPECT_FALSE(base.lock_base());
  EXPECT_FALSE(base.unlock_base());
  EXPECT_EQ(base.get_cost(), 0);
}

}  // namespace
}  // namespace morvalen
