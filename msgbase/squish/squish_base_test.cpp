// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "msgbase/areas/area.h"
#include "msgbase/core/base_survey.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_test_support.h"
#include "tests/support/child_process.h"

namespace morvalen {
namespace {

using testing::get16;
using testing::get32;
using testing::HandMessage;
using testing::InspectableSquish;
using testing::put16;
using testing::put32;
using testing::read_bytes;
using testing::TempDir;
using testing::walk_chains;
using testing::write_bytes;
using testing::write_hand_base;
using testing::write_text_message;

// Checks the Squish engine from both sides: calls go through an InspectableSquish, and the results
// are compared with what lies in the .sqd and .sqi files. A test starts from a base laid down byte
// by byte with write_hand_base, or from one the engine creates and fills itself. A reading follows
// one order: set_base_path, open_base, a seek, read_header, then the text. After changes,
// walk_chains or raw reads at fixed offsets confirm the files. Tests share the global
// squish_layout, which opening a base can change, so the fixture resets it around each of them.
class SquishBaseTest : public ::testing::Test {
 protected:
  // Opening a base with longer headers leaves their lengths in the global squish_layout. Without
  // the reset, a test run after LongerHeadersMoveTheFrames would start with 300 and 32 in place of
  // 256 and 28.
  void SetUp() override { squish_layout = SquishLayout{}; }
  void TearDown() override { squish_layout = SquishLayout{}; }

  std::string base() const { return dir_.file("area"); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
  // checks still run on a base that did not open.
  void open(InspectableSquish& squish) {
    squish.set_base_path(base());
    ASSERT_EQ(squish.open_base(), 0);
  }
  // The creating object is gone when this returns; a test opens the base again with an object of
  // its own and so starts from what is in the files.
  void create_empty() {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.create_base(0, 0), 0);
  }

  // googletest makes a new fixture object for each test, so the base called "area" in one test is
  // not the one another test wrote.
  TempDir dir_;
};

// Sender and subject are fixed, and the fields not set here keep the defaults of HandMessage; a
// test that needs attributes, a date, control data or slack sets them on the result.
HandMessage hand(uint32_t umsgid, const std::string& to, const std::string& text) {
  HandMessage m;
  m.umsgid = umsgid;
  m.from = "Hand Sender";
  m.to = to;
  m.subject = "Hand subject";
  m.text = text;
  return m;
}

// The unique number is 3 and the position is 1, so a mix-up of the two ways of numbering shows at
// once. The last argument of write_hand_base is one above the highest number used.
TEST_F(SquishBaseTest, ReadsAHandMadeBase) {
  HandMessage m = hand(3, "Sysop", "Hello\r");
  m.attributes = kSquishPrivate | kSquishLocal | kSquishScanned;
  // The low word 0x2021 is the date: day 1 in the low five bits, month 1 in the next four, and 16
  // years after 1980 above them. The high word 0x6000 is the time: 0x6000 >> 11 gives hour 12,
  // with minutes and seconds zero.
  m.date_written = 0x60002021;  // bytes 21 20 00 60: 1 January 1996, 12:00:00
  write_hand_base(base(), {m}, 4);
  InspectableSquish squish;
  open(squish);
  // No message has number 1; the seek stops at the first number not below the one asked for, here
  // 3.
  squish.seek_first(1);
  ASSERT_TRUE(squish.seek_found());
  squish.read_header();
  EXPECT_EQ(squish.get_from(), "Hand Sender");
  EXPECT_EQ(squish.get_to(), "Sysop");
  EXPECT_EQ(squish.get_subject(), "Hand subject");
  EXPECT_EQ(squish.get_date(), "01-01-96");
  EXPECT_EQ(squish.get_time(), "12:00:00");
  EXPECT_TRUE(squish.is_private());
  EXPECT_TRUE(squish.is_local());
  EXPECT_FALSE(squish.is_received());
  EXPECT_FALSE(squish.is_echoed());  // the scanned bit is set
  EXPECT_FALSE(squish.is_deleted());
  EXPECT_EQ(squish.get_stored_number(), 3);
  EXPECT_EQ(squish.get_message_number(), 1);
  EXPECT_EQ(squish.get_highest_number(), 3);
  EXPECT_EQ(squish.count_messages(), 1);
  EXPECT_EQ(testing::read_all_text(squish), "Hello\r");
}

// The numbers have gaps: 3, 7, 9. Asking for 5 stops at 7, which is position 2, and get_location
// answers with the unique number 7, so that set_location can take it back later.
TEST_F(SquishBaseTest, SeeksByUniqueNumber) {
  write_hand_base(base(), {hand(3, "A", "a"), hand(7, "B", "b"), hand(9, "C", "c")}, 10);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(5);
  EXPECT_EQ(squish.get_message_number(), 2);
  EXPECT_EQ(squish.get_stored_number(), 7);
  EXPECT_EQ(squish.get_location(), 7);
  squish.seek_next();
  EXPECT_EQ(squish.get_stored_number(), 9);
  squish.seek_next();
  EXPECT_FALSE(squish.seek_found());
  // The walk has just run off the end; set_location puts the object back on a message from that
  // state.
  squish.set_location(7);
  EXPECT_EQ(squish.get_message_number(), 2);
  squish.seek_prior();
  EXPECT_EQ(squish.get_stored_number(), 3);
  squish.seek_prior();
  // Stepping back from the first message leaves position 0 with nothing found, one before the
  // first valid position.
  EXPECT_EQ(squish.get_message_number(), 0);
  EXPECT_FALSE(squish.seek_found());
  squish.seek_first(10);
  EXPECT_FALSE(squish.seek_found());
}

// With no message to stand on, the stored number is -1, while the count and the highest number are
// 0.
TEST_F(SquishBaseTest, EmptyBase) {
  create_empty();
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  EXPECT_FALSE(squish.seek_found());
  EXPECT_EQ(squish.get_stored_number(), -1);
  EXPECT_EQ(squish.count_messages(), 0);
  EXPECT_EQ(squish.get_highest_number(), 0);
}

TEST_F(SquishBaseTest, ControlInformationIsSkipped) {
  HandMessage m = hand(1, "A", "Text\r");
  // The cut keeps ten bytes, up to and including "1:", and drops the NUL. The text follows the
  // control bytes directly, so the reader has to skip them by their stored length; looking for a
  // terminator would run on into "Text".
  m.control = std::string("\x01MSGID: 1:2/3 4\0", 16).substr(0, 10);
  ASSERT_EQ(m.control.size(), 10u);
  write_hand_base(base(), {m}, 2);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(testing::read_all_text(squish), "Text\r");
}

TEST_F(SquishBaseTest, TextWithoutNulEndsAtTheEndOfItsArea) {
  HandMessage m = hand(1, "A", "No NUL here");
  // The frame is longer than its message: 11 bytes of text, then 20 bytes of slack. Filling the
  // slack with 'X' leaves no NUL to stop at, so only the recorded message length can end the text.
  m.slack = 20;  // bytes after message_length that are not text
  write_hand_base(base(), {m}, 2);
  std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  // The base has one message, so its slack is the last 20 bytes of the file.
  std::fill(data.end() - 20, data.end(), 'X');
  write_bytes(base() + ".sqd", data);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(testing::read_all_text(squish), "No NUL here");
}

// A data file cut inside a text (a damaged base, a copy stopped part way):
// what is there is delivered, and the text says it is not whole, so that a
// caller moving mail does not take it for the message. A whole text, read
// next, clears the mark.
TEST_F(SquishBaseTest, ATextTheFileCutsShortIsMarkedIncomplete) {
  write_hand_base(base(), {hand(1, "A", std::string(5000, 'a') + "\r")}, 2);
  std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  // Keeps the 256-byte base header, the 28-byte frame header, the 238 bytes of message header and
  // then 1000 of the 5001 text bytes. The lengths stored in the frame still claim the whole text.
  data.resize(256 + 28 + 238 + 1000);
  write_bytes(base() + ".sqd", data);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(testing::read_all_text(squish), std::string(1000, 'a'));
  EXPECT_TRUE(squish.text_incomplete());
}

TEST_F(SquishBaseTest, AWholeTextClearsTheIncompleteMark) {
  write_hand_base(base(), {hand(1, "A", "Whole\r"), hand(2, "B", std::string(3000, 'b'))}, 3);
  std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  // Message 2 is the last in the file, so the cut takes 100 of its 3000 bytes and leaves message 1
  // whole. Reading the short text first sets the mark that the second reading has to clear.
  data.resize(data.size() - 100);
  write_bytes(base() + ".sqd", data);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(2);
  squish.read_header();
  EXPECT_EQ(testing::read_all_text(squish), std::string(2900, 'b'));
  EXPECT_TRUE(squish.text_incomplete());
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(testing::read_all_text(squish), "Whole\r");
  EXPECT_FALSE(squish.text_incomplete());
}

// get_line over texts: each case lists the lines and, after each, whether
// it was wrapped and whether the text was then used up.
TEST_F(SquishBaseTest, GetLineFollowsTheLineRule) {
  struct Line {
    std::string text;
    // True for a line that no CR ended: one broken at the limit, and also the last one when the
    // text runs out.
    bool wrapped;
    // Taken after the line was fetched. A closing CR does not set it: after "DEF\r" the end has
    // not been seen yet, and one more call returns an empty line and sets it.
    bool at_end;
  };
  // Longer than the limit of 78 and without a space to break at, so it is cut hard into 78 and 22
  // characters.
  const std::string hundred(100, 'x');
  // Exactly the limit: the line is returned as wrapped before its CR is looked at, and the CR then
  // gives an empty line of its own.
  const std::string seventy_eight(78, 'y');
  // In the two-word case, 70 letters, a space and 20 letters make 91 characters, over 78, so the
  // break comes after the space and the first line keeps it: 71 characters. LF and 0x8D are
  // dropped wherever they stand, and neither ends a line.
  const struct {
    std::string name;
    std::string text;
    std::vector<Line> lines;
  } cases[] = {
      {"hard line ends",
       "ABC\rDEF\r",
       {{"ABC", false, false}, {"DEF", false, false}, {"", true, true}}},
      {"last line without CR", "ABC\rDEF", {{"ABC", false, false}, {"DEF", true, true}}},
      {"no spaces",
       hundred,
       {{std::string(78, 'x'), true, false}, {std::string(22, 'x'), true, true}}},
      {"second word crosses the limit",
       std::string(70, 'a') + " " + std::string(20, 'b') + "\r",
       {{std::string(70, 'a') + " ", true, false}, {std::string(20, 'b'), false, false}}},
      {"exactly max then CR",
       seventy_eight + "\r",
       {{seventy_eight, true, false}, {"", false, false}, {"", true, true}}},
      {"ignored characters",
       "A\nB\x8D"
       "C\r\n",
       {{"ABC", false, false}, {"", true, true}}},
      {"leading space kept at the start", " A\r", {{" A", false, false}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(base() + ".sqd");
    // The NUL is added here so that each text ends at a terminator within its area; the case
    // without one has its own test.
    write_hand_base(base(), {hand(1, "A", c.text + std::string(1, '\0'))}, 2);
    InspectableSquish squish;
    open(squish);
    squish.seek_first(1);
    squish.read_header();
    // Needed before the first get_line: it puts the reading at the start of the text.
    squish.start_text();
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(squish.get_line(78), c.lines[i].text) << c.name << " line " << i;
      EXPECT_EQ(squish.line_was_wrapped(), c.lines[i].wrapped) << c.name << " line " << i;
      EXPECT_EQ(squish.end_of_text(), c.lines[i].at_end) << c.name << " line " << i;
    }
  }
}

TEST_F(SquishBaseTest, OneLeadingSpaceIsDroppedAfterAWrap) {
  // Three spaces stand between the words. With a limit of 6, the first line takes "abcde" and one
  // space, which leaves two spaces before "fg" for the next line to deal with.
  write_hand_base(base(), {hand(1, "A", "abcde   fg\r")}, 2);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  squish.read_header();
  squish.start_text();
  EXPECT_EQ(squish.get_line(6), "abcde ");
  EXPECT_EQ(squish.get_line(6), " fg");  // one space dropped, the second stays
}

// The longest base header accepted is 356 bytes, and 357 is the first length refused. open_base is
// called directly because the helper open() insists on success.
TEST_F(SquishBaseTest, OpenRefusesAHeaderLongerThan356) {
  write_hand_base(base(), {hand(1, "A", "a")}, 2, 357);
  InspectableSquish squish;
  squish.set_base_path(base());
  EXPECT_EQ(squish.open_base(), kSquishHeaderTooLong);
}

// The last two arguments are the base header length and the frame header length stored in the
// file. Zero in either means "not given": opening keeps 256 and 28 in squish_layout, and the
// message is still found there.
TEST_F(SquishBaseTest, HeaderLengthZeroAndFrameHeaderSizeZeroKeepTheSettings) {
  write_hand_base(base(), {hand(1, "A", "zero\r")}, 2, 0, 0);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(squish.get_to(), "A");
  EXPECT_EQ(testing::read_all_text(squish), "zero\r");
  EXPECT_EQ(squish_layout.base_header_length, 256u);
  EXPECT_EQ(squish_layout.frame_header_length, 28u);
}

// The first frame starts at 300 and its message header 32 bytes further on. Code that used 256 or
// 28 as constants would read the wrong bytes for the addressee.
TEST_F(SquishBaseTest, LongerHeadersMoveTheFrames) {
  write_hand_base(base(), {hand(1, "Wide", "wide\r")}, 2, 300, 32);
  InspectableSquish squish;
  open(squish);
  EXPECT_EQ(squish_layout.base_header_length, 300u);
  EXPECT_EQ(squish_layout.frame_header_length, 32u);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(squish.get_to(), "Wide");
  EXPECT_EQ(testing::read_all_text(squish), "wide\r");
  // Written back whole, its own bytes beyond 256 included.
  std::vector<uint8_t> before = read_bytes(base() + ".sqd");
  ASSERT_TRUE(squish.lock_base());
  ASSERT_TRUE(squish.unlock_base());
  EXPECT_EQ(read_bytes(base() + ".sqd"), before);
}

TEST_F(SquishBaseTest, OpenFailures) {
  InspectableSquish squish;
  squish.set_base_path(base());
  EXPECT_EQ(squish.open_base(), kSquishIndexUnavailable);  // nothing there
  EXPECT_FALSE(squish.base_exists());
  // An index of zero bytes is a valid one, as in a base without messages, so opening gets past it
  // and fails on the data file. The two results show that the index is tried first.
  write_bytes(base() + ".sqi", {});
  EXPECT_EQ(squish.open_base(), platform::kFileNotFound);  // index, but no data file
}

TEST_F(SquishBaseTest, BasePathIsAbsoluteKeepsCaseAndCutsOnlyTheExtension) {
  // The relative names below are resolved against the current directory, so it has to stay the
  // temporary one until the end of the test.
  testing::ScopedChdir here(dir_.path());
  // The directory has dots in its name, to show that only the last part of a path is searched for
  // an extension. The "x" in "./x/../NetMail" is never created: that path is shortened as text,
  // without asking the file system.
  std::filesystem::create_directories(dir_.file(".hidden.d/Sub"));
  // The extension is dropped in any letter case, and only when it comes last: "fido.sqd.linux"
  // stays whole. A name that is nothing but ".sqd" is kept too, since cutting it would leave no
  // name. Backslashes become slashes.
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {"Mail/NetMail", dir_.path() + "/Mail/NetMail"},
      {"NetMail.SQD", dir_.path() + "/NetMail"},
      {"./x/../NetMail", dir_.path() + "/NetMail"},
      {".hidden.d/Sub/Area.sqd", dir_.path() + "/.hidden.d/Sub/Area"},
      {dir_.path() + "\\Back\\Slash", dir_.path() + "/Back/Slash"},
      // A name with dots, as tossers give bases on Linux, keeps them all:
      // only an extension of the base's own files is dropped.
      {"ru.linux.sqd", dir_.path() + "/ru.linux"},
      {"Sub/Demo.Chat.SQD", dir_.path() + "/Sub/Demo.Chat"},
      {"ru.linux", dir_.path() + "/ru.linux"},
      {"fido.local.Sqi", dir_.path() + "/fido.local"},
      {"a.b.c.sql", dir_.path() + "/a.b.c"},
      {"notes.txt", dir_.path() + "/notes.txt"},
      {"fido.sqd.linux", dir_.path() + "/fido.sqd.linux"},
      {".sqd", dir_.path() + "/.sqd"},
  };
  for (const auto& c : cases) {
    InspectableSquish squish;
    squish.set_base_path(c.given);
    EXPECT_EQ(squish.base_path(), c.expected) << c.given;
  }
  // An area named with its extension uses the same files.
  InspectableSquish with_extension;
  with_extension.set_base_path(".hidden.d/Sub/Area.SQD");
  // The name was given with ".SQD", yet new files get lower-case extensions.
  ASSERT_EQ(with_extension.create_base(0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file(".hidden.d/Sub/Area.sqd")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file(".hidden.d/Sub/Area.sqi")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file(".hidden.d/Sub/Area.sql")));
  InspectableSquish without;
  without.set_base_path(".hidden.d/Sub/Area");
  EXPECT_EQ(without.open_base(), 0);
}

// Two areas whose names differ after their first dot are two bases (they
// shared one under the old rule, and each showed the other's mail).
TEST_F(SquishBaseTest, AreasDifferingAfterADotAreTwoBases) {
  // The area's own name is the addressee of its message, so the second loop can tell whose mail it
  // reads. A shared base would show a count of 2.
  for (const char* name : {"fido.linux", "fido.local"}) {
    InspectableSquish squish;
    squish.set_base_path(dir_.file(name));
    ASSERT_EQ(squish.create_base(0, 0), 0);
    ASSERT_EQ(squish.open_base(), 0);
    ASSERT_EQ(write_text_message(squish, name, "text\r"), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.file("fido.linux.sqd")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("fido.sqd")));
  for (const char* name : {"fido.linux", "fido.local"}) {
    InspectableSquish squish;
    squish.set_base_path(dir_.file(name));
    ASSERT_EQ(squish.open_base(), 0);
    EXPECT_EQ(squish.count_messages(), 1);
    squish.seek_first(1);
    squish.read_header();
    EXPECT_EQ(squish.get_to(), name);
  }
}

// A base written under the old rule beside an area that now names other
// files: the check says where the mail is, and names no damage for it.
TEST_F(SquishBaseTest, CheckTellsOfABaseWrittenUnderTheOldRule) {
  // Under the old rule "fido.linux" was cut at its first dot and used the files of "fido", so both
  // bases have to exist for the check to have something to tell.
  write_hand_base(dir_.file("fido"), {hand(1, "Old", "old\r")}, 2);
  write_hand_base(dir_.file("fido.linux"), {hand(1, "New", "new\r")}, 2);
  Findings findings;
  squish::survey_base(dir_.file("fido.linux"))->check(findings);
  // Mail left under the old name is a warning and not a problem: the base being checked is sound
  // in itself.
  EXPECT_TRUE(findings.problems().empty()) << findings.problems().front();
  ASSERT_EQ(findings.warnings().size(), 1u);
  // rfind with start 0 can only match at the beginning, so this asks whether the warning starts
  // with the old data file's path. The current file must be named as well, further on in the text.
  EXPECT_EQ(findings.warnings()[0].rfind(dir_.file("fido.sqd") + ":", 0), 0u) << findings.warnings()[0];
  EXPECT_NE(findings.warnings()[0].find("fido.linux.sqd"), std::string::npos);
  // Nothing to tell where both rules name the same files, or where
  // nothing lies under the old name.
  Findings same;
  squish::survey_base(dir_.file("fido"))->check(same);
  EXPECT_TRUE(same.warnings().empty());
  std::filesystem::remove(dir_.file("fido.sqd"));
  Findings none;
  squish::survey_base(dir_.file("fido.linux"))->check(none);
  EXPECT_TRUE(none.warnings().empty());
}

// Only the extensions differ in case from what create_base would write, and each in its own way,
// so the two files have to be looked up separately.
TEST_F(SquishBaseTest, FilesAreFoundInAnyLetterCase) {
  write_hand_base(dir_.file("AREA"), {hand(1, "Upper", "u")}, 2);
  std::filesystem::rename(dir_.file("AREA.sqd"), dir_.file("AREA.SQD"));
  std::filesystem::rename(dir_.file("AREA.sqi"), dir_.file("AREA.Sqi"));
  InspectableSquish squish;
  squish.set_base_path(dir_.file("AREA"));
  ASSERT_EQ(squish.open_base(), 0);
  EXPECT_TRUE(squish.base_exists());
  EXPECT_EQ(squish.count_messages(), 1);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(squish.get_to(), "Upper");
}

// The first letter of the area string picks the kind of base and the rest is its path. Seeking
// from 0 finds the first message whatever its number, here 5.
TEST_F(SquishBaseTest, OpensThroughTheAreaOpener) {
  write_hand_base(base(), {hand(5, "Opener", "o")}, 6);
  AreaHandle area;
  ASSERT_TRUE(open_area("s" + base(), area));
  area->seek_first(0);
  ASSERT_TRUE(area->seek_found());
  area->read_header();
  EXPECT_EQ(area->get_to(), "Opener");
  EXPECT_EQ(area->get_stored_number(), 5);
  EXPECT_TRUE(close_area(area));
  EXPECT_FALSE(open_area("s" + dir_.file("missing"), area));
}

TEST_F(SquishBaseTest, LockTwiceAndUnlockUnheld) {
  create_empty();
  InspectableSquish squish;
  open(squish);
  const std::vector<uint8_t> before = read_bytes(base() + ".sqd");
  // An unlock without a lock must fail before it writes, or it would put an object's old picture
  // of the base over the files.
  EXPECT_FALSE(squish.unlock_base());
  EXPECT_EQ(read_bytes(base() + ".sqd"), before);  // nothing written
  ASSERT_TRUE(squish.lock_base());
  // While the lock is held, the new index record exists only in memory. Rereading .sqi at the
  // second lock would lose it, and the count at the end would be 0.
  ASSERT_EQ(write_text_message(squish, "A", "held\r"), 0);  // index not yet written back
  // The lock nests: a second lock_base must not reread the files over what
  // is held, and only the last unlock_base releases it.
  EXPECT_TRUE(squish.lock_base());
  // Two locks need two unlocks; the third finds nothing held and fails. By then the index has been
  // written: one record of 12 bytes.
  EXPECT_TRUE(squish.unlock_base());
  EXPECT_TRUE(squish.unlock_base());
  EXPECT_FALSE(squish.unlock_base());
  EXPECT_EQ(read_bytes(base() + ".sqi").size(), 12u);
  EXPECT_EQ(squish.count_messages(), 1);
  walk_chains(base());
}

TEST_F(SquishBaseTest, TheLockKeepsOtherProcessesOut) {
  write_hand_base(base(), {hand(1, "A", "a")}, 2);
  // Shortens the wait for a lock that will not come free: 150 tries at 100 ms would take about 15
  // seconds for each refused call below. The destructor sets the longer figures again even when an
  // ASSERT leaves the test early.
  struct QuickRetries {
    QuickRetries() { retry_count = 3, retry_delay_ms = 1; }
    ~QuickRetries() { retry_count = 150, retry_delay_ms = 100; }
  } quick;
  {
    // The lock has to be held by another process, hence a child. Its function returns 0 once the
    // lock is taken, and taken() must be checked first, or the refusals below would prove nothing.
    testing::HoldingChild holder([&] {
      auto* squish = new InspectableSquish;  // lives, holding the lock, until the child ends
      squish->set_base_path(base());
      if (squish->open_base() != 0) return 1;
      return squish->lock_base() ? 0 : 1;
    });
    ASSERT_TRUE(holder.taken());
    InspectableSquish squish;
    // Opening and reading work while another process holds the lock; only changes need it.
    open(squish);
    EXPECT_FALSE(squish.lock_base());
    squish.seek_first(1);
    squish.read_header();
    squish.delete_message();  // changes nothing without the lock
    EXPECT_EQ(squish.count_messages(), 1);
    EXPECT_EQ(write_text_message(squish, "B", "b"), platform::kAccessDenied);
    EXPECT_EQ(squish.count_messages(), 1);
  }
}

// An index record is 12 bytes: the frame's offset at 0, the unique number at 4, the hash of the
// addressee at 8. A received message has hash 0, and clearing the received mark brings the hash
// back from the name.
TEST_F(SquishBaseTest, RewriteHeaderStoresAttributesAndClearsTheHash) {
  write_hand_base(base(), {hand(1, "Sysop", "a"), hand(2, "Sysop", "b")}, 3);
  InspectableSquish squish;
  open(squish);
  squish.seek_first(2);
  squish.read_header();
  squish.set_received(true);
  // Not echoed is stored as the scanned bit being set, which is why kSquishScanned is expected in
  // the attributes below.
  squish.set_echoed(false);
  squish.rewrite_header();
  std::vector<uint8_t> index = read_bytes(base() + ".sqi");
  EXPECT_EQ(get32(index, 8), name_hash("Sysop"));
  EXPECT_EQ(get32(index, 12 + 8), 0u);
  std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  // The second record starts at byte 12 with the offset of its frame. The attributes are the first
  // field after the 28-byte frame header.
  const uint32_t frame = get32(index, 12);
  EXPECT_EQ(get32(data, frame + 28), kSquishReceived | kSquishScanned);

  squish.set_received(false);
  squish.rewrite_header();
  EXPECT_EQ(get32(read_bytes(base() + ".sqi"), 12 + 8), name_hash("Sysop"));
}

TEST_F(SquishBaseTest, RewriteHeaderKeepsLinksMadeSinceTheHeaderWasRead) {
  create_empty();
  InspectableSquish writer;
  open(writer);
  ASSERT_EQ(write_text_message(writer, "A", "first\r"), 0);
  InspectableSquish reader;
  open(reader);
  // The header is read while message 1 is still the last in the chain. The writer then links
  // message 2 behind it, so a rewrite that put back the frame as first read would cut message 2
  // off, and the walk would find one message.
  reader.seek_first(1);
  reader.read_header();
  ASSERT_EQ(write_text_message(writer, "B", "second\r"), 0);  // links after the first
  reader.set_received(true);
  reader.rewrite_header();
  testing::ChainWalk walk = walk_chains(base());
  EXPECT_EQ(walk.messages.size(), 2u);
}

// The only frame, at 256 right behind the base header, moves from one chain to the other: the
// message chain's ends become 0, and both ends of the free chain point to the same frame.
TEST_F(SquishBaseTest, DeletingTheOnlyMessage) {
  create_empty();
  InspectableSquish squish;
  open(squish);
  ASSERT_EQ(write_text_message(squish, "A", "only\r"), 0);
  squish.seek_first(1);
  squish.read_header();
  squish.delete_message();
  std::vector<uint8_t> d = read_bytes(base() + ".sqd");
  EXPECT_EQ(get32(d, 4), 0u);      // message_count
  EXPECT_EQ(get32(d, 8), 0u);      // highest_message
  EXPECT_EQ(get32(d, 104), 0u);    // first_frame
  EXPECT_EQ(get32(d, 108), 0u);    // last_frame
  EXPECT_EQ(get32(d, 112), 256u);  // first_free_frame
  EXPECT_EQ(get32(d, 116), 256u);  // last_free_frame
  EXPECT_EQ(get16(d, 256 + 24), kSquishFreeFrame);
  EXPECT_EQ(read_bytes(base() + ".sqi").size(), 0u);
  EXPECT_EQ(get32(d, 20), 2u);  // unique numbers are never given again
  walk_chains(base());
}

TEST_F(SquishBaseTest, DeletingKeepsBothChainsLinked) {
  create_empty();
  InspectableSquish squish;
  open(squish);
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(write_text_message(squish, "A", "m" + std::to_string(i)), 0);
  testing::ChainWalk before = walk_chains(base());
  ASSERT_EQ(before.messages.size(), 6u);
  // Middle, last, first: each end of the chain and its inside.
  for (int umsgid : {3, 6, 1}) {
    // The numbers stay valid through the loop because seek_first takes unique numbers; positions
    // would shift with each delete.
    squish.seek_first(umsgid);
    squish.read_header();
    squish.delete_message();
  }
  testing::ChainWalk after = walk_chains(base());
  // Numbers 1 to 6 are entries 0 to 5 of the first walk, so 2, 4 and 5 remain as entries 1, 3 and
  // 4. Freed frames join the end of their chain, in the order of deletion: 3, 6, 1.
  EXPECT_EQ(after.messages,
            (std::vector<uint32_t>{before.messages[1], before.messages[3], before.messages[4]}));
  EXPECT_EQ(after.free,
            (std::vector<uint32_t>{before.messages[2], before.messages[5], before.messages[0]}));
  squish.seek_first(0);
  std::vector<int32_t> left;
  for (; squish.seek_found(); squish.seek_next()) left.push_back(squish.get_stored_number());
  EXPECT_EQ(left, (std::vector<int32_t>{2, 4, 5}));
}

TEST_F(SquishBaseTest, AfterADeleteSeekNextAndSeekPriorMissNothing) {
  write_hand_base(base(), {hand(1, "A", "a"), hand(2, "B", "b"), hand(3, "C", "c")}, 4);
  for (bool forward : {true, false}) {
    // The round before deleted message 2, so each direction needs the base written anew.
    write_hand_base(base(), {hand(1, "A", "a"), hand(2, "B", "b"), hand(3, "C", "c")}, 4);
    InspectableSquish squish;
    open(squish);
    squish.seek_first(2);
    squish.read_header();
    squish.delete_message();
    // After the delete, message 3 has moved up to position 2, where the object stood. Simply
    // adding one to the position would pass over it; going back must give 1.
    forward ? squish.seek_next() : squish.seek_prior();
    ASSERT_TRUE(squish.seek_found());
    EXPECT_EQ(squish.get_stored_number(), forward ? 3 : 1);
  }
}

// Another program deletes messages before the one this object stands on:
// the reload taken with the lock finds it again by its unique number, and
// the walk goes on with the message that followed it.
TEST_F(SquishBaseTest, APositionSurvivesDeletesByAnotherProgram) {
  create_empty();
  InspectableSquish reader;
  open(reader);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(write_text_message(reader, "A", "m"), 0);
  reader.seek_first(3);
  reader.read_header();
  {
    InspectableSquish other;
    open(other);
    // Message 3 moves from position 3 to position 1 in the files, while the reader still holds the
    // index with all five.
    for (int umsgid : {1, 2}) {
      other.seek_first(umsgid);
      other.read_header();
      other.delete_message();
    }
  }
  // The rewrite takes the lock and with it the new index; the reader must then still stand on
  // number 3, or the delete that follows would remove another message.
  reader.set_received(true);
  reader.rewrite_header();
  EXPECT_EQ(reader.get_stored_number(), 3);
  reader.delete_message();
  std::vector<int32_t> rest;
  for (reader.seek_next(); reader.seek_found(); reader.seek_next()) {
    rest.push_back(reader.get_stored_number());
  }
  EXPECT_EQ(rest, (std::vector<int32_t>{4, 5}));
  walk_chains(base());
}

// Another process changes the index between two of our changes to a
// message: between its read_header and its rewrite_header, or between the
// rewrite and the delete. Each of our changes must be made to the index as
// that process left it, whichever side of our message its change falls on
// and whether or not it changes the number of records: the file must come
// out as the other process's index with our one change made to it.
TEST_F(SquishBaseTest, ChangesByAnotherProcessBetweenOursAreKept) {
  // In the middle of six messages, so that the other process can change records on either side of
  // it.
  constexpr uint32_t kOurs = 3;
  // The other process changes the base through the whole-index lock.
  using Change = std::function<void(InspectableSquish&)>;
  // Changes the bytes of the index but not its length, so a comparison of sizes would not notice
  // it.
  auto mark_received = [](int32_t umsgid) -> Change {
    return [umsgid](InspectableSquish& other) {
      other.seek_first(umsgid);
      other.read_header();
      other.set_received(true);
      other.rewrite_header();
    };
  };
  auto remove = [](int32_t umsgid) -> Change {
    return [umsgid](InspectableSquish& other) {
      other.seek_first(umsgid);
      other.read_header();
      other.delete_message();
    };
  };
  auto append = [](InspectableSquish& other) { write_text_message(other, "Newcomer", "new\r"); };
  const struct {
    std::string name;
    Change change;
  } cases[] = {
      {"appends a message", append},
      {"marks a later message received", mark_received(5)},
      {"marks an earlier message received", mark_received(1)},
      {"deletes a later message", remove(5)},
      {"deletes an earlier message", remove(1)},
      {"deletes a later message and appends one",
       [&](InspectableSquish& other) {
         // One record goes and one comes, so the index again has six records, but the last is now
         // number 7: unique numbers are not given again.
         remove(6)(other);
         append(other);
       }},
      {"deletes our message", remove(kOurs)},
  };
  // The index records as bytes, and ours changed in them.
  auto records_of = [](const std::vector<uint8_t>& index) {
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at + 12 <= index.size(); at += 12) {
      records.emplace_back(index.begin() + at, index.begin() + at + 12);
    }
    return records;
  };
  // The expected index is worked out from the bytes found just before our change: only the hash of
  // our record becomes 0. If the other process has deleted our message, nothing matches and the
  // index must stay as it was.
  auto with_ours_rewritten = [&](const std::vector<uint8_t>& index) {
    std::vector<uint8_t> result = index;
    for (size_t at = 0; at + 12 <= result.size(); at += 12) {
      if (get32(result, at + 4) == kOurs) put32(result, at + 8, 0);  // received: no hash
    }
    return result;
  };
  // Drops our record and closes the gap, the others keeping their order and bytes. Without our
  // record the result equals the input, so our delete must then change nothing.
  auto with_ours_deleted = [&](const std::vector<uint8_t>& index) {
    std::vector<uint8_t> result;
    for (const auto& record : records_of(index)) {
      if (get32(record, 4) != kOurs) result.insert(result.end(), record.begin(), record.end());
    }
    return result;
  };

  for (const auto& c : cases) {
    // Each change is tried at both moments, which makes 14 runs, each from a new base.
    for (bool before_rewrite : {true, false}) {
      SCOPED_TRACE(c.name + (before_rewrite ? ", before the rewrite" : ", before the delete"));
      std::filesystem::remove(base() + ".sqd");
      std::filesystem::remove(base() + ".sqi");
      create_empty();
      InspectableSquish ours;
      open(ours);
      for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(write_text_message(ours, "To " + std::to_string(i), "m\r"), 0);
      }
      ours.seek_first(kOurs);
      ours.read_header();
      ours.set_received(true);
      // The child holds the lock over its whole change and reports 0 only if opening, locking and
      // unlocking all succeed. `ours` stays open meanwhile, so its index in memory is out of date
      // afterwards.
      auto other_process_changes = [&] {
        testing::HoldingChild other([&] {
          InspectableSquish squish;
          squish.set_base_path(base());
          if (squish.open_base() != 0 || !squish.lock_base()) return 1;
          c.change(squish);
          return squish.unlock_base() ? 0 : 1;
        });
        ASSERT_TRUE(other.taken());
      };

      if (before_rewrite) other_process_changes();
      // Read after the other process may have acted, so its change is part of what is expected; a
      // snapshot taken earlier would demand that the change be lost.
      const std::vector<uint8_t> before_our_rewrite = read_bytes(base() + ".sqi");
      ours.rewrite_header();
      EXPECT_EQ(read_bytes(base() + ".sqi"), with_ours_rewritten(before_our_rewrite));
      if (!before_rewrite) other_process_changes();
      const std::vector<uint8_t> before_our_delete = read_bytes(base() + ".sqi");
      ours.delete_message();
      const std::vector<uint8_t> index = read_bytes(base() + ".sqi");
      EXPECT_EQ(index, with_ours_deleted(before_our_delete));
      // The message count in the data file must agree with the index, which holds 12 bytes for
      // each message.
      EXPECT_EQ(get32(read_bytes(base() + ".sqd"), 4), index.size() / 12);  // message_count
      walk_chains(base());
    }
  }
}

// The reading protocol of the notifier over three consecutive messages,
// each accepted and deleted: every message is visited, every line (the
// last one too) delivered. A deleted message before them makes the unique
// numbers differ from the positions.
TEST_F(SquishBaseTest, ReadingProtocolWalkWithDeletes) {
  create_empty();
  {
    InspectableSquish writer;
    open(writer);
    ASSERT_EQ(write_text_message(writer, "Keep", "before\r"), 0);
    ASSERT_EQ(write_text_message(writer, "Gone", "gone\r"), 0);
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(write_text_message(
                    writer, "Mail",
                    "From: a@b\r\rbody " + std::to_string(i) + "\rlast " + std::to_string(i)),
                0);
    }
    // Deleted only after the mails are written, so none of them can take over its frame, and that
    // frame is still in the free chain at the end.
    writer.seek_first(2);
    writer.read_header();
    writer.delete_message();
  }
  AreaHandle area;
  ASSERT_TRUE(open_area("S" + base(), area));
  // Number 2 is gone, so the seek stops at 3, which now has position 2. The walk has to start from
  // the unique number, not from the position.
  area->seek_first(2);
  ASSERT_TRUE(area->seek_found());
  const int32_t first_mail = area->get_stored_number();
  EXPECT_EQ(first_mail, 3);
  EXPECT_EQ(area->get_message_number(), 2);

  std::vector<int32_t> visited;
  std::vector<std::vector<std::string>> texts;
  // seek_next runs after the message it stood on was deleted, so the next mail already has that
  // position; each one must still be visited once.
  for (area->seek_first(first_mail); area->seek_found(); area->seek_next()) {
    area->read_header();
    visited.push_back(area->get_stored_number());
    area->start_text();
    // The texts do not end in CR, so the last line arrives together with the end of the text and
    // the loop stops after four lines. With a closing CR it would collect a fifth, empty one.
    std::vector<std::string> lines;
    while (!area->end_of_text()) lines.push_back(area->get_line(78));
    texts.push_back(lines);
    area->set_received(true);
    area->rewrite_header();
    area->delete_message();
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{3, 4, 5}));
  ASSERT_EQ(texts.size(), 3u);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(texts[i], (std::vector<std::string>{"From: a@b", "", "body " + n, "last " + n}));
  }
  EXPECT_TRUE(close_area(area));
  testing::ChainWalk walk = walk_chains(base());
  // "Keep" is what remains; the four free frames are "Gone" and the three mails.
  EXPECT_EQ(walk.messages.size(), 1u);
  EXPECT_EQ(walk.free.size(), 4u);
}

}  // namespace
}  // namespace morvalen
