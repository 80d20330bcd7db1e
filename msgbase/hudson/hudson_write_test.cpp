// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The blocks of a stored message's text, as (length byte, characters).
using Blocks = std::vector<std::pair<int, std::string>>;

// Reads the raw files and not the base under test, so it checks what reached the disk. Bytes 8 and
// 10 of a 187-byte header record give the first text block and the block count; block b sits at b
// * 256 as one length byte and up to 255 characters. For record 1, the start block is read at 195
// and the count at 197. The at() calls throw if a header points past the end of the text file.
Blocks stored_blocks(const std::string& dir, size_t header_record) {
  std::vector<uint8_t> headers = read_bytes(dir + "/msghdr.bbs");
  std::vector<uint8_t> text = read_bytes(dir + "/msgtxt.bbs");
  size_t start = u16_at(headers, header_record * 187 + 8);
  size_t count = u16_at(headers, header_record * 187 + 10);
  Blocks blocks;
  for (size_t b = start; b < start + count; ++b) {
    uint8_t length = text.at(b * 256);
    blocks.emplace_back(length, std::string(reinterpret_cast<const char*>(&text.at(b * 256 + 1)),
                                            length));
  }
  return blocks;
}

// Returns the code of write_message, where 0 means stored. The other fields keep whatever
// start_new_message gives them, so tests that need names or flags make the calls themselves.
uint16_t store(HudsonBase& base, const std::string& text) {
  base.start_new_message();
  base.put_string(text);
  return base.write_message();
}

TEST(HudsonWrite, TextFillsBlocksOf255AndEndsWithACarriageReturn) {
  struct Case {
    std::string text;
    std::vector<int> lengths;
  };
  // The lengths follow from cutting the text, with its closing CR, every 255 characters: 299
  // characters and a CR make 300, so 255 + 45. Empty text gets no CR but still takes one block, of
  // length 0.
  const Case cases[] = {
      {std::string(10, 't'), {11}},                    // the CR is added
      {std::string(9, 't') + "\r", {10}},               // already ends with one
      {std::string(254, 't') + "\r", {255}},
      {std::string(255, 't'), {255, 1}},               // the CR opens block 2
      {std::string(256, 't'), {255, 2}},
      {std::string(299, 't') + "\r", {255, 45}},       // 300 characters
      {"", {0}},
      {"a\r\n", {3}},                                   // a line feed after the CR needs none
  };
  // The cases share one base, so case i is header record i and its blocks start where those of the
  // case before ended. This also tests start_block at values other than 0.
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(store(*base, cases[i].text), 0);
    auto blocks = stored_blocks(dir.path(), i);
    std::vector<int> lengths;
    std::string joined;
    for (const auto& [length, chars] : blocks) {
      lengths.push_back(length);
      joined += chars;
    }
    EXPECT_EQ(lengths, cases[i].lengths) << i;
    std::string expected = cases[i].text;
    // Repeats the rule the table relies on: a CR is added unless the text is empty or already ends
    // in CR or LF.
    if (!expected.empty() && expected.back() != '\r' && expected.back() != '\n') expected += '\r';
    EXPECT_EQ(joined, expected) << i;
  }
}

TEST(HudsonWrite, StoresTheRecordsOfANewMessage) {
  TempDir dir;
  HandMadeBase files;
  files.add({.number = 40, .board = 2, .text = "one block\r"});
  put_u16(files.info, 2, 41);  // high_msg
  files.write(dir.path());
  auto base = open_board(dir.path(), 9);
  base->start_new_message();
  base->set_from("Sysop");
  base->set_to(std::string(40, 'R'));
  base->set_subject("Hello");
  base->set_cost(12);
  base->set_reply_to(0x10007);
  base->set_next_reply(8);
  base->set_date("01-05-96");
  base->set_time("9:30");
  base->set_orig_address({2, 280, 5555, 0});
  base->set_dest_address({0x103, 5020, 1042, 0});
  base->set_private(true);
  base->set_local(true);
  base->set_crash(true);
  base->set_file_request(true);
  base->put_line("Body");
  ASSERT_EQ(base->write_message(), 0);
  EXPECT_EQ(base->get_stored_number(), 42);  // the new message is the current one

  std::vector<uint8_t> h = read_bytes(dir.file("msghdr.bbs"));
  ASSERT_EQ(h.size(), 2u * 187);
  std::vector<uint8_t> record(h.begin() + 187, h.end());
  EXPECT_EQ(u16_at(record, 0), 42);      // msg_num
  EXPECT_EQ(u16_at(record, 2), 7);       // prev_reply, low 16 bits
  EXPECT_EQ(u16_at(record, 4), 8);
  EXPECT_EQ(u16_at(record, 6), 0);
  EXPECT_EQ(u16_at(record, 8), 1);       // start_block: after the first message's block
  EXPECT_EQ(u16_at(record, 10), 1);
  EXPECT_EQ(u16_at(record, 12), 5020);
  EXPECT_EQ(u16_at(record, 14), 1042);
  EXPECT_EQ(u16_at(record, 16), 280);
  EXPECT_EQ(u16_at(record, 18), 5555);
  EXPECT_EQ(record[20], 3);              // low 8 bits of the zone
  EXPECT_EQ(record[21], 2);
  EXPECT_EQ(u16_at(record, 22), 12);
  EXPECT_EQ(record[24], 0x08 | 0x40);
  EXPECT_EQ(record[25], 0x08 | 0x80);
  EXPECT_EQ(record[26], 9);
  EXPECT_EQ(prefixed_at(record, 27), "09:30");
  EXPECT_EQ(prefixed_at(record, 33), "01-05-96");
  EXPECT_EQ(prefixed_at(record, 42), std::string(35, 'R'));
  EXPECT_EQ(prefixed_at(record, 78), "Sysop");
  EXPECT_EQ(prefixed_at(record, 114), "Hello");

  std::vector<uint8_t> to_index = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(std::vector<uint8_t>(to_index.begin() + 36, to_index.end()),
            std::vector<uint8_t>(record.begin() + 42, record.begin() + 78));
  std::vector<uint8_t> index = read_bytes(dir.file("msgidx.bbs"));
  EXPECT_EQ(std::vector<uint8_t>(index.begin() + 3, index.end()), (std::vector<uint8_t>{42, 0, 9}));

  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 0), 1);
  EXPECT_EQ(u16_at(info, 2), 42);
  EXPECT_EQ(u16_at(info, 4), 2);
  EXPECT_EQ(u16_at(info, 6 + 2 * 8), 1);  // board 9
  EXPECT_EQ(u16_at(info, 6 + 2 * 1), 1);  // board 2 untouched
}

// A message stored with the received bit has the recipient record a
// rewrite with that bit gives it.
TEST(HudsonWrite, AMessageStoredReceivedIsMarkedAsARewriteMarksIt) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  for (bool received_when_written : {true, false}) {
    base->start_new_message();
    base->set_to("Bob");
    base->set_received(received_when_written);
    base->put_line("Body");
    ASSERT_EQ(base->write_message(), 0);
  }
  base->seek_first(2);
  base->read_header();
  base->set_received(true);
  base->rewrite_header();
  ASSERT_EQ(base->last_error(), 0);
  std::vector<uint8_t> marked(36, 0);
  put_prefixed(marked, 0, "* Received *");
  const std::vector<uint8_t> to_index = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(std::vector<uint8_t>(to_index.begin(), to_index.begin() + 36), marked);
  EXPECT_EQ(std::vector<uint8_t>(to_index.begin() + 36, to_index.end()), marked);
  EXPECT_EQ(prefixed_at(read_bytes(dir.file("msghdr.bbs")), 42), "Bob");  // the header keeps the name
}

TEST(HudsonWrite, DateAndTimeArePaddedAndSeparated) {
  const std::pair<std::string, std::string> dates[] = {
      // Padded to "00--5-96", which is no date: none is taken.
      {"1-5-96", "00-00-00"}, {"01-05-1996", "01-05-19"}, {"12/31/99", "12-31-99"}};
  const std::pair<std::string, std::string> times[] = {{"9:05", "09:05"}, {"23.59", "23:59"}};
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  for (const auto& [given, stored] : dates) {
    base->start_new_message();
    base->set_date(given);
    EXPECT_EQ(base->get_date(), stored) << given;
  }
  for (const auto& [given, stored] : times) {
    base->start_new_message();
    base->set_time(given);
    EXPECT_EQ(base->get_time(), stored) << given;
  }
  base->start_new_message();
  EXPECT_EQ(base->get_date(), "00-00-00");
  EXPECT_EQ(base->get_time(), "00:00");
  EXPECT_EQ(base->get_to(), "* Blank *");
  EXPECT_EQ(base->get_from(), "* Blank *");
  EXPECT_EQ(base->get_subject(), "* Blank *");
}

TEST(HudsonWrite, PointsGoIntoTheTextAsControlLines) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  base->start_new_message();
  base->set_dest_address({2, 5020, 1042, 3});
  base->set_orig_address({2, 280, 5555, 12});
  base->put_line("Body");
  ASSERT_EQ(base->write_message(), 0);
  EXPECT_EQ(stored_blocks(dir.path(), 0).at(0).second, "\x01" "FMPT 12\r\x01TOPT 3\rBody\r");
  NetAddress dest;
  base->get_dest_address(dest);
  EXPECT_EQ(dest.point, 3);

  base->start_new_message();
  base->set_dest_address({2, 5020, 1042, 0});
  base->put_line("Body");
  ASSERT_EQ(base->write_message(), 0);
  EXPECT_EQ(stored_blocks(dir.path(), 1).at(0).second, "Body\r");
}

TEST(HudsonWrite, MailTypeSetsExportBitsAndLists) {
  struct Case {
    uint8_t mail_type;
    bool export_flag;
    uint8_t attr_bits;      // of 0x02, 0x04, 0x20
    const char* list;       // the list that gets the entry, or none
  };
  // Netmail keeps 0x04 whether or not it is to be exported, and 0x02 is added for export. Echomail
  // has just 0x20, which goes away with the flag. Local mail sets none of these bits and enters no
  // list, even with the flag on.
  const Case cases[] = {
      {kMailLocal, true, 0x00, nullptr},
      {kMailEcho, true, 0x20, "echomail.bbs"},
      {kMailEcho, false, 0x00, nullptr},
      {kMailNet, true, 0x04 | 0x02, "netmail.bbs"},
      {kMailNet, false, 0x04, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Two messages come first so that the new one is record 2 with number 3. The lists must then
    // receive 2, which tells a record position apart from a message number.
    HandMadeBase files;
    files.add({.number = 1});
    files.add({.number = 2});
    files.write(dir.path());
    write_bytes(dir.file("NETMAIL.BBS"), {7, 0});  // an existing list, in upper case
    auto base = open_board(dir.path(), 1);
    // The mail type belongs to the base and is set before the message is started, while the export
    // flag belongs to the message and is set after.
    base->set_mail_type(c.mail_type);
    base->start_new_message();
    base->set_private(true);
    base->set_echoed(c.export_flag);
    EXPECT_EQ(base->is_echoed(), c.export_flag);
    ASSERT_EQ(base->write_message(), 0);
    uint8_t attr = read_bytes(dir.file("msghdr.bbs")).at(2 * 187 + 24);
    EXPECT_EQ(attr & (0x02 | 0x04 | 0x20), c.attr_bits) << int{c.mail_type};
    EXPECT_EQ(attr & 0x08, 0x08);
    std::vector<uint8_t> echo = read_bytes(dir.file("echomail.bbs"));
    std::vector<uint8_t> net = read_bytes(dir.file("NETMAIL.BBS"));
    bool to_echo = c.list && std::string(c.list) == "echomail.bbs";
    bool to_net = c.list && std::string(c.list) == "netmail.bbs";
    EXPECT_EQ(echo, (to_echo ? std::vector<uint8_t>{2, 0} : std::vector<uint8_t>{}));
    // The entry 7 that was already in the list must survive: new 16-bit entries go on the end.
    EXPECT_EQ(net, to_net ? (std::vector<uint8_t>{7, 0, 2, 0}) : (std::vector<uint8_t>{7, 0}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("netmail.bbs")));  // found in its own case
  }
}

TEST(HudsonWrite, ExportListsCanLiveElsewhere) {
  TempDir dir, lists;
  // export_dir is shared by the whole process. It is cleared before the list checks so that later
  // tests write beside their own base, and the write uses EXPECT because a failing ASSERT would
  // return before the clear.
  hudson::export_dir = lists.path();
  auto base = open_board(dir.path(), 1);
  base->set_mail_type(kMailEcho);
  base->start_new_message();
  base->set_echoed(true);
  EXPECT_EQ(base->write_message(), 0);
  hudson::export_dir.clear();
  EXPECT_EQ(read_bytes(lists.file("echomail.bbs")), (std::vector<uint8_t>{0, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("echomail.bbs")));
}

// num_blocks is 16-bit: 65535 full blocks, the final CR included, is the
// longest text; one character more is refused, and nothing of it stored.
TEST(HudsonWrite, TextsUpToTheLargestTheFormatHoldsAreStoredWhole) {
  constexpr size_t kLargest = 65535u * 255;
  {
    TempDir dir;
    auto base = open_board(dir.path(), 1);
    ASSERT_EQ(store(*base, std::string(100 * 255 + 7, 'y')), 0);
    Blocks blocks = stored_blocks(dir.path(), 0);
    ASSERT_EQ(blocks.size(), 101u);
    EXPECT_EQ(blocks.back(), (Blocks::value_type{8, "yyyyyyy\r"}));
  }

  // The largest fits only from block 0 on: its blocks are 0 to 65534.
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  ASSERT_EQ(store(*base, std::string(kLargest - 1, 'z') + "\r"), 0);
  Blocks blocks = stored_blocks(dir.path(), 0);
  ASSERT_EQ(blocks.size(), 65535u);
  EXPECT_EQ(blocks.back().first, 255);
  EXPECT_EQ(blocks.back().second.back(), '\r');

  const std::string names[] = {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};
  std::vector<uintmax_t> sizes;
  for (const std::string& name : names) sizes.push_back(std::filesystem::file_size(dir.file(name)));
  // No room for the CR that must end it, and then a character too many.
  for (const std::string& text : {std::string(kLargest, 'z'), std::string(kLargest, 'z') + "\r"}) {
    base->start_new_message();
    base->put_string(text);
    EXPECT_EQ(base->write_message(), kErrorTextTooLong);
    for (size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(std::filesystem::file_size(dir.file(names[i])), sizes[i]) << names[i];
    }
  }
  EXPECT_EQ(base->hudson().total_count(), 1);

  // The text file is full now (more than 0xFF00 blocks).
  EXPECT_EQ(store(*base, "next"), kErrorTextFileFull);
  EXPECT_EQ(std::filesystem::file_size(dir.file("msghdr.bbs")), sizes[0]);
  base->seek_first(1);
  base->read_header();
  base->start_text();
  size_t count = 0;
  for (uint8_t c = base->get_char(); !base->end_of_text(); c = base->get_char()) {
    if (c != 'z' && !(c == '\r' && count == kLargest - 1)) break;
    ++count;
  }
  EXPECT_EQ(count, kLargest);
  EXPECT_FALSE(base->text_incomplete());
  size_t by_line = 0;
  for (const std::string& line : all_lines(*base, 255)) by_line += line.size();
  EXPECT_EQ(by_line, kLargest - 1);  // every z; the CR ends the last line
}

// start_block is 16-bit: a text whose blocks would reach past block 65535
// is refused as "no room left", however few blocks the file holds.
TEST(HudsonWrite, NoMessageReachesPastTheLastAddressableBlock) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  ASSERT_EQ(store(*base, "first"), 0);
  // The text file grows to 0xFF00 blocks (sparse), where the next message starts.
  std::filesystem::resize_file(dir.file("msgtxt.bbs"), 0xFF00u * 256);
  base->start_new_message();
  base->put_string(std::string(0x100u * 255 + 1, 'w'));  // 0x101 blocks with its CR
  EXPECT_EQ(base->write_message(), kErrorTextFileFull);
  EXPECT_EQ(std::filesystem::file_size(dir.file("msgtxt.bbs")), 0xFF00u * 256);
  EXPECT_EQ(std::filesystem::file_size(dir.file("msghdr.bbs")), 187u);
  ASSERT_EQ(store(*base, std::string(0x100u * 255 - 1, 'w')), 0);  // 0x100 blocks: the last is 0xFFFF
  EXPECT_EQ(std::filesystem::file_size(dir.file("msgtxt.bbs")), 0x10000u * 256);
}

TEST(HudsonWrite, TextPutAfterReadingStaysInsideTheBuilder) {
  TempDir dir;
  auto base = open_board(dir.path(), 1);
  // The places cover the start, two far beyond the five characters being stored, and a negative
  // one. None of them may move the point where put_string adds text.
  for (int32_t place : {0, 64 * 65536 + 60000, 65 * 65536 + 1, -1}) {
    base->start_new_message();
    base->set_to("Kept");
    base->set_text_position(place);  // a reading place, not a building one
    base->put_string("fresh");
    ASSERT_EQ(base->write_message(), 0) << place;
    base->read_header();
    EXPECT_EQ(base->get_to(), "Kept");
    // The CR added on storing ends the line "fresh", and what follows it reads back as one more,
    // empty line.
    EXPECT_EQ(all_lines(*base), (std::vector<std::string>{"fresh", ""})) << place;
  }
}

TEST(HudsonWrite, RefusesNumbersBeyondSixteenBitsAndAFullTextFile) {
  // Both values are refused, so 0xFFFF is not handed out as a number even though it fits in 16
  // bits. The only stored message has number 7, which shows that the high mark in the info record
  // decides.
  for (uint16_t high : {uint16_t{0xFFFE}, uint16_t{0xFFFF}}) {
    TempDir dir;
    HandMadeBase files;
    files.add({.number = 7});
    put_u16(files.info, 2, high);
    files.write(dir.path());
    auto base = open_board(dir.path(), 1);
    EXPECT_EQ(store(*base, "too many"), kErrorNumbersExhausted) << high;
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), files.header);
    EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), files.index);
    EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")), files.to_index);
    EXPECT_EQ(read_bytes(dir.file("msgtxt.bbs")), files.text);
    EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), files.info);
  }
  {
    TempDir dir;
    HandMadeBase files;
    files.write(dir.path());
    // One block above 0xFF00 is enough for a refusal, though a one-block text would still fit
    // below block 65535. A file of exactly 0xFF00 blocks still accepts a message.
    std::filesystem::resize_file(dir.file("msgtxt.bbs"), (0xFF00 + 1) * 256);
    auto base = open_board(dir.path(), 1);
    EXPECT_EQ(store(*base, "no room"), kErrorTextFileFull);
    EXPECT_EQ(std::filesystem::file_size(dir.file("msghdr.bbs")), 0u);
    EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), files.info);
  }
}

// A write that fails half way leaves the base as it was: the three parallel
// files keep agreeing and the counts keep their values.
TEST(HudsonWrite, AFailedWriteIsTakenBackWhole) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n = 1; n <= 20; ++n) files.add({.number = n});  // 3740 bytes of headers, no text
  files.write(dir.path());
  // The size limit holds for a whole process, so the failing write runs in a child and leaves the
  // test runner free to write. The child reports through its exit code and leaves with _exit,
  // which keeps it from running on into the remaining tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The text block still fits under the file size limit, the header no
    // longer does.
    signal(SIGXFSZ, SIG_IGN);
    // This allows 3840 bytes per file. The 300 characters and their CR need two blocks, 512 bytes,
    // but a 21st header would end at 3927. Only 100 of its 187 bytes have room, so a partly
    // written record may have to be cut off again. With SIGXFSZ ignored, the write returns an
    // error instead of ending the process.
    rlimit limit = {20 * 187 + 100, 20 * 187 + 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    HudsonBase base;
    base.set_base_path(base_path(dir.path(), 1));
    if (base.open_base() != 0) _exit(1);
    _exit(store(base, std::string(300, 'n')) == platform::kDiskFull ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), files.header);
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), files.index);
  EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")), files.to_index);
  EXPECT_EQ(read_bytes(dir.file("msgtxt.bbs")), files.text);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), files.info);
  auto base = open_board(dir.path(), 1);
  EXPECT_EQ(store(*base, "afterwards"), 0);
  // The failed attempt used up no number: the message after number 20 gets 21.
  EXPECT_EQ(base->get_stored_number(), 21);
}

TEST(HudsonWrite, NumbersFollowTheSharedHighMark) {
  TempDir dir;
  // Both bases are open before anything is stored, so what board1 knows of the info record is out
  // of date once board200 has written. Had it relied on that, "c" would get number 2 a second
  // time.
  auto board1 = open_board(dir.path(), 1);
  auto board200 = open_board(dir.path(), 200);
  ASSERT_EQ(store(*board1, "a"), 0);
  ASSERT_EQ(store(*board200, "b"), 0);  // rereads the info under the lock
  ASSERT_EQ(store(*board1, "c"), 0);
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 2), 3);
  EXPECT_EQ(u16_at(info, 4), 3);
  EXPECT_EQ(u16_at(info, 6), 2);
  // Board 200 is the last one counted, at 6 + 2 * 199 = 404.
  EXPECT_EQ(u16_at(info, 404), 1);
  std::vector<uint8_t> index = read_bytes(dir.file("msgidx.bbs"));
  EXPECT_EQ(index, (std::vector<uint8_t>{1, 0, 1, 2, 0, 200, 3, 0, 1}));
}

// A writer killed after appending its message but before writing the info
// record back leaves a message above high_msg. The next message used to get
// the same number and stayed hidden behind it.
TEST(HudsonWrite, TheNextNumberPassesAMessageADeadWriterDidNotCount) {
  TempDir dir;
  ASSERT_EQ(store(*open_board(dir.path(), 1), "one"), 0);
  const std::vector<uint8_t> info_after_one = read_bytes(dir.file("msginfo.bbs"));
  ASSERT_EQ(store(*open_board(dir.path(), 1), "two"), 0);
  // The info record now says one message with high mark 1, while the index already holds numbers 1
  // and 2.
  write_bytes(dir.file("msginfo.bbs"), info_after_one);  // the info "two" never wrote back

  auto base = open_board(dir.path(), 1);
  ASSERT_EQ(store(*base, "three"), 0);
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")),
            (std::vector<uint8_t>{1, 0, 1, 2, 0, 1, 3, 0, 1}));
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 2), 3);  // high_msg
  // The totals are 3 and not 2, so the next write also brings the uncounted message into the
  // counts instead of just adding one to the old values.
  EXPECT_EQ(u16_at(info, 4), 3);  // total_msgs
  EXPECT_EQ(u16_at(info, 6), 3);  // active_msgs of board 1
  std::vector<std::string> texts;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    texts.push_back(all_lines(*base).front());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

// Two programs store 200 messages each on one board at the same time.
TEST(HudsonWrite, TwoProcessesWritingAtOnceKeepTheBaseWhole) {
  TempDir dir;
  open_board(dir.path(), 1)->close_base();  // create the base before the race
  auto text_of = [](int process, int i) {
    std::string text = "process " + std::to_string(process) + " message " + std::to_string(i);
    text += "\r";
    text += std::string(200 + i, static_cast<char>('a' + process)) + "\r";
    return text;
  };
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      retry_count = 20000;  // the other writer may hold the lock often
      retry_delay_ms = 1;
      HudsonBase base;
      base.set_base_path(base_path(dir.path(), 1));
      if (base.open_base() != 0) _exit(10);
      for (int i = 0; i < 200; ++i) {
        base.start_new_message();
        base.set_to("Writer " + std::to_string(process));
        base.put_string(text_of(process, i));
        if (base.write_message() != 0) _exit(20);
      }
      _exit(base.close_base() == 0 ? 0 : 30);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 10: open failed, 20: a write failed
  }

  auto base = open_board(dir.path(), 1);
  EXPECT_EQ(base->hudson().check_base_files(), kBaseConsistent);
  std::set<int32_t> numbers;
  std::set<std::string> texts;
  int32_t previous = 0;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    EXPECT_GT(base->get_stored_number(), previous);
    previous = base->get_stored_number();
    numbers.insert(previous);
    std::string text;
    base->start_text();
    for (uint8_t c = base->get_char(); !base->end_of_text(); c = base->get_char()) {
      text += static_cast<char>(c);
    }
    texts.insert(text);
  }
  EXPECT_EQ(numbers.size(), 400u);
  std::set<std::string> expected;
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < 200; ++i) expected.insert(text_of(process, i));
  }
  EXPECT_EQ(texts, expected);
  std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 2), 400);  // high_msg
  EXPECT_EQ(u16_at(info, 4), 400);  // total_msgs
  EXPECT_EQ(u16_at(info, 6), 400);  // board 1
  EXPECT_EQ(base->count_messages(), 400);
}

}  // namespace
}  // namespace morvalen::hudson_test
