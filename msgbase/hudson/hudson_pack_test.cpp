// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_pack.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_switch.h"
#include "msgbase/hudson/hudson_test_support.h"

namespace morvalen::hudson_test {
namespace {

using Bytes = std::vector<uint8_t>;
using ::morvalen::testing::read_bytes;
using ::morvalen::testing::TempDir;
using ::morvalen::testing::write_bytes;

constexpr size_t kHdr = 187;

Bytes slice(const Bytes& bytes, size_t at, size_t length) {
  return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes u16s(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t value : values) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

std::vector<std::string> check_problems(const std::string& dir) {
  Findings findings;
  survey_base(base_path(dir, 1))->check(findings);
  return findings.problems();
}

// Five records in two boards: #1 (board 1), #2 deleted (board 2, two
// blocks), #3 (board 1, two blocks, replies to #1, next reply #5), #4
// whose index record is 0xFFFF while its header is not deleted, #5
// (board 2, replies to #3, next reply the deleted #2). Bytes the library
// never looks at (the reserved header word, the rest of each text block)
// are filled so that byte-for-byte copies show.
class HudsonPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    hand_.add({.number = 1, .board = 1, .to = "Alice", .text = "one\r"});
    hand_.add({.number = 2, .board = 2, .to = "Bob", .text = std::string(300, 'b') + "\r",
               .msg_attr = 0x01});
    hand_.add({.number = 3, .board = 1, .to = "Carol", .text = std::string(300, 'c') + "\r"});
    hand_.add({.number = 4, .board = 1, .to = "Dave", .text = "four\r", .index_deleted = true});
    hand_.add({.number = 5, .board = 2, .to = "Eve", .text = "five\r"});
    // The hand-made info counts #4 as live; the index says it is not.
    put_u16(hand_.info, 4, 3);
    put_u16(hand_.info, 6, 2);
    put_u16(hand_.info, 2, 9);  // numbers given out beyond the last live one
    put_u16(hand_.header, 2 * kHdr + 2, 1);
    put_u16(hand_.header, 2 * kHdr + 4, 5);
    put_u16(hand_.header, 4 * kHdr + 2, 3);
    put_u16(hand_.header, 4 * kHdr + 4, 2);
    for (size_t r = 0; r < 5; ++r) put_u16(hand_.header, r * kHdr + 6, static_cast<uint16_t>(0xA0 + r));
    for (size_t b = 0; b < hand_.text.size() / 256; ++b) hand_.text[b * 256 + 255] = static_cast<uint8_t>(b);
    hand_.write(dir_);
    // Two users: user 0 read up to #4 in board 1 and #5 in board 2, user 1
    // nothing in board 1 and #2 in board 2.
    Bytes last_read(800, 0);
    put_u16(last_read, 0, 4);
    put_u16(last_read, 2, 5);
    put_u16(last_read, 400 + 2, 2);
    write_bytes(dir_ + "/lastread.bbs", last_read);
    // Records 1 (deleted), 4, 2 and 9 (beyond the base) wait for export.
    write_bytes(dir_ + "/echomail.bbs", u16s({1, 4, 2, 9}));
    ASSERT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
  }

  bool pack(bool renumber = false, bool dry_run = false) {
    PackOptions options;
    options.renumber = renumber;
    options.dry_run = dry_run;
    bool ok = pack_base(base_path(dir_, 1), options, &report_);
    EXPECT_TRUE(ok) << report_.failure;
    return ok;
  }

  // Header record `r` of the hand-made base with its start block moved.
  Bytes header_of(size_t r, uint16_t start_block) const {
    Bytes header = slice(hand_.header, r * kHdr, kHdr);
    put_u16(header, 8, start_block);
    return header;
  }
  Bytes blocks_of(size_t first, size_t count) const {
    return slice(hand_.text, first * 256, count * 256);
  }
  Bytes to_index_of(size_t r) const { return slice(hand_.to_index, r * 36, 36); }

  Bytes file(const char* name) const { return read_bytes(dir_ + "/" + name); }

  TempDir temp_;
  std::string dir_;
  HandMadeBase hand_;
  PackReport report_;
};

TEST_F(HudsonPacking, KeepsLiveRecordsByteForByteAndClosesUpTheText) {
  ASSERT_TRUE(pack());
  EXPECT_EQ(report_.live_messages, 3);
  EXPECT_EQ(report_.dropped_messages, 2);
  EXPECT_FALSE(report_.renumbered);
  // Old blocks: #1 at 0, #2 at 1-2, #3 at 3-4, #4 at 5, #5 at 6.
  EXPECT_EQ(file("msghdr.bbs"), join({header_of(0, 0), header_of(2, 1), header_of(4, 3)}));
  EXPECT_EQ(file("msgtxt.bbs"), join({blocks_of(0, 1), blocks_of(3, 2), blocks_of(6, 1)}));
  EXPECT_EQ(file("msgidx.bbs"), Bytes({1, 0, 1, 3, 0, 1, 5, 0, 2}));
  EXPECT_EQ(file("msgtoidx.bbs"), join({to_index_of(0), to_index_of(2), to_index_of(4)}));
  Bytes info(406, 0);
  put_u16(info, 0, 1);  // low
  put_u16(info, 2, 9);  // high, as given out
  put_u16(info, 4, 3);  // total
  put_u16(info, 6, 2);  // board 1
  put_u16(info, 8, 1);  // board 2
  EXPECT_EQ(file("msginfo.bbs"), info);
  // Records moved: 4 became 2 and 2 became 1; the others' messages went.
  EXPECT_EQ(file("echomail.bbs"), u16s({2, 1}));
  Bytes last_read(800, 0);
  put_u16(last_read, 0, 4);
  put_u16(last_read, 2, 5);
  put_u16(last_read, 402, 2);
  EXPECT_EQ(file("lastread.bbs"), last_read);
  EXPECT_TRUE(check_problems(dir_).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msgpack.rdy"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msghdr.bbs.new"));
  EXPECT_EQ(report_.bytes_after, static_cast<int64_t>(3 * 187 + 4 * 256 + 9 + 3 * 36 + 406 + 800 + 4));
}

TEST_F(HudsonPacking, RenumberingMovesReplyLinksAndLastReadRecords) {
  ASSERT_TRUE(pack(/*renumber=*/true));
  EXPECT_TRUE(report_.renumbered);
  Bytes first = header_of(0, 0), third = header_of(2, 1), fifth = header_of(4, 3);
  put_u16(third, 0, 2);
  put_u16(third, 2, 1);
  put_u16(third, 4, 3);
  put_u16(fifth, 0, 3);
  put_u16(fifth, 2, 2);
  put_u16(fifth, 4, 0);  // its next reply was deleted
  EXPECT_EQ(file("msghdr.bbs"), join({first, third, fifth}));
  EXPECT_EQ(file("msgidx.bbs"), Bytes({1, 0, 1, 2, 0, 1, 3, 0, 2}));
  Bytes info(406, 0);
  put_u16(info, 0, 1);
  put_u16(info, 2, 3);
  put_u16(info, 4, 3);
  put_u16(info, 6, 2);
  put_u16(info, 8, 1);
  EXPECT_EQ(file("msginfo.bbs"), info);
  // Each to the new number of the highest live message not above it: #4
  // went, so 4 becomes #3's new 2; 5 is 3; 2 (deleted) becomes #1's 1.
  Bytes last_read(800, 0);
  put_u16(last_read, 0, 2);
  put_u16(last_read, 2, 3);
  put_u16(last_read, 402, 1);
  EXPECT_EQ(file("lastread.bbs"), last_read);
  EXPECT_EQ(file("echomail.bbs"), u16s({2, 1}));
  EXPECT_TRUE(check_problems(dir_).empty());

  // The library reads it so, and the next message gets number 4.
  auto board = open_board(dir_, 1);
  EXPECT_EQ(board->get_last_read(0), 2);
  board->seek_first(1);
  std::vector<int32_t> numbers;
  while (board->seek_found()) {
    board->read_header();
    numbers.push_back(board->get_stored_number());
    board->seek_next();
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
  board->start_new_message();
  board->put_line("new");
  ASSERT_EQ(board->write_message(), 0);
  board->close_base();
  EXPECT_EQ(u16_at(file("msghdr.bbs"), 3 * kHdr), 4);
}

TEST_F(HudsonPacking, ADryRunAndASecondPackChangeNothing) {
  const Bytes headers = file("msghdr.bbs"), texts = file("msgtxt.bbs");
  ASSERT_TRUE(pack(false, /*dry_run=*/true));
  EXPECT_EQ(report_.dropped_messages, 2);
  EXPECT_FALSE(report_.nothing_to_do);
  EXPECT_LT(report_.bytes_after, report_.bytes_before);
  EXPECT_EQ(file("msghdr.bbs"), headers);
  EXPECT_EQ(file("msgtxt.bbs"), texts);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msghdr.bbs.new"));
  ASSERT_TRUE(pack());
  const Bytes packed = file("msghdr.bbs");
  ASSERT_TRUE(pack());
  EXPECT_TRUE(report_.nothing_to_do);
  EXPECT_EQ(report_.bytes_after, report_.bytes_before);
  EXPECT_EQ(file("msghdr.bbs"), packed);
}

TEST_F(HudsonPacking, NewFilesOfAPackKilledBeforeItsSwitchAreRemoved) {
  write_bytes(dir_ + "/msghdr.bbs.new", Bytes(187, 7));
  write_bytes(dir_ + "/msgpack.tmp", Bytes(3, 7));
  const Bytes headers = file("msghdr.bbs");
  EXPECT_TRUE(check_problems(dir_).empty());
  auto board = open_board(dir_, 1);  // nobody reads them
  board->seek_first(1);
  ASSERT_TRUE(board->seek_found());
  board->close_base();
  ASSERT_TRUE(pack());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msghdr.bbs.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msgpack.tmp"));
  EXPECT_EQ(file("msghdr.bbs").size(), 3 * kHdr);
}

// A switch record naming other files is not followed: no writer renames
// anything outside the base's own files, and check names the record.
TEST_F(HudsonPacking, ASwitchRecordNamingOtherFilesIsNotFollowed) {
  TempDir elsewhere;
  write_bytes(elsewhere.file("precious"), Bytes(10, 1));
  write_bytes(elsewhere.file("precious.new"), Bytes(10, 2));
  ASSERT_EQ(commit_switch(dir_ + "/", {{elsewhere.file("precious.new"), elsewhere.file("precious")}}),
            0);
  const std::vector<std::string> problems = check_problems(dir_);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems.front().find("msgpack.rdy"), std::string::npos) << problems.front();
  auto writer = open_board(dir_, 1);
  writer->start_new_message();
  writer->put_line("refused");
  EXPECT_NE(writer->write_message(), 0);
  writer->close_base();
  EXPECT_FALSE(pack_base(base_path(dir_, 1), PackOptions{}, &report_));
  EXPECT_EQ(read_bytes(elsewhere.file("precious")), Bytes(10, 1));
  EXPECT_EQ(file("msghdr.bbs").size(), 5 * kHdr);
}

TEST_F(HudsonPacking, ADamagedBaseIsNotTouched) {
  hand_.index[2] = 9;  // record 0's index names board 9, its header board 1
  hand_.write(dir_);
  const Bytes headers = file("msghdr.bbs");
  PackOptions options;
  EXPECT_FALSE(pack_base(base_path(dir_, 1), options, &report_));
  EXPECT_NE(report_.failure.find("check"), std::string::npos) << report_.failure;
  EXPECT_EQ(file("msghdr.bbs"), headers);
}

// Counts that disagree with the messages (left by some other program, or
// by two writers that did not exclude each other) are no damage to refuse
// the base for: the pack counts every board again, also when it has
// nothing else to do.
TEST_F(HudsonPacking, CountsThatDisagreeWithTheMessagesAreCountedAgain) {
  ASSERT_TRUE(pack());
  const Bytes packed_info = file("msginfo.bbs");
  for (size_t offset : {size_t{4}, size_t{6}, size_t{8}}) {  // total, board 1, board 2
    Bytes info = packed_info;
    put_u16(info, offset, static_cast<uint16_t>(u16_at(info, offset) - 1));
    write_bytes(dir_ + "/msginfo.bbs", info);
    ASSERT_FALSE(check_problems(dir_).empty()) << offset;
    ASSERT_TRUE(pack()) << offset;
    EXPECT_EQ(file("msginfo.bbs"), packed_info) << offset;
    EXPECT_TRUE(check_problems(dir_).empty()) << offset;
  }
}

// What writers killed before they wrote the info record back leave: their
// messages numbered above its highest number and not counted, and the last
// one perhaps without its index and recipient records (and so without its
// export entry). A pack keeps every such message, as the next writer
// would: the records from the header, the entry listed, the numbers and
// counts taken in.
TEST(HudsonPackingAfterKills, MessagesOfKilledWritersArePackedWhole) {
  for (bool index_written : {true, false}) {
    SCOPED_TRACE(index_written ? "index record written" : "index record missing");
    TempDir dir;
    HandMadeBase hand;
    hand.add({.number = 1, .to = "Reader 1", .text = "one\r"});
    hand.add({.number = 2, .to = "Reader 2", .text = "two\r", .msg_attr = kAttrDeleted});
    hand.add({.number = 3, .to = "Reader 3", .text = "three\r"});
    hand.add({.number = 4, .to = "Reader 4", .text = "four\r", .msg_attr = kAttrEchoExport});
    const Bytes packed_headers = join({slice(hand.header, 0, kHdr), slice(hand.header, 2 * kHdr, kHdr),
                                       slice(hand.header, 3 * kHdr, kHdr)});
    const Bytes packed_to_index = join({slice(hand.to_index, 0, 36), slice(hand.to_index, 72, 72)});
    put_u16(hand.info, 2, 2);  // high: 3 and 4 were never counted
    put_u16(hand.info, 4, 1);
    put_u16(hand.info, 6, 1);
    if (!index_written) {
      hand.index.resize(3 * 3);
      hand.to_index.resize(3 * 36);
    }
    hand.write(dir.path());
    write_bytes(dir.file("echomail.bbs"), index_written ? u16s({3}) : Bytes{});
    ASSERT_TRUE(check_problems(dir.path()).empty()) << check_problems(dir.path()).front();

    PackReport report;
    ASSERT_TRUE(pack_base(base_path(dir.path(), 1), PackOptions{}, &report)) << report.failure;
    EXPECT_EQ(report.live_messages, 3);
    Bytes headers = read_bytes(dir.file("msghdr.bbs"));
    ASSERT_EQ(headers.size(), packed_headers.size());
    for (size_t r = 0; r < 3; ++r) put_u16(headers, r * kHdr + 8, u16_at(packed_headers, r * kHdr + 8));
    EXPECT_EQ(headers, packed_headers);  // only the start blocks moved
    EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), Bytes({1, 0, 1, 3, 0, 1, 4, 0, 1}));
    EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")), packed_to_index);
    const Bytes info = read_bytes(dir.file("msginfo.bbs"));
    EXPECT_EQ(u16_at(info, 2), 4);  // high
    EXPECT_EQ(u16_at(info, 4), 3);  // total
    EXPECT_EQ(u16_at(info, 6), 3);  // board 1
    EXPECT_EQ(read_bytes(dir.file("echomail.bbs")), u16s({2}));
    Findings findings;
    survey_base(base_path(dir.path(), 1))->check(findings);
    EXPECT_TRUE(findings.problems().empty()) << findings.problems().front();
    EXPECT_TRUE(findings.warnings().empty()) << findings.warnings().front();
  }
}

// A pack killed after it committed its switch, with one file renamed:
// readers of the library see the packed base and write nothing, check
// passes, and the next writer finishes the switch before it appends.
TEST_F(HudsonPacking, AnUnfinishedSwitchIsReadAsPackedAndFinishedByTheNextWriter) {
  TempDir packed_dir;
  std::filesystem::copy(dir_, packed_dir.path(), std::filesystem::copy_options::recursive);
  {
    PackOptions options;
    ASSERT_TRUE(pack_base(base_path(packed_dir.path(), 1), options, &report_)) << report_.failure;
  }
  std::vector<FileSwitch> files;
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "echomail.bbs"}) {
    write_bytes(dir_ + "/" + name + ".new", read_bytes(packed_dir.file(name)));
    files.push_back({dir_ + "/" + name + ".new", dir_ + "/" + name, false});
  }
  write_bytes(dir_ + "/msginfo.bbs.new", read_bytes(packed_dir.file("msginfo.bbs")));
  files.push_back({dir_ + "/msginfo.bbs.new", dir_ + "/msginfo.bbs", true});
  ASSERT_EQ(commit_switch(dir_ + "/", files), 0);
  std::filesystem::rename(dir_ + "/msgidx.bbs.new", dir_ + "/msgidx.bbs");
  const Bytes old_headers = file("msghdr.bbs");

  EXPECT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
  // The same file under another spelling is switched as well.
  EXPECT_EQ(current_path(dir_ + "/", dir_ + "/./MSGHDR.BBS"), dir_ + "/msghdr.bbs.new");
  EXPECT_EQ(current_path(dir_ + "/", dir_ + "/msgidx.bbs"), dir_ + "/msgidx.bbs");  // renamed
  {
    auto board = open_board(dir_, 2);
    board->seek_first(3);
    ASSERT_TRUE(board->seek_found());
    board->read_header();
    EXPECT_EQ(board->get_stored_number(), 5);
    EXPECT_EQ(board->get_subject(), "Subject");
    EXPECT_EQ(all_lines(*board).front(), "five");
    board->close_base();
  }
  EXPECT_EQ(file("msghdr.bbs"), old_headers);  // reading wrote nothing
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/msgpack.rdy"));
  // A dry run leaves the switch too, and finds the new files packed.
  ASSERT_TRUE(pack(false, /*dry_run=*/true));
  EXPECT_TRUE(report_.nothing_to_do);
  EXPECT_EQ(report_.live_messages, 3);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/msgpack.rdy"));
  EXPECT_EQ(file("msghdr.bbs"), old_headers);

  auto writer = open_board(dir_, 1);
  writer->start_new_message();
  writer->put_line("after the pack");
  ASSERT_EQ(writer->write_message(), 0);
  writer->close_base();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msgpack.rdy"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msghdr.bbs.new"));
  const Bytes headers = file("msghdr.bbs");
  ASSERT_EQ(headers.size(), 4 * kHdr);
  EXPECT_EQ(slice(headers, 0, 3 * kHdr), read_bytes(packed_dir.file("msghdr.bbs")));
  EXPECT_EQ(u16_at(headers, 3 * kHdr), 10);
  EXPECT_EQ(u16_at(headers, 3 * kHdr + 8), 4);  // after the packed blocks
  EXPECT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
}

// The switch record is looked for as this system spells it, in the base
// directory as it is spelled on disk: a writer naming the directory in
// other letters finishes the switch as well.
TEST_F(HudsonPacking, AnUnfinishedSwitchIsFinishedWhateverLettersNameTheDirectory) {
  TempDir packed_dir;
  std::filesystem::copy(dir_, packed_dir.path(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(pack_base(base_path(packed_dir.path(), 1), PackOptions{}, &report_)) << report_.failure;
  std::vector<FileSwitch> files;
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"}) {
    write_bytes(dir_ + "/" + name + ".new", read_bytes(packed_dir.file(name)));
    files.push_back({dir_ + "/" + name + ".new", dir_ + "/" + name, false});
  }
  ASSERT_EQ(commit_switch(dir_ + "/", files), 0);
  std::string other_letters = dir_;
  for (size_t at = other_letters.rfind('/') + 1; at < other_letters.size(); ++at) {
    other_letters[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_letters[at])));
  }
  ASSERT_NE(other_letters, dir_);
  auto writer = open_board(other_letters, 1);
  writer->start_new_message();
  writer->put_line("after the pack");
  ASSERT_EQ(writer->write_message(), 0);
  writer->close_base();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/msgpack.rdy"));
  EXPECT_EQ(slice(file("msghdr.bbs"), 0, 3 * kHdr), read_bytes(packed_dir.file("msghdr.bbs")));
  EXPECT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
}

// A base object opened before a pack writes and deletes in the packed
// files afterwards, not in the replaced ones, and deletes the message it
// read, not the one now at its old record.
TEST_F(HudsonPacking, ABaseOpenedBeforeAPackFollowsIt) {
  auto board = open_board(dir_, 2);
  board->seek_first(3);
  ASSERT_TRUE(board->seek_found());
  board->read_header();
  ASSERT_EQ(board->get_stored_number(), 5);  // record 4 before, record 2 after
  ASSERT_TRUE(pack());
  board->delete_message();
  board->start_new_message();
  board->put_line("after the pack");
  ASSERT_EQ(board->write_message(), 0);
  board->close_base();
  const Bytes headers = file("msghdr.bbs");
  ASSERT_EQ(headers.size(), 4 * kHdr);
  EXPECT_EQ(headers[0 * kHdr + 24] & 0x01, 0);
  EXPECT_EQ(headers[1 * kHdr + 24] & 0x01, 0);
  EXPECT_EQ(headers[2 * kHdr + 24] & 0x01, 1);  // #5
  EXPECT_EQ(u16_at(headers, 3 * kHdr), 10);
  EXPECT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
}

// A header read before a pack and stored after it goes to the message's
// new record and keeps the text blocks the pack gave it.
TEST_F(HudsonPacking, AHeaderReadBeforeAPackIsStoredWhereTheMessageIsNow) {
  auto board = open_board(dir_, 2);
  board->seek_first(3);
  ASSERT_TRUE(board->seek_found());
  board->read_header();
  ASSERT_EQ(board->get_stored_number(), 5);
  ASSERT_TRUE(pack());
  board->set_received(true);
  board->rewrite_header();
  board->close_base();
  const Bytes headers = file("msghdr.bbs");
  ASSERT_EQ(headers.size(), 3 * kHdr);
  EXPECT_EQ(headers[2 * kHdr + 24] & 0x10, 0x10);
  EXPECT_EQ(u16_at(headers, 2 * kHdr + 8), 3);  // its packed start block
  EXPECT_EQ(headers[1 * kHdr + 24] & 0x10, 0);
  EXPECT_TRUE(check_problems(dir_).empty()) << check_problems(dir_).front();
}

}  // namespace
}  // namespace morvalen::hudson_test
