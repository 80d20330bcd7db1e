// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_base.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "morvalen/morvalen.h"
#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::HoldingChild;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// --- Files and opening ------------------------------------------------------

TEST(HudsonOpen, ChecksThatTheFilesAgree) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, size_t>> files;  // name, size in bytes
    int expected;
    // Only records derived from the headers are missing (what a writer that
    // died in the middle of an append leaves behind): the base opens, and
    // opening it changes no byte; the next writer rebuilds them.
    bool opens_as_it_is = false;
  };
  const Case cases[] = {
      {"nothing there", {}, kBaseMissing},
      {"only the header file", {{"msghdr.bbs", 0}}, kBaseInconsistent},
      {"all empty",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 0}, {"msgidx.bbs", 0}, {"msgtoidx.bbs", 0},
        {"msgtxt.bbs", 0}},
       kBaseConsistent},
      {"10 headers, 9 index records",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 27}, {"msgtoidx.bbs", 360},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent, true},
      {"10 headers, part of the 10th index record",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 29}, {"msgtoidx.bbs", 342},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent, true},
      {"10 headers, 8 index records",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 24}, {"msgtoidx.bbs", 360},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent, true},
      {"10 headers, 10 index records, 9 recipient records",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 30}, {"msgtoidx.bbs", 324},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent, true},
      {"9 headers, 10 index records",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1683}, {"msgidx.bbs", 30}, {"msgtoidx.bbs", 324},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent},
      {"9 headers, 10 recipient records",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1683}, {"msgidx.bbs", 27}, {"msgtoidx.bbs", 360},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent},
      {"index one short, short info record",
       {{"msginfo.bbs", 405}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 27}, {"msgtoidx.bbs", 360},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent},
      {"10 headers, index with a stray byte",
       {{"msginfo.bbs", 406}, {"msghdr.bbs", 1870}, {"msgidx.bbs", 31}, {"msgtoidx.bbs", 360},
        {"msgtxt.bbs", 0}},
       kBaseConsistent},
      {"short info record",
       {{"msginfo.bbs", 405}, {"msghdr.bbs", 0}, {"msgidx.bbs", 0}, {"msgtoidx.bbs", 0},
        {"msgtxt.bbs", 0}},
       kBaseInconsistent},
      {"upper-case names",
       {{"MSGINFO.BBS", 406}, {"MSGHDR.BBS", 187}, {"MsgIdx.Bbs", 3}, {"MSGTOIDX.BBS", 36},
        {"MSGTXT.BBS", 0}},
       kBaseConsistent},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, size] : c.files) {
      write_bytes(dir.file(name), std::vector<uint8_t>(size, 0));
    }
    HudsonBase base;
    base.set_base_path(base_path(dir.path(), 1));
    EXPECT_EQ(base.hudson().check_base_files(), c.expected) << c.what;
    bool refused = c.expected == kBaseInconsistent && !c.opens_as_it_is;
    EXPECT_EQ(base.open_base(), refused ? kErrorInconsistent : 0) << c.what;
    base.close_base();
    if (c.expected != kBaseMissing) {
      // Neither opening nor refusing a base changes it.
      for (const auto& [name, size] : c.files) {
        EXPECT_EQ(std::filesystem::file_size(dir.file(name)), size) << c.what << ": " << name;
      }
    }
  }
}

TEST(HudsonOpen, CreatesAMissingBaseInLowerCase) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  for (const char* name : {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_EQ(std::filesystem::file_size(dir.file(name)), 0u) << name;
  }
  std::vector<uint8_t> expected(406, 0);
  expected[0] = 1;  // low_msg
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), expected);
  EXPECT_EQ(base->hudson().lowest_number(), 1);
  EXPECT_EQ(base->get_highest_number(), 0);
  EXPECT_EQ(base->close_base(), 0);
}

// An area id is a type letter, exactly three characters of board number and then the directory.
// The number may be padded with zeros or with spaces on either side, and both messages sit in one
// base, so only the board decides which one is found.
TEST(HudsonOpen, AreaIdGivesBoardAndDirectory) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 3, .board = 7, .to = "On seven", .text = "x\r"});
  files.add({.number = 4, .board = 42, .to = "On forty-two", .text = "y\r"});
  files.write(dir.path());
  for (const auto& [board_text, to] :
       {std::pair{"007", "On seven"}, {"  7", "On seven"}, {"42 ", "On forty-two"}}) {
    AreaHandle handle;
    ASSERT_TRUE(open_area(std::string("h") + board_text + dir.path() + "/", handle)) << board_text;
    handle->seek_first(1);
    ASSERT_TRUE(handle->seek_found()) << board_text;
    handle->read_header();
    EXPECT_EQ(handle->get_to(), to);
    // std::stoi skips leading blanks, stops at a trailing one and reads "007" as decimal, so it
    // yields 7, 7 and 42 for the three spellings.
    EXPECT_EQ(handle->get_sub_area(), std::stoi(board_text));
    EXPECT_TRUE(close_area(handle));
  }
}

TEST(HudsonOpen, RefusesBoardsOutsideOneToTwoHundred) {
  TempDir dir;
  // Each entry is three characters long, as the path format demands, so the directory after it is
  // still cut off at the right place. 201 is the first number past the upper limit and 000 the
  // last one below the lower.
  for (const char* board_text : {"000", "201", "255", "abc", "-1/"}) {
    HudsonBase base;
    base.set_base_path(std::string(board_text) + dir.path() + "/");
    EXPECT_EQ(base.open_base(), kErrorBadBoard) << board_text;
    AreaHandle handle;
    EXPECT_FALSE(open_area(std::string("H") + board_text + dir.path() + "/", handle));
    // A failed open_area has to leave the handle empty, because callers test the handle itself.
    EXPECT_FALSE(handle);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("msginfo.bbs")));  // nothing was created
}

// The board number forgotten: "H/var/fido/hud/" once took "/va" for the
// board and "r/fido/hud/" for the directory, and created a base there. A
// path whose first three characters are not a board number names no base
// at all, for every program.
TEST(HudsonOpen, APathWithoutABoardNumberNamesNoBase) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.path() + "/",         "1" + dir.path() + "/",
                                          "+01" + dir.path() + "/",  "$0A" + dir.path() + "/",
                                          "0 1" + dir.path() + "/",  ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(board_of(path), 0);
    EXPECT_FALSE(names_a_board(path));
    EXPECT_TRUE(base_directories(path).empty());
    EXPECT_TRUE(base_file_names(path).empty());
    HudsonBase base;
    base.set_base_path(path);
    EXPECT_EQ(base.create_base(0, 0), kErrorBadBoard);
    EXPECT_EQ(base.open_base(), kErrorBadBoard);
    // The catalog says why no base is there, and so does every opener.
    EXPECT_EQ(path_error(path), kErrorBadBoard);
    EXPECT_EQ(morvalen::path_error(*format_for_letter('H'), path), kErrorBadBoard);
    for (Access access : {Access::read_only, Access::read_write}) {
      Result<Area> area = Area::open("H" + path, access);
      ASSERT_FALSE(area);
      EXPECT_EQ(area.error().number, kErrorBadBoard);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Blanks around the digits are a board number as ever.
  for (const char* board : {"001", "  7", "42 ", " 9 ", "200"}) {
    EXPECT_TRUE(names_a_board(board + dir.path() + "/")) << board;
    EXPECT_EQ(path_error(board + dir.path() + "/"), 0) << board;
  }
  EXPECT_EQ(board_of("  7/x"), 7);
}

TEST(HudsonOpen, ReportsABaseThatCannotBeCreated) {
  TempDir dir;
  HudsonBase base;
  // The last directory does not exist. Opening creates the files of a base but not its directory,
  // so the system's own error comes back instead of a Hudson one.
  base.set_base_path(base_path(dir.path() + "/missing", 1));
  EXPECT_EQ(base.open_base(), platform::kPathNotFound);
  // After a failed open the object must still answer calls: a seek finds nothing and a write
  // returns an error.
  base.seek_first(1);
  EXPECT_FALSE(base.seek_found());
  base.start_new_message();
  EXPECT_NE(base.write_message(), 0);
}

TEST(HudsonOpen, KeepsALongDirectoryWhole) {
  TempDir dir;
  // With a 60-character component the path is longer than a short fixed buffer would hold. Had it
  // been cut, the file would turn up elsewhere or not at all, which the check on the full path
  // below notices.
  std::string deep = dir.path() + "/" + std::string(60, 'd') + "/more";
  std::filesystem::create_directories(deep);
  auto base = open_board(deep, 1);
  EXPECT_TRUE(std::filesystem::exists(deep + "/msginfo.bbs"));
  base->close_base();
}

TEST(HudsonOpen, CanBeOpenedAgainAfterClosing) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  EXPECT_EQ(base->close_base(), 0);
  // Another program writes a message meanwhile.
  {
    auto writer = open_board(dir.path(), 1);
    writer->start_new_message();
    ASSERT_EQ(writer->write_message(), 0);
    writer->close_base();
  }
  // Reopening the same object must read the info record afresh. The values from the first open
  // would still give a highest number of 0 although message 1 now exists.
  ASSERT_EQ(base->open_base(), 0);
  EXPECT_EQ(base->get_highest_number(), 1);
  base->seek_first(1);
  EXPECT_TRUE(base->seek_found());
  base->close_base();
}

// --- Walking a board --------------------------------------------------------

std::vector<int32_t> walk_forward(MessageBase& base, int32_t from) {
  std::vector<int32_t> numbers;
  // This is the order the seek calls expect: seek_first or seek_next moves, seek_found tells
  // whether a message is there, and read_header must run before the message's number is asked for.
  for (base.seek_first(from); base.seek_found(); base.seek_next()) {
    base.read_header();
    numbers.push_back(base.get_message_number());
  }
  return numbers;
}

TEST(HudsonSeek, PassesOverOtherBoardsAndDeletedMessages) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 5});
  files.add({.number = 7});
  files.add({.number = 8, .board = 2});
  files.add({.number = 6, .index_deleted = true});  // deleted whatever its header says
  files.add({.number = 9});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);

  base->seek_first(6);
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  EXPECT_EQ(base->get_stored_number(), 7);
  base->seek_next();
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  EXPECT_EQ(base->get_stored_number(), 9);
  EXPECT_EQ(base->get_location(), 9);
  base->seek_prior();
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  EXPECT_EQ(base->get_stored_number(), 7);
  base->seek_next();
  base->seek_next();
  EXPECT_FALSE(base->seek_found());

  EXPECT_EQ(walk_forward(*base, 1), (std::vector<int32_t>{5, 7, 9}));
  // A number of 0 or below starts at the board's first message.
  EXPECT_EQ(walk_forward(*base, 0), (std::vector<int32_t>{5, 7, 9}));
  EXPECT_EQ(walk_forward(*base, -3), (std::vector<int32_t>{5, 7, 9}));
  // Numbers beyond 16 bits do not wrap around onto low ones.
  EXPECT_EQ(walk_forward(*base, 65536 + 6), (std::vector<int32_t>{}));
  EXPECT_EQ(walk_forward(*base, 99999999), (std::vector<int32_t>{}));
  EXPECT_EQ(walk_forward(*base, 10), (std::vector<int32_t>{}));

  auto other = open_board(dir.path(), 3);
  other->seek_first(1);
  EXPECT_FALSE(other->seek_found());
}

TEST(HudsonSeek, WalksIndexWindowsWithBoardsInterleaved) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t record = 0; record < 600; ++record) {
    files.add({.number = static_cast<uint16_t>(record + 1),
               .board = static_cast<uint8_t>(record % 3 + 1)});
  }
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);  // board 1 holds records 0, 3, ..., 597

  // Record r holds number r + 1.
  std::vector<int32_t> numbers;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    numbers.push_back(base->get_stored_number());
    EXPECT_EQ(base->get_location(), base->get_stored_number());
  }
  ASSERT_EQ(numbers.size(), 200u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], static_cast<int32_t>(3 * i + 1));
  }

  // Backwards across the same window borders.
  std::vector<int32_t> back;
  base->seek_first(598);
  ASSERT_TRUE(base->seek_found());
  for (; base->seek_found(); base->seek_prior()) {
    base->read_header();
    back.push_back(base->get_stored_number());
  }
  ASSERT_EQ(back.size(), 200u);
  EXPECT_EQ(back.front(), 598);
  EXPECT_EQ(back.back(), 1);

  auto board3 = open_board(dir.path(), 3);  // its last message is at record 599
  board3->seek_first(600);
  ASSERT_TRUE(board3->seek_found());
  board3->read_header();
  EXPECT_EQ(board3->get_stored_number(), 600);
}

TEST(HudsonSeek, ReadsTheHeaderFields) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 12, .to = "John Doe", .text = "hi\r", .msg_attr = 0x40 | 0x10 | 0x08});
  // The fields are patched in the raw bytes after add has built the record and before write stores
  // it. The test thus checks the reader against fixed offsets and not against the class's own
  // writer.
  std::vector<uint8_t>& h = files.header;
  put_u16(h, 2, 11);
  put_u16(h, 4, 13);
  // The destination is spread over offsets 12 (net), 14 (node) and 20 (zone), the origin over 16,
  // 18 and 21. The values are all different, so a swapped pair shows up in the two address checks
  // below.
  put_u16(h, 12, 5020);
  put_u16(h, 14, 1042);
  put_u16(h, 16, 280);
  put_u16(h, 18, 5555);
  h[20] = 2;
  h[21] = 1;
  put_u16(h, 22, 77);
  // Byte 25 is a second attribute byte beside the one at 24 that msg_attr fills. The five flags
  // expected to be true are drawn from both, and the bits left clear must read as false.
  h[25] = 0x08 | 0x01;
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  base->read_header();
  EXPECT_EQ(base->get_to(), "John Doe");
  EXPECT_EQ(base->get_from(), "Sender");
  EXPECT_EQ(base->get_subject(), "Subject");
  EXPECT_EQ(base->get_date(), "05-01-96");
  EXPECT_EQ(base->get_time(), "12:34");
  EXPECT_EQ(base->get_reply_to(), 11);
  EXPECT_EQ(base->get_next_reply(), 13);
  EXPECT_EQ(base->get_cost(), 77);
  NetAddress orig, dest;
  base->get_orig_address(orig);
  base->get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{1, 280, 5555, 0}));
  EXPECT_EQ(dest, (NetAddress{2, 5020, 1042, 0}));
  EXPECT_TRUE(base->is_local());
  EXPECT_TRUE(base->is_received());
  EXPECT_TRUE(base->is_private());
  EXPECT_TRUE(base->is_crash());
  EXPECT_TRUE(base->is_kill_sent());
  EXPECT_FALSE(base->is_sent());
  EXPECT_FALSE(base->is_deleted());
}

// --- Text -------------------------------------------------------------------

struct LineCase {
  const char* what;
  std::vector<std::string> blocks;  // the message's blocks as stored
  uint16_t max;
  // The list ends with an empty line, because end_of_text becomes true only when a read meets the
  // end, not when the last character has been taken.
  std::vector<std::string> lines;   // every get_line until end_of_text
  // False means that a CR ended the line. A line cut at the maximum gives true, and so does one
  // that stops at the end of the text, which is why the closing empty line has true in each case.
  std::vector<bool> wrapped;        // line_was_wrapped after each
};

std::string words(size_t length) {  // "aaaa bbbb cccc ..." cut to length
  std::string text;
  // The loop runs past the wanted length and the result is cut afterwards. Each group takes five
  // characters, so words(7) is "aaaa bb" and spaces stand at every fifth place: 75 is the last of
  // them within 78.
  for (size_t i = 0; text.size() < length; ++i) {
    text += std::string(4, static_cast<char>('a' + i % 26));
    text += ' ';
  }
  return text.substr(0, length);
}

TEST(HudsonText, GetLineFollowsTheLineRules) {
  const std::string hundred = words(100);  // the last space within 78 is at 75
  const std::string exact = words(78);     // 78 characters with spaces, then CR
  // A cut goes after the last space that fits, or at max when there is none, and one space at the
  // start of the following line is dropped. In "abcd   ef" with max 5 the first line takes "abcd
  // ", one of the two remaining spaces vanishes and " ef" is left. In the last case 250 + 1 + 4
  // characters fill the 255, so the reader has to go back to the space in the first block after
  // already reading into the second.
  const LineCase cases[] = {
      {"two hard lines", {"ABC\rDEF\r"}, 78, {"ABC", "DEF", ""}, {false, false, true}},
      {"no final CR", {"A\rB"}, 78, {"A", "B", ""}, {false, true, true}},
      {"paragraph wraps at its last space",
       {hundred + "\r"}, 78, {hundred.substr(0, 75), hundred.substr(75), ""}, {true, false, true}},
      {"no space: cut at max", {std::string(100, 'x') + "\r"}, 78,
       {std::string(78, 'x'), std::string(22, 'x'), ""}, {true, false, true}},
      {"exactly max with spaces: cut before the CR is seen", {exact + "\r"}, 78,
       {exact.substr(0, 75), exact.substr(75), ""}, {true, false, true}},
      {"one leading space dropped after a wrap", {"abcd   ef\r"}, 5,
       {"abcd ", " ef", ""}, {true, false, true}},
      {"leading space kept at the start", {" ab\r"}, 78, {" ab", ""}, {false, true}},
      {"LF and soft line ends vanish", {"a\nb\x8d" "c\r\n\rd\r"}, 78, {"abc", "", "d", ""},
       {false, false, false, true}},
      {"a line across two blocks", {"hello wo", "rld\r"}, 78, {"hello world", ""}, {false, true}},
      {"empty blocks are skipped", {"ab", "", "", "cd\r"}, 78, {"abcd", ""}, {false, true}},
      {"wrap point in the earlier block",
       {std::string(250, 'x') + " abc", "defgh ij\r"}, 255,
       {std::string(250, 'x') + " ", "abcdefgh ij", ""}, {true, false, true}},
  };
  for (const LineCase& c : cases) {
    TempDir dir;
    HandMadeBase files;
    files.add({.number = 1, .blocks = c.blocks});
    files.write(dir.path());
    auto base = open_board(dir.path(), 1);
    base->seek_first(1);
    base->read_header();
    base->start_text();
    std::vector<std::string> lines;
    std::vector<bool> wrapped;
    // The limit of 20 lines makes a reader that never reports the end fail the comparison instead
    // of hanging the test.
    while (!base->end_of_text() && lines.size() < 20) {
      lines.push_back(base->get_line(c.max));
      // The flag describes the latest get_line, so it has to be fetched before the next one.
      wrapped.push_back(base->line_was_wrapped());
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(wrapped, c.wrapped) << c.what;
  }
}

TEST(HudsonText, GetCharAndPositionsCrossBlocks) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .blocks = {"ab", "", "c\r"}});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  base->read_header();
  base->start_text();
  EXPECT_EQ(base->get_char(), 'a');
  EXPECT_EQ(base->get_char(), 'b');
  int32_t at_c = base->get_text_position();
  EXPECT_EQ(base->get_char(), 'c');
  EXPECT_EQ(base->get_char(), '\r');
  EXPECT_FALSE(base->end_of_text());
  EXPECT_EQ(base->get_char(), 0);
  EXPECT_TRUE(base->end_of_text());
  base->start_text();
  base->set_text_position(at_c);
  EXPECT_EQ(base->get_char(), 'c');
  // Positions that name no place end the text instead of reading elsewhere.
  for (int32_t nowhere : {4, 65536 * 3 + 1, -1}) {
    base->set_text_position(nowhere);
    EXPECT_EQ(base->get_char(), 0) << nowhere;
    EXPECT_TRUE(base->end_of_text()) << nowhere;
  }
}

TEST(HudsonText, ReadsOnlyTheBlocksThatExist) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .text = "first message\r"});
  files.add({.number = 2, .text = "second\r"});
  put_u16(files.header, 187 + 10, 60);  // claims 60 blocks, the file holds 1 after its start
  put_u16(files.header, 187 + 8, 1);
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  base->read_header();
  EXPECT_EQ(all_lines(*base), (std::vector<std::string>{"first message", ""}));
  base->seek_next();
  base->read_header();
  EXPECT_EQ(all_lines(*base), (std::vector<std::string>{"second", ""}));
  EXPECT_TRUE(base->text_incomplete());  // 59 of its blocks are not there
  // A start beyond the file gives no text at all.
  put_u16(files.header, 187 + 8, 500);
  files.write(dir.path());
  base->seek_first(2);
  base->read_header();
  EXPECT_EQ(all_lines(*base), (std::vector<std::string>{""}));
  EXPECT_TRUE(base->text_incomplete());
  // The first message's blocks are all there.
  base->seek_first(1);
  base->read_header();
  base->start_text();
  EXPECT_FALSE(base->text_incomplete());
}

// A text of more than 64 blocks, made by hand, is read whole by every
// reader; the position's block half counts past 64 too.
TEST(HudsonText, ATextOfManyBlocksIsReadWhole) {
  std::string text;
  // The length is tested before each line is added, so the text ends just past 100000 bytes. At
  // 256 bytes a block that needs at least 391 blocks, far beyond the 64 asserted below.
  for (int i = 0; text.size() < 100000; ++i) text += "Line " + std::to_string(i) + "\r";
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .text = text});
  files.write(dir.path());
  ASSERT_GT(u16_at(files.header, 10), 64);
  auto base = open_board(dir.path(), 1);
  base->seek_first(1);
  base->read_header();
  base->start_text();
  EXPECT_FALSE(base->text_incomplete());
  std::string by_char;
  // The end is tested after each read and before the character is stored, so the 0 returned at the
  // end does not get into by_char.
  for (uint8_t c = base->get_char(); !base->end_of_text(); c = base->get_char()) {
    by_char.push_back(static_cast<char>(c));
  }
  // Comparing inside EXPECT_TRUE makes a failure print the two lengths and not two texts of 100000
  // characters.
  EXPECT_TRUE(by_char == text) << by_char.size() << " of " << text.size();
  std::string by_line;
  for (const std::string& line : all_lines(*base, 255)) by_line += line + "\r";
  // No line reaches 255 characters, so none is wrapped and each gets its CR back. The empty line
  // at the end of the text adds one CR more than was stored.
  EXPECT_TRUE(by_line == text + "\r") << by_line.size() << " of " << text.size();
}

// --- Rewriting and deleting -------------------------------------------------

TEST(HudsonUpdate, RewriteHeaderMarksTheRecipientRecord) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .to = "Alice"});
  files.add({.number = 2, .to = "Bob"});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);

  base->seek_first(1);
  base->read_header();
  base->set_subject("Changed");
  base->rewrite_header();
  std::vector<uint8_t> to_index = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(prefixed_at(to_index, 0), "Alice");
  EXPECT_EQ(prefixed_at(read_bytes(dir.file("msghdr.bbs")), 114), "Changed");

  base->set_received(true);
  base->rewrite_header();
  to_index = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(prefixed_at(to_index, 0), "* Received *");
  EXPECT_EQ(prefixed_at(to_index, 36), "Bob");
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs"))[24] & 0x10, 0x10);
  EXPECT_EQ(u16_at(read_bytes(dir.file("msgidx.bbs")), 0), 1);

  // Rewriting only what changed: the message read back as it was stored.
  base->seek_first(1);
  base->read_header();
  EXPECT_EQ(base->get_subject(), "Changed");
  EXPECT_TRUE(base->is_received());

  // A header another program marked deleted meanwhile is gone for the
  // update, and nothing is written.
  base->seek_next();
  base->read_header();
  std::vector<uint8_t> headers = read_bytes(dir.file("msghdr.bbs"));
  headers[187 + 24] |= 0x01;
  write_bytes(dir.file("msghdr.bbs"), headers);
  base->set_private(true);
  base->rewrite_header();
  EXPECT_EQ(base->last_error(), kErrorMessageGone);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs"))[187 + 24], 0x01);
  EXPECT_EQ(prefixed_at(read_bytes(dir.file("msgtoidx.bbs")), 36), "Bob");
}

TEST(HudsonUpdate, DeleteMarksTheMessageAndCountsItOffOnce) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .board = 3, .to = "Carol"});
  files.add({.number = 2, .board = 3});
  files.add({.number = 3, .board = 4});
  files.write(dir.path());
  // The board counters start at offset 6 of the info record, two bytes each, so board b is at 6 +
  // 2 * (b - 1): 10 for board 3 and 12 for board 4.
  auto base = open_board(dir.path(), 3);

  base->seek_first(1);
  base->read_header();
  base->delete_message();
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 4), 2);              // total_msgs
  EXPECT_EQ(u16_at(info, 6 + 2 * 2), 1);      // board 3
  EXPECT_EQ(u16_at(info, 6 + 2 * 3), 1);      // board 4 untouched
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs"))[24] & 0x01, 0x01);
  EXPECT_EQ(prefixed_at(read_bytes(dir.file("msgtoidx.bbs")), 0), "* Deleted *");
  EXPECT_EQ(u16_at(read_bytes(dir.file("msgidx.bbs")), 0), 0xFFFF);
  EXPECT_TRUE(base->is_deleted());
  // count_messages covers the whole base, not the open board: one message is left in board 3 and
  // one in board 4.
  EXPECT_EQ(base->count_messages(), 2);

  base->delete_message();  // again: no count changes
  info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 4), 2);
  EXPECT_EQ(u16_at(info, 6 + 2 * 2), 1);

  base->seek_first(1);
  base->read_header();
  EXPECT_EQ(base->get_stored_number(), 2);
}

// A message of no board (0 or beyond 200 in its header and index record)
// is reached only by the search, which covers every board; deleting it
// changes no count, the per-board counts having no place for it.
TEST(HudsonUpdate, MessagesOfNoBoardChangeNoCount) {
  for (uint8_t bad_board : {0, 201, 255}) {
    TempDir dir;
    HandMadeBase files;
    files.add({.number = 1, .board = 1});
    files.add({.number = 2, .board = bad_board, .to = "Nobody's"});
    files.write(dir.path());
    std::vector<uint8_t> info_before = read_bytes(dir.file("msginfo.bbs"));
    auto base = open_board(dir.path(), 1);
    base->search_to_first("Nobody's", "");
    ASSERT_TRUE(base->search_to_found()) << int{bad_board};
    EXPECT_EQ(base->get_stored_number(), 2);
    base->delete_message();
    EXPECT_EQ(base->last_error(), 0) << int{bad_board};
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs"))[187 + 24] & 0x01, 0x01) << int{bad_board};
    EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), info_before) << int{bad_board};
  }
}

TEST(HudsonUpdate, CountMessagesReadsTheFile) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n = 1; n <= 3; ++n) files.add({.number = n});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  put_u16(files.info, 4, 2);  // another program's count
  write_bytes(dir.file("msginfo.bbs"), files.info);
  EXPECT_EQ(base->count_messages(), 2);
  EXPECT_EQ(base->hudson().total_count(), 3);  // the info in memory is older
  EXPECT_EQ(base->hudson().index_count(), 3);
}

// An info record whose counts exceed the records (random bytes, another
// base's record) is not taken for the base's: the count is the messages
// the records hold, and the next writer writes the counts right.
TEST(HudsonUpdate, CountsBeyondTheRecordsAreNotTakenForTheBase) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n = 1; n <= 3; ++n) files.add({.number = n, .msg_attr = n == 2 ? kAttrDeleted : uint8_t{0}});
  for (size_t at = 4; at < 406; ++at) files.info[at] = static_cast<uint8_t>(at * 37 + 11);
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  EXPECT_EQ(base->count_messages(), 2);
  ASSERT_TRUE(base->lock_base());
  ASSERT_TRUE(base->unlock_base());
  const std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 4), 2);
  EXPECT_EQ(u16_at(info, 6), 2);
  for (size_t board = 2; board <= 200; ++board) EXPECT_EQ(u16_at(info, 4 + 2 * board), 0) << board;
}

// --- The base lock ----------------------------------------------------------

class HudsonLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The retry settings are global. Three tries 1 ms apart let the tests that expect a lock to
    // fail finish quickly, and TearDown puts the old values back for the other tests in this
    // process.
    saved_count_ = retry_count;
    saved_delay_ = retry_delay_ms;
    retry_count = 3;
    retry_delay_ms = 1;
  }
  void TearDown() override {
    retry_count = saved_count_;
    retry_delay_ms = saved_delay_;
  }

  // A child process that holds one lock byte of the base in `dir`: 406 by
  // default, the byte this system and some other Hudson programs lock; 407
  // is the byte the other Hudson writers lock.
  static int hold_lock(const std::string& dir, int32_t byte = 406) {
    static BlockFile info;  // stays open in the child until it ends
    assign_file(info, dir + "/msginfo.bbs");
    open_mode = 0x42;
    if (!open_retry(info, 406)) return 1;
    return lock_region(info, byte, 1) == 0 ? 0 : 1;
  }

  // True when another process can take the lock byte at once.
  static bool lock_is_free(const std::string& dir, int32_t byte = 406) {
    // The byte is tried from a second process, since the question is what other programs would
    // meet. The tests lock the base themselves right after this, so the probe must not outlive the
    // call.
    HoldingChild child([&] { return hold_lock(dir, byte); });
    return child.taken();
  }

  // A child that takes one lock byte, tells the parent and gives the byte
  // up by ending `hold_ms` later, without anyone asking it to.
  static pid_t hold_lock_for(const std::string& dir, int32_t byte, int hold_ms) {
    // The child sends one status byte once it has tried for the lock, and the parent blocks on it.
    // When this returns a process id, the byte is therefore already held, and the caller has to
    // collect the child with waitpid.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      char status = static_cast<char>(hold_lock(dir, byte));
      if (write(ready[1], &status, 1) != 1) _exit(2);
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      // _exit ends the child without running the exit handlers or flushing the buffers copied from
      // the test process. The lock goes with the process.
      _exit(0);
    }
    // The parent's copy of the write end must be closed before reading, or a child that died
    // without writing would leave the read waiting forever instead of returning 0.
    close(ready[1]);
    char status = 1;
    if (pid < 0 || read(ready[0], &status, 1) != 1 || status != 0) pid = -1;
    close(ready[0]);
    return pid;
  }

  uint16_t saved_count_ = 0;
  uint16_t saved_delay_ = 0;
};

TEST_F(HudsonLock, WritersWaitForTheLockAndGiveUpWithoutStoring) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 1, .to = "Dave"});
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  {
    HoldingChild holder([&] { return hold_lock(dir.path()); });
    ASSERT_TRUE(holder.taken());
    EXPECT_FALSE(base->lock_base());
    base->start_new_message();
    base->put_line("never stored");
    EXPECT_EQ(base->write_message(), kErrorLockFailed);
    base->seek_first(1);
    base->read_header();
    // delete_message returns nothing, so that it gave up without the lock can be seen only from
    // the file comparisons below.
    base->delete_message();
  }
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), files.header);
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), files.index);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), files.info);
  EXPECT_EQ(read_bytes(dir.file("msgtxt.bbs")), files.text);
}

TEST_F(HudsonLock, EveryOperationReleasesTheLockItTook) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  base->start_new_message();
  ASSERT_EQ(base->write_message(), 0);
  EXPECT_TRUE(lock_is_free(dir.path()));
  base->seek_first(1);
  base->read_header();
  base->delete_message();
  EXPECT_TRUE(lock_is_free(dir.path()));

  // A write that fails after taking the lock releases it too.
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  // Offset 2 is the highest number given out. After 0xFFFE the next would be 0xFFFF, which marks
  // deleted records in the index, so the write has to fail with the numbers exhausted.
  put_u16(info, 2, 0xFFFE);
  write_bytes(dir.file("msginfo.bbs"), info);
  base->start_new_message();
  EXPECT_EQ(base->write_message(), kErrorNumbersExhausted);
  EXPECT_TRUE(lock_is_free(dir.path()));

  // So does a lock whose info record cannot be read once it is taken.
  std::filesystem::resize_file(dir.file("msginfo.bbs"), 100);
  EXPECT_FALSE(base->lock_base());
  EXPECT_TRUE(lock_is_free(dir.path()));
  // The whole record is put back, because the steps below need a lock that succeeds and that
  // includes reading all 406 bytes.
  write_bytes(dir.file("msginfo.bbs"), info);

  // A lock taken by the caller stays with the caller.
  ASSERT_TRUE(base->lock_base());
  // Taking a lock that is already held succeeds and is not counted: the single unlock_base below
  // frees it after two calls. An operation in between must not release it either.
  EXPECT_TRUE(base->lock_base());
  base->seek_first(1);
  base->delete_message();
  EXPECT_FALSE(lock_is_free(dir.path()));
  EXPECT_TRUE(base->unlock_base());
  EXPECT_TRUE(lock_is_free(dir.path()));
}

// Another Hudson writer holding either byte alone, 406 or 407, keeps our
// writer out: it waits (bounded) and stores nothing when the byte stays
// held, and stores the message once the byte is given up.
TEST_F(HudsonLock, AHolderOfEitherLockByteMakesWritersWait) {
  for (int32_t byte : {406, 407}) {
    SCOPED_TRACE("held byte " + std::to_string(byte));
    TempDir dir;
    auto base = open_board(dir.path(), 1);
    base->start_new_message();
    ASSERT_EQ(base->write_message(), 0);
    const std::vector<uint8_t> header = read_bytes(dir.file("msghdr.bbs"));
    const std::vector<uint8_t> text = read_bytes(dir.file("msgtxt.bbs"));
    {
      HoldingChild holder([&] { return hold_lock(dir.path(), byte); });
      ASSERT_TRUE(holder.taken());
      base->start_new_message();
      base->put_line("never stored");
      EXPECT_EQ(base->write_message(), kErrorLockFailed);
      EXPECT_FALSE(base->lock_base());
    }
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), header);
    EXPECT_EQ(read_bytes(dir.file("msgtxt.bbs")), text);
    // The failed attempt left neither byte held.
    EXPECT_TRUE(lock_is_free(dir.path(), 406));
    // A writer that gets one byte and then fails on the other has to give the first one back, or
    // it would shut out programs that use that byte.
    EXPECT_TRUE(lock_is_free(dir.path(), 407));

    retry_count = 200;  // up to 2 s, far more than the holder keeps the byte
    retry_delay_ms = 10;
    const pid_t holder = hold_lock_for(dir.path(), byte, 300);
    ASSERT_GT(holder, 0);
    const auto start = std::chrono::steady_clock::now();
    base->start_new_message();
    base->put_line("stored after the wait");
    EXPECT_EQ(base->write_message(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The holder keeps the byte for 300 ms from its own start, while the clock here starts a
    // little later. The bound of 200 ms leaves room for that and still proves that the write
    // waited.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    // One message from before and the one stored after the wait; the attempt that failed is not
    // counted.
    EXPECT_EQ(base->count_messages(), 2);
    // The short settings must return before the next round, which again expects a lock failure and
    // would otherwise wait 2 s for each one.
    retry_count = 3;
    retry_delay_ms = 1;
  }
}

// While we hold the base lock, programs of both conventions are kept out.
TEST_F(HudsonLock, TheLockHoldsBothBytes) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  ASSERT_TRUE(base->lock_base());
  EXPECT_FALSE(lock_is_free(dir.path(), 406));
  EXPECT_FALSE(lock_is_free(dir.path(), 407));
  // The info record fills bytes 0 to 405, so the two lock bytes lie just past its end and the
  // record itself is not locked.
  EXPECT_TRUE(lock_is_free(dir.path(), 405));  // nothing more than the two
  EXPECT_TRUE(lock_is_free(dir.path(), 408));
  EXPECT_TRUE(base->unlock_base());
  EXPECT_TRUE(lock_is_free(dir.path(), 406));
  EXPECT_TRUE(lock_is_free(dir.path(), 407));
}

TEST_F(HudsonLock, LockRereadsTheInfoRecord) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  put_u16(info, 2, 41);  // another writer gave out 41 numbers
  write_bytes(dir.file("msginfo.bbs"), info);
  EXPECT_EQ(base->get_highest_number(), 0);
  ASSERT_TRUE(base->lock_base());
  // Taking the lock refreshes the info in memory. A writer that went on from the stale 0 would
  // give out numbers the other one has already used.
  EXPECT_EQ(base->get_highest_number(), 41);
  EXPECT_TRUE(base->unlock_base());
}

// --- The reading protocol ---------------------------------------------------

TEST(HudsonProtocol, NotifierWalkVisitsEveryMessageAndLine) {
  TempDir dir;
  auto board1 = open_board(dir.path(), 1);
  auto board2 = open_board(dir.path(), 2);
  const std::string long_line = words(120);
  auto write = [](HudsonBase& base, const std::string& to, const std::vector<std::string>& lines) {
    base.start_new_message();
    base.set_to(to);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 < lines.size()) {
        base.put_line(lines[i]);
      } else {
        base.put_string(lines[i]);  // the last line without a CR of its own
      }
    }
    // A failed ASSERT returns from this lambda only, not from the test, and gtest needs the lambda
    // to return void for it.
    ASSERT_EQ(base.write_message(), 0);
  };
  std::vector<std::vector<std::string>> texts;
  for (int i = 0; i < 3; ++i) {
    std::string tag = "message " + std::to_string(i);
    texts.push_back(
        {"From: a@b.c", "", tag, long_line, std::string(300, 'a' + i), "last of " + tag});
    write(*board1, "Mail", texts.back());
    // Writing to both boards in turn gives board 1 the numbers 1, 3 and 5 and board 2 the numbers
    // 2, 4 and 6, so the walk has to pass a foreign message at each step.
    write(*board2, "Other", {"not for board 1"});
  }
  // The lines a reader should see: the long ones wrapped at 78.
  auto expected_lines = [&](const std::vector<std::string>& text) {
    std::vector<std::string> lines = {text[0], text[1], text[2], long_line.substr(0, 75),
                                      long_line.substr(75)};
    // A line of 300 equal letters has no space to break at, so it is cut at 78, 156 and 234, and
    // 66 letters remain.
    lines.push_back(text[4].substr(0, 78));
    lines.push_back(text[4].substr(78, 78));
    lines.push_back(text[4].substr(156, 78));
    lines.push_back(text[4].substr(234));
    lines.push_back(text[5]);
    return lines;
  };

  AreaHandle handle;
  ASSERT_TRUE(open_area("h001" + dir.path() + "/", handle));
  MessageBase& base = *handle;
  std::vector<int32_t> visited;
  std::vector<std::vector<std::string>> read_texts;
  // The body deletes the message the walk stands on, so seek_next has to go on from that position
  // although its index record no longer names a live message.
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    visited.push_back(base.get_message_number());
    EXPECT_EQ(base.get_to(), "Mail");
    EXPECT_FALSE(base.is_received());
    std::vector<std::string> lines;
    base.start_text();
    while (!base.end_of_text()) lines.push_back(base.get_line(78));
    // Only an empty line at the very end is dropped; the blank second line of each message is part
    // of the text and stays.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the end of the text
    read_texts.push_back(lines);
    base.set_received(true);
    base.rewrite_header();
    base.delete_message();
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 3, 5}));
  ASSERT_EQ(read_texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read_texts[i], expected_lines(texts[i])) << i;
  // Three of the six messages were deleted. The count is for the whole base, so what remains are
  // those of board 2.
  EXPECT_EQ(base.count_messages(), 3);
  EXPECT_TRUE(close_area(handle));

  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 6), 0);  // board 1
  EXPECT_EQ(u16_at(info, 8), 3);  // board 2
  EXPECT_EQ(walk_forward(*board2, 1), (std::vector<int32_t>{2, 4, 6}));
  // This object was opened before the deletions were made through the other handle, and its walk
  // must still see them.
  EXPECT_EQ(walk_forward(*board1, 1), (std::vector<int32_t>{}));
}

}  // namespace
}  // namespace morvalen::hudson_test
