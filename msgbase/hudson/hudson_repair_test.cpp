// SPDX-License-Identifier: MIT
// A base left behind by a writer that died between the records of one
// message: reading it changes nothing, and the next writer, under the base
// lock, writes the records that follow from the stored headers instead of
// removing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Every file of the directory, name and bytes.
Snapshot snapshot(const std::string& dir) {
  Snapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = read_bytes(entry.path().string());
  }
  return files;
}

std::string text_of(int n) {
  return "message " + std::to_string(n) + " " + std::string(200 + 40 * n, 'a' + n) + "\r";
}

// Five messages on board 1, their texts crossing blocks.
HandMadeBase five_messages() {
  HandMadeBase base;
  for (int n = 1; n <= 5; ++n) {
    base.add({.number = static_cast<uint16_t>(n), .to = "Reader " + std::to_string(n),
              .text = text_of(n)});
  }
  return base;
}

// What a writer killed after its header (and the records named) of message
// 5 leaves behind: the info record as it was before message 5.
void as_left_by_dead_writer(HandMadeBase& base, bool recipient_written) {
  base.index.resize(4 * 3);
  if (!recipient_written) base.to_index.resize(4 * 36);
  put_u16(base.info, 2, 4);  // high_msg
  put_u16(base.info, 4, 4);  // total_msgs
  put_u16(base.info, 6, 4);  // active_msgs of board 1
}

// The text without its line ends.
std::string joined(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// The numbers and texts (lines joined) the board shows, in order.
std::vector<std::pair<int32_t, std::string>> walk(HudsonBase& base) {
  std::vector<std::pair<int32_t, std::string>> seen;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    std::string text;
    for (const std::string& line : all_lines(base, 255)) text += line;
    seen.emplace_back(base.get_stored_number(), text);
  }
  return seen;
}

// Everything a reader does: walk, headers, texts, counts, search, last-read.
void read_everything(const std::string& dir) {
  auto base = open_board(dir, 1);
  walk(*base);
  base->count_messages();
  base->get_highest_number();
  base->search_to_first("Reader 5", "");
  while (base->search_to_found()) base->search_to_next();
  base->get_last_read(0);
  EXPECT_EQ(base->close_base(), 0);
}

TEST(HudsonRepair, ReadingABaseWithAnIndexRecordMissingChangesNoByte) {
  for (bool recipient_written : {true, false}) {
    TempDir dir;
    HandMadeBase hand = five_messages();
    as_left_by_dead_writer(hand, recipient_written);
    hand.write(dir.path());
    const Snapshot before = snapshot(dir.path());

    read_everything(dir.path());
    EXPECT_EQ(snapshot(dir.path()), before) << "recipient written: " << recipient_written;
    // Until a writer rebuilds its index record the fifth message is not seen.
    auto base = open_board(dir.path(), 1);
    EXPECT_EQ(walk(*base).size(), 4u);
  }
}

TEST(HudsonRepair, TheNextWriteRebuildsTheIndexFromTheHeaders) {
  for (bool recipient_written : {true, false}) {
    TempDir dir;
    HandMadeBase hand = five_messages();
    as_left_by_dead_writer(hand, recipient_written);
    hand.write(dir.path());
    const std::vector<uint8_t> headers_before = read_bytes(dir.file("msghdr.bbs"));

    auto base = open_board(dir.path(), 1);
    base->start_new_message();
    base->set_to("Reader 6");
    base->put_string(text_of(6));
    ASSERT_EQ(base->write_message(), 0);
    EXPECT_EQ(base->get_stored_number(), 6);  // not 5 a second time

    // Every header stays as it was; the sixth follows them.
    std::vector<uint8_t> headers = read_bytes(dir.file("msghdr.bbs"));
    ASSERT_EQ(headers.size(), 6u * 187);
    EXPECT_TRUE(std::equal(headers_before.begin(), headers_before.end(), headers.begin()));
    // Index record 4 is (5, board 1), made from header 4; then (6, board 1).
    std::vector<uint8_t> index = read_bytes(dir.file("msgidx.bbs"));
    EXPECT_EQ(index, (std::vector<uint8_t>{1, 0, 1, 2, 0, 1, 3, 0, 1, 4, 0, 1, 5, 0, 1, 6, 0, 1}));
    std::vector<uint8_t> to_index = read_bytes(dir.file("msgtoidx.bbs"));
    ASSERT_EQ(to_index.size(), 6u * 36);
    EXPECT_EQ(prefixed_at(to_index, 4 * 36), "Reader 5");
    EXPECT_EQ(prefixed_at(to_index, 5 * 36), "Reader 6");
    std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
    EXPECT_EQ(u16_at(info, 2), 6);  // high_msg
    EXPECT_EQ(u16_at(info, 4), 6);  // total_msgs
    EXPECT_EQ(u16_at(info, 6), 6);  // active_msgs of board 1
    base->close_base();

    auto reader = open_board(dir.path(), 1);
    std::vector<std::pair<int32_t, std::string>> expected;
    for (int n = 1; n <= 6; ++n) {
      expected.emplace_back(n, joined(text_of(n)));
    }
    EXPECT_EQ(walk(*reader), expected) << "recipient written: " << recipient_written;
    EXPECT_EQ(reader->hudson().check_base_files(), kBaseConsistent);
  }
}

// The marks of the recipient record follow from the header as well.
TEST(HudsonRepair, RebuiltRecordsCarryTheMarksOfTheirHeader) {
  TempDir dir;
  HandMadeBase hand;
  hand.add({.number = 1, .to = "Reader 1", .text = "one\r"});
  hand.add({.number = 2, .to = "Reader 2", .text = "two\r", .msg_attr = kAttrReceived});
  hand.add({.number = 3, .to = "Reader 3", .text = "three\r", .msg_attr = kAttrDeleted});
  hand.index.resize(3);
  hand.to_index.resize(36);
  hand.write(dir.path());

  ASSERT_EQ(open_board(dir.path(), 1)->write_message(), 0);
  std::vector<uint8_t> index = read_bytes(dir.file("msgidx.bbs"));
  EXPECT_EQ(std::vector<uint8_t>(index.begin(), index.begin() + 9),
            (std::vector<uint8_t>{1, 0, 1, 2, 0, 1, 0xFF, 0xFF, 1}));
  std::vector<uint8_t> to_index = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(prefixed_at(to_index, 36), "* Received *");
  EXPECT_EQ(prefixed_at(to_index, 72), "* Deleted *");
}

// The export entry of a message whose index record is missing was never
// written either (it comes after it): it is added with the index record.
TEST(HudsonRepair, ARebuiltMessageWaitingForExportIsListed) {
  struct Case {
    uint8_t msg_attr;
    const char* list;
  };
  const Case cases[] = {{kAttrNetmail | kAttrNetExport, "netmail.bbs"},
                        {kAttrEchoExport, "echomail.bbs"}};
  for (const Case& c : cases) {
    TempDir dir;
    HandMadeBase hand;
    hand.add({.number = 1, .to = "Reader 1", .text = "one\r"});
    hand.add({.number = 2, .to = "Reader 2", .text = "two\r"});
    hand.add({.number = 3, .to = "Reader 3", .text = "three\r", .msg_attr = c.msg_attr});
    hand.index.resize(2 * 3);
    hand.write(dir.path());
    write_bytes(dir.file(c.list), {1, 0});  // record 1 waits as well

    ASSERT_EQ(open_board(dir.path(), 1)->write_message(), 0) << c.list;  // a local message
    EXPECT_EQ(read_bytes(dir.file(c.list)), (std::vector<uint8_t>{1, 0, 2, 0})) << c.list;
  }
}

// A writer killed in the middle of a record leaves part of one at the end
// of a file. The next message is written at the whole records, over that
// part, so that it and every record after it line up.
TEST(HudsonRepair, APartRecordAtTheEndIsWrittenOver) {
  struct Case {
    const char* what;
    const char* file;
    size_t stray_bytes;
  };
  const Case cases[] = {
      {"part of a header", "msghdr.bbs", 100},
      {"part of a recipient record", "msgtoidx.bbs", 20},
      {"part of an index record", "msgidx.bbs", 2},
      {"part of a text block", "msgtxt.bbs", 77},
  };
  for (const Case& c : cases) {
    TempDir dir;
    HandMadeBase hand;
    hand.add({.number = 1, .to = "Reader 1", .text = text_of(1)});
    hand.add({.number = 2, .to = "Reader 2", .text = text_of(2)});
    hand.write(dir.path());
    std::vector<uint8_t> bytes = read_bytes(dir.file(c.file));
    bytes.resize(bytes.size() + c.stray_bytes, 0x5A);
    write_bytes(dir.file(c.file), bytes);

    auto base = open_board(dir.path(), 1);
    base->start_new_message();
    base->set_to("Reader 3");
    base->put_string(text_of(3));
    ASSERT_EQ(base->write_message(), 0) << c.what;
    base->close_base();
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")).size(), 3u * 187) << c.what;
    EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")).size(), 3u * 3) << c.what;
    EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")).size(), 3u * 36) << c.what;

    auto reader = open_board(dir.path(), 1);
    std::vector<std::pair<int32_t, std::string>> expected;
    for (int n = 1; n <= 3; ++n) {
      expected.emplace_back(n, joined(text_of(n)));
    }
    EXPECT_EQ(walk(*reader), expected) << c.what;
  }
}

}  // namespace
}  // namespace morvalen::hudson_test
