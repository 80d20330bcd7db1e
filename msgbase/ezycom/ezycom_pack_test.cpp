// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_pack.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/crc32.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_test_support.h"
#include "platform/platform.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::get16;
using ezycom::testing::header_bytes;
using ezycom::testing::HeaderFields;
using ezycom::testing::put16;
using ezycom::testing::put32;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

constexpr int kArea = 7;
constexpr size_t kUser = 2176;                // bytes per user in lastcomb.bbs
constexpr size_t kArea7Word = 2 * (6 + 0 + 1);  // word (N-1) + (N-1)/16 + 1
constexpr size_t kArea8Word = 2 * (7 + 0 + 1);

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> fast_record(uint32_t crc, uint16_t area, uint16_t number) {
  std::vector<uint8_t> r(8, 0);
  put32(r, 0, crc);
  put16(r, 4, area);
  put16(r, 6, number);
  return r;
}

std::vector<std::string> problems(const std::string& area_path) {
  Findings findings;
  ezycom::survey_base(area_path)->check(findings);
  return findings.problems();
}

// Five messages of area 7, two of them deleted, linked across the deleted
// ones; fields the library never sets are filled in to be carried along.
// Last-read words of five users, quick-find records and counts of area 7
// and of its neighbour 8, which the pack must leave alone.
class EzycomPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_system_dir_ = ezycom::system_dir;
    saved_user_size_ = ezycom::user_record_size;
    ezycom::system_dir = fixture_.base();
    ezycom::user_record_size = kUser;

    texts_[0] = std::string("one\r") + '\0';
    texts_[1] = std::string("two, deleted\r") + '\0';
    texts_[2] = std::string("three\r") + '\0';
    texts_[3] = std::string("four, deleted\r") + '\0';
    texts_[4] = std::string("five\r") + '\0';
    fields_.resize(5);
    fields_[0] = {.next_reply = 3, .cost = 12, .msg_attr = 0x40 | 0x80, .net_attr = 0x40,
                  .spare = 0x5A, .post = 0x12345678, .second = 0x9ABCDEF0, .to = "Bob",
                  .from = "Alice", .subject = "first"};
    fields_[0].dest[0] = 2, fields_[0].dest[1] = 280, fields_[0].orig[3] = 9;
    fields_[1] = {.prev_reply = 1, .msg_attr = 0x01, .to = "Carol", .from = "Bob", .subject = "x"};
    fields_[2] = {.prev_reply = 1, .next_reply = 4, .msg_attr = 0x10, .to = "Alice",
                  .from = "Bob", .subject = "Re: first"};
    fields_[3] = {.prev_reply = 3, .msg_attr = 0x01 | 0x10, .to = "Bob", .from = "Dave",
                  .subject = "y"};
    fields_[4] = {.prev_reply = 4, .next_reply = 99, .msg_attr = 0x04, .to = "Eve",
                  .from = "Frank", .subject = "last"};
    std::vector<std::string> stored(texts_.begin(), texts_.end());
    fixture_.write_area(kArea, fields_, stored);

    std::vector<uint8_t> last_read(5 * kUser, 0);
    const uint16_t words[5] = {6, 4, 3, 0, 100};  // last read 5, 3, 2 (deleted), none, past the end
    for (size_t u = 0; u < 5; ++u) {
      put16(last_read, u * kUser + kArea7Word, words[u]);
      put16(last_read, u * kUser + kArea8Word, 5);
    }
    write_bytes(fixture_.base_file("LastComb.Bbs"), last_read);
    write_bytes(fixture_.base_file("MsgFast.Bbs"),
                concat({fast_record(0x11111111, 7, 1), fast_record(0x22222222, 7, 2),
                        fast_record(0x33333333, 8, 2), fast_record(0x44444444, 7, 5)}));
    std::vector<uint8_t> counts(2048, 0);
    put16(counts, 2 * 6, 5);
    put16(counts, 2 * 7, 9);
    write_bytes(fixture_.base_file("MsgCount.Bbs"), counts);
    write_bytes(fixture_.base_file("MsgExprt.Bbs"), std::vector<uint8_t>(1024, 0));
    area_path_ = fixture_.area_id(kArea).substr(1);
  }
  void TearDown() override {
    ezycom::system_dir = saved_system_dir_;
    ezycom::user_record_size = saved_user_size_;
  }

  std::vector<uint8_t> header_file() { return read_bytes(fixture_.area_file("MsgH007.BBS")); }
  std::vector<uint8_t> text_file() { return read_bytes(fixture_.area_file("MsgT007.BBS")); }

  // The three live records as a pack must leave them: renumbered 1, 2, 3.
  std::vector<uint8_t> expected_headers() {
    HeaderFields one = fields_[0], three = fields_[2], five = fields_[4];
    one.text_start = 0, one.text_length = 5, one.next_reply = 2;
    three.text_start = 5, three.text_length = 7, three.prev_reply = 1, three.next_reply = 0;
    five.text_start = 12, five.text_length = 6, five.prev_reply = 0, five.next_reply = 0;
    return concat({header_bytes(one), header_bytes(three), header_bytes(five)});
  }

  AreaFixture fixture_;
  std::vector<HeaderFields> fields_;
  std::vector<std::string> texts_{5};
  std::string area_path_;
  std::string saved_system_dir_;
  std::optional<uint16_t> saved_user_size_;
};

TEST_F(EzycomPacking, ClosesUpTheNumbersAndMovesEveryWordThatHoldsThem) {
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.dropped_messages, 2);
  EXPECT_TRUE(report.renumbered);
  EXPECT_EQ(report.bytes_after, 3 * 186 + 18);

  EXPECT_EQ(header_file(), expected_headers());
  EXPECT_EQ(text_file(), bytes_of(texts_[0] + texts_[2] + texts_[4]));

  std::vector<uint8_t> last_read = read_bytes(fixture_.base_file("LastComb.Bbs"));
  const uint16_t moved[5] = {4, 3, 2, 0, 4};  // last read 3, 2, 1, none, 3
  for (size_t u = 0; u < 5; ++u) {
    EXPECT_EQ(get16(last_read, u * kUser + kArea7Word), moved[u]) << "user " << u;
    EXPECT_EQ(get16(last_read, u * kUser + kArea8Word), 5) << "user " << u;
  }
  EXPECT_EQ(read_bytes(fixture_.base_file("MsgFast.Bbs")),
            concat({fast_record(0x11111111, 7, 1), fast_record(0x22222222, 7, 0),
                    fast_record(0x33333333, 8, 2), fast_record(0x44444444, 7, 3)}));
  std::vector<uint8_t> counts = read_bytes(fixture_.base_file("MsgCount.Bbs"));
  EXPECT_EQ(get16(counts, 2 * 6), 3);
  EXPECT_EQ(get16(counts, 2 * 7), 9);

  // Nothing of the pack's own is left beside the area's files.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_.dir().file("AREA1"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MsgH007.BBS", "MsgT007.BBS"}));
  EXPECT_TRUE(problems(area_path_).empty());

  PackReport again;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &again)) << again.failure;
  EXPECT_TRUE(again.nothing_to_do);
  EXPECT_EQ(header_file(), expected_headers());
}

TEST_F(EzycomPacking, ADryRunCountsAndChangesNothing) {
  std::vector<uint8_t> headers = header_file(), texts = text_file();
  std::vector<uint8_t> last_read = read_bytes(fixture_.base_file("LastComb.Bbs"));
  PackOptions options;
  options.dry_run = true;
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, options, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.dropped_messages, 2);
  EXPECT_EQ(report.bytes_before, 5 * 186 + 47);
  EXPECT_EQ(report.bytes_after, 3 * 186 + 18);
  EXPECT_EQ(header_file(), headers);
  EXPECT_EQ(text_file(), texts);
  EXPECT_EQ(read_bytes(fixture_.base_file("LastComb.Bbs")), last_read);
}

TEST_F(EzycomPacking, ADamagedAreaIsLeftAlone) {
  std::vector<uint8_t> headers = header_file();
  headers.push_back(0);  // a partial record
  write_bytes(fixture_.area_file("MsgH007.BBS"), headers);
  PackReport report;
  EXPECT_FALSE(ezycom::pack_base(area_path_, PackOptions{}, &report));
  EXPECT_NE(report.failure.find("fails its check"), std::string::npos) << report.failure;
  EXPECT_EQ(header_file(), headers);
}

TEST_F(EzycomPacking, OnlyDeadBytesAtTheEndAreCut) {
  for (HeaderFields& f : fields_) f.msg_attr &= static_cast<uint8_t>(~0x01);
  fixture_.write_area(kArea, fields_, std::vector<std::string>(texts_.begin(), texts_.end()));
  std::vector<uint8_t> headers = header_file(), texts = text_file();
  std::vector<uint8_t> longer = texts;
  longer.insert(longer.end(), {'j', 'u', 'n', 'k'});
  write_bytes(fixture_.area_file("MsgT007.BBS"), longer);
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  EXPECT_FALSE(report.renumbered);
  EXPECT_EQ(header_file(), headers);
  EXPECT_EQ(text_file(), texts);
}

// The pack record as a pack leaves it after its commit: the words to move
// in msgcount.bbs (kind 0, under the count lock) and lastcomb.bbs (kind 1),
// and a CRC.
std::vector<uint8_t> pack_record() {
  std::vector<uint8_t> r = bytes_of("MVEZPAK1");
  auto put = [&r](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(2, 4);
  put(0, 1);
  put(1, 4);
  put(12, 4), put(5, 2), put(3, 2);  // area 7's count: 5 -> 3
  put(1, 1);
  put(1, 4);
  put(static_cast<uint32_t>(kArea7Word), 4), put(6, 2), put(4, 2);  // user 0: 5 -> 3
  put(crc32_of(std::string_view(reinterpret_cast<const char*>(r.data()), r.size())), 4);
  return r;
}

// A pack killed after its commit, before the rename: the area's own
// header file is still the old one, the new one and the record beside it.
TEST_F(EzycomPacking, AWriterFinishesAPackStoppedAfterItsCommit) {
  std::vector<uint8_t> new_headers = expected_headers();
  for (size_t r = 0; r < 3; ++r) {
    put32(new_headers, r * 186 + 4, ezycom::testing::get32(new_headers, r * 186 + 4) + 47);
  }
  std::vector<uint8_t> texts = text_file();
  std::vector<uint8_t> appended = concat({texts, bytes_of(texts_[0] + texts_[2] + texts_[4])});
  write_bytes(fixture_.area_file("MsgT007.BBS"), appended);
  write_bytes(fixture_.area_file("MsgH007.new"), new_headers);
  write_bytes(fixture_.area_file("MsgH007.pak"), pack_record());
  EXPECT_TRUE(problems(area_path_).empty());  // the old area is whole meanwhile
  {
    Findings findings;
    ezycom::survey_base(area_path_)->check(findings);
    ASSERT_EQ(findings.warnings().size(), 1u);
    EXPECT_NE(findings.warnings()[0].find("a pack was stopped"), std::string::npos);
  }

  EzycomBase base;
  base.set_base_path(area_path_);
  ASSERT_EQ(base.open_base(), 0);
  base.start_new_message();
  base.set_to("Zed");
  base.set_subject("after");
  base.put_line("new");
  ASSERT_EQ(base.write_message(), 0);
  EXPECT_EQ(base.get_stored_number(), 4);
  base.close_base();

  std::vector<uint8_t> headers = header_file();
  ASSERT_EQ(headers.size(), 4u * 186);
  EXPECT_EQ(std::vector<uint8_t>(headers.begin(), headers.begin() + 3 * 186), new_headers);
  EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("MsgH007.pak")));
  EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("MsgH007.new")));
  EXPECT_EQ(get16(read_bytes(fixture_.base_file("LastComb.Bbs")), kArea7Word), 4);
  EXPECT_EQ(get16(read_bytes(fixture_.base_file("MsgCount.Bbs")), 12), 4);  // 3, then the new one
  EXPECT_TRUE(problems(area_path_).empty());

  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 4);
  std::vector<uint8_t> packed = header_file();
  packed.resize(3 * 186);
  EXPECT_EQ(packed, expected_headers());
}

// A kill while the record was written leaves it cut short; a record that
// is not this library's (a file kind it does not know, a patch count beyond
// the record) is as good as none. Either way the pack never committed: the
// old area stays, without the pack's leftovers, and no word is written.
TEST_F(EzycomPacking, APackRecordThatIsNotWholeIsNotACommit) {
  auto with_crc = [](std::vector<uint8_t> r) {
    r.resize(r.size() - 4);
    uint32_t crc = crc32_of(std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return r;
  };
  std::vector<uint8_t> cut = pack_record();
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> unknown_kind = pack_record();
  unknown_kind[12] = 7;
  std::vector<uint8_t> too_many = pack_record();
  put32(too_many, 13, 0x7FFFFFFF);
  const std::vector<std::vector<uint8_t>> records = {cut, with_crc(unknown_kind), with_crc(too_many)};
  std::vector<uint8_t> headers = header_file();
  for (size_t i = 0; i < records.size(); ++i) {
    write_bytes(fixture_.area_file("MsgH007.new"), expected_headers());
    write_bytes(fixture_.area_file("MsgH007.pak"), records[i]);
    EXPECT_EQ(ezycom::finish_committed_pack(fixture_.area_file("MsgH007.BBS"), fixture_.base()), 0);
    EXPECT_EQ(header_file(), headers) << i;
    EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("MsgH007.pak"))) << i;
    EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("MsgH007.new"))) << i;
    EXPECT_EQ(get16(read_bytes(fixture_.base_file("LastComb.Bbs")), kArea7Word), 6) << i;
    EXPECT_EQ(get16(read_bytes(fixture_.base_file("MsgCount.Bbs")), 12), 5) << i;
  }
}

// Another process packs while this one has the area open and is about to
// write: the writer waits for the text file, then must append to the new
// header file, not the one it opened; and a header rewritten by its old
// number must not land on another message.
TEST_F(EzycomPacking, AWriterThatWaitedForAPackWritesIntoTheNewFiles) {
  EzycomBase base;
  base.set_base_path(area_path_);
  ASSERT_EQ(base.open_base(), 0);
  base.seek_first(5);
  base.read_header();
  ASSERT_EQ(base.get_subject(), "last");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t packer = fork();
  ASSERT_GE(packer, 0);
  if (packer == 0) {
    close(ready[0]);
    PackOptions options;
    bool told = false;
    options.progress = [&](int64_t, int64_t) {
      if (!told) {
        told = true;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(5);
        usleep(200 * 1000);  // the writer now waits for the text file
      }
    };
    PackReport report;
    _exit(ezycom::pack_base(area_path_, options, &report) ? 0 : 3);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  base.start_new_message();
  base.set_to("Zed");
  base.set_subject("while packing");
  base.put_line("new");
  ASSERT_EQ(base.write_message(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(packer, &status, 0), packer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(base.get_stored_number(), 4);

  base.close_base();

  std::vector<uint8_t> headers = header_file();
  ASSERT_EQ(headers.size(), 4u * 186);
  EXPECT_EQ(std::vector<uint8_t>(headers.begin(), headers.begin() + 3 * 186), expected_headers());
  EzycomBase check;
  check.set_base_path(area_path_);
  ASSERT_EQ(check.open_base(), 0);
  check.seek_first(4);
  check.read_header();
  EXPECT_EQ(check.get_subject(), "while packing");
  check.start_text();
  EXPECT_EQ(check.get_line(79), "new");
  check.close_base();
  EXPECT_TRUE(problems(area_path_).empty());
}

// Message 5 read before a pack is message 3 after it. Its text has moved
// (the old offset leads to other bytes), so it is not read through the old
// header; a header written back follows the pack to message 3.
TEST_F(EzycomPacking, AHeaderReadBeforeAPackIsWrittenBackWhereThePackMovedIt) {
  EzycomBase stale;
  stale.set_base_path(area_path_);
  ASSERT_EQ(stale.open_base(), 0);
  stale.seek_first(5);
  stale.read_header();
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  stale.start_text();
  EXPECT_EQ(stale.status(), ezycom::kErrorAreaPacked);
  EXPECT_EQ(stale.get_char(), 0);
  EXPECT_TRUE(stale.text_incomplete());
  stale.set_received(true);
  stale.rewrite_header();
  EXPECT_EQ(stale.status(), 0);
  EXPECT_EQ(stale.get_stored_number(), 3);
  stale.delete_message();
  EXPECT_EQ(stale.status(), 0);
  stale.close_base();
  std::vector<uint8_t> expected = expected_headers();
  expected[2 * 186 + 30] |= 0x10 | 0x01;
  EXPECT_EQ(header_file(), expected);
}

// Deleted after a pack without a rewrite first, message 5 is deleted where
// the pack moved it, and its number is the new one: a caller that finds it
// again by that number finds the message it deleted.
TEST_F(EzycomPacking, AMessageReadBeforeAPackIsDeletedWhereThePackMovedIt) {
  EzycomBase stale;
  stale.set_base_path(area_path_);
  ASSERT_EQ(stale.open_base(), 0);
  stale.seek_first(5);
  stale.read_header();
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  stale.delete_message();
  EXPECT_EQ(stale.status(), 0);
  EXPECT_EQ(stale.get_stored_number(), 3);
  stale.set_location(stale.get_stored_number());
  stale.read_header();
  EXPECT_EQ(stale.get_subject(), "last");
  EXPECT_TRUE(stale.is_deleted());
  stale.close_base();
  std::vector<uint8_t> expected = expected_headers();
  expected[2 * 186 + 30] |= 0x01;
  EXPECT_EQ(header_file(), expected);
}

// Packed twice since it was read, the record the first pack's numbers
// lead to is another message; the message is found lower down.
TEST_F(EzycomPacking, AHeaderReadBeforeTwoPacksFindsItsMessage) {
  EzycomBase stale, other;
  for (EzycomBase* base : {&stale, &other}) {
    base->set_base_path(area_path_);
    ASSERT_EQ(base->open_base(), 0);
  }
  stale.seek_first(5);
  stale.read_header();
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  other.seek_first(1);
  other.read_header();
  other.delete_message();
  ASSERT_EQ(other.status(), 0);
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  stale.set_sent(true);
  stale.rewrite_header();
  EXPECT_EQ(stale.status(), 0);
  EXPECT_EQ(stale.get_stored_number(), 2);
  stale.close_base();
  other.close_base();
  std::vector<uint8_t> headers = header_file();
  ASSERT_EQ(headers.size(), 2u * 186);
  EXPECT_EQ(ezycom::testing::get_prefixed(headers, 186 + 113), "last");
  EXPECT_EQ(headers[186 + 31], 0x02);
  EXPECT_EQ(headers[31], 0);
}

// Deleted by another writer and packed away while this one held its
// header: the update fails, nothing is written, and a re-read shows no
// change. The walk goes on with the message after it.
TEST_F(EzycomPacking, AnUpdateWhoseMessageWasPackedAwayChangesNothing) {
  EzycomBase stale, other;
  for (EzycomBase* base : {&stale, &other}) {
    base->set_base_path(area_path_);
    ASSERT_EQ(base->open_base(), 0);
  }
  stale.seek_first(3);
  stale.read_header();
  ASSERT_EQ(stale.get_subject(), "Re: first");
  other.seek_first(3);
  other.read_header();
  other.delete_message();
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  const std::vector<uint8_t> packed = header_file();
  ASSERT_EQ(packed.size(), 2u * 186);
  stale.set_private(true);
  stale.rewrite_header();
  EXPECT_EQ(stale.status(), ezycom::kErrorMessageGone);
  EXPECT_FALSE(stale.is_private());
  stale.read_header();
  EXPECT_EQ(stale.get_subject(), "Re: first");
  EXPECT_FALSE(stale.is_private());
  stale.delete_message();
  EXPECT_EQ(stale.status(), ezycom::kErrorMessageGone);
  EXPECT_EQ(header_file(), packed);
  for (int32_t number = 1; number <= 2; ++number) {
    other.seek_first(number);
    other.read_header();
    EXPECT_FALSE(other.is_private()) << number;
    EXPECT_FALSE(other.is_deleted()) << number;
  }
  stale.seek_next();
  ASSERT_TRUE(stale.seek_found());
  stale.read_header();
  EXPECT_EQ(stale.get_subject(), "last");
  stale.close_base();
  other.close_base();
}

// A reader's text window read before a pack cut the text file may hold the
// bytes cut off, where the next writer then appends: a text stored after
// the window was read must be read as stored, not from the window.
void append_message(const std::string& area_path, const std::string& text) {
  EzycomBase writer;
  writer.set_base_path(area_path);
  ASSERT_EQ(writer.open_base(), 0);
  writer.start_new_message();
  writer.set_to("Zed");
  writer.set_subject("after the pack");
  writer.put_line(text);
  ASSERT_EQ(writer.write_message(), 0);
  writer.close_base();
}

std::string first_line_of(EzycomBase& base, int32_t number) {
  base.seek_first(number);
  base.read_header();
  base.start_text();
  return base.get_line(79);
}

// A pack with nothing to drop only cuts the dead bytes at the end (what a
// killed pack's copies or a failed append leave); the header file stays.
TEST_F(EzycomPacking, ATextStoredWhereAPackCutTheDeadEndIsReadAsStored) {
  for (HeaderFields& f : fields_) f.msg_attr &= static_cast<uint8_t>(~0x01);
  fixture_.write_area(kArea, fields_, std::vector<std::string>(texts_.begin(), texts_.end()));
  std::vector<uint8_t> texts = text_file();
  texts.insert(texts.end(), 40, 'j');
  write_bytes(fixture_.area_file("MsgT007.BBS"), texts);
  EzycomBase reader;
  reader.set_base_path(area_path_);
  ASSERT_EQ(reader.open_base(), 0);
  ASSERT_EQ(first_line_of(reader, 5), "five");  // its window reaches into the dead end
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area_path_, PackOptions{}, &report)) << report.failure;
  append_message(area_path_, "stored after the cut");
  EXPECT_EQ(first_line_of(reader, 6), "stored after the cut");
  reader.close_base();
}

// A pack that drops messages cuts the text file last, after the header
// file it renamed into place points at the texts moved to the start. A
// reader that opened the area just before the cut read its window from the
// new header file, over the old bytes past the new end.
std::function<void()> before_each_change;
void call_before_each_change(const char*) {
  static bool inside = false;
  if (inside || !before_each_change) return;
  inside = true;
  before_each_change();
  inside = false;
}

TEST_F(EzycomPacking, ATextStoredAfterAPackIsReadAsStoredByAReaderOfTheMomentBeforeTheCut) {
  // Opened again before each of the pack's changes: the one kept is the
  // reader of the moment before the pack's last change, the cut.
  std::unique_ptr<EzycomBase> reader;
  before_each_change = [&] {
    reader = std::make_unique<EzycomBase>();
    reader->set_base_path(area_path_);
    if (reader->open_base() == 0) first_line_of(*reader, 3);
  };
  platform::set_change_watcher(call_before_each_change);
  PackReport report;
  const bool packed = ezycom::pack_base(area_path_, PackOptions{}, &report);
  platform::set_change_watcher(nullptr);
  before_each_change = nullptr;
  ASSERT_TRUE(packed) << report.failure;
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(first_line_of(*reader, 3), "five");
  append_message(area_path_, "stored after the pack");
  EXPECT_EQ(first_line_of(*reader, 4), "stored after the pack");
  reader->close_base();
}

// The calls that change files, counted; the process kills itself just
// before the one numbered kill_target (0: never).
int changes_seen = 0;
int kill_target = 0;

void on_change(const char*) {
  if (++changes_seen == kill_target) raise(SIGKILL);
}

void kill_at_change(int target) {
  changes_seen = 0;
  kill_target = target;
  platform::set_change_watcher(on_change);
}

template <typename Work>
int count_changes(Work work) {
  kill_at_change(0);
  work();
  platform::set_change_watcher(nullptr);
  return changes_seen;
}

// Packs killed before each of their changes to the files, each followed by
// a writer storing one message (which finishes a pack that had committed)
// and a second pack:
// every last-read word and quick-find record must have moved exactly once,
// never twice, never not at all, and every live message is there once.
TEST(EzycomKilledPack, TheWordsMoveExactlyOnce) {
  morvalen::testing::TempDir dir;
  const std::string saved_dir = ezycom::system_dir;
  ezycom::system_dir = dir.path() + "/";
  std::filesystem::create_directory(dir.file("AREA1"));
  const std::string area_path = "0005" + dir.path() + "/";
  constexpr int kMessages = 3000;
  constexpr int kUsers = 40;
  {
    EzycomBase base;
    base.set_base_path(area_path);
    ASSERT_EQ(base.open_base(), 0);
    for (int n = 1; n <= kMessages; ++n) {
      base.start_new_message();
      base.set_to("User " + std::to_string(n));
      base.set_subject(std::to_string(n));
      base.set_date("01-05-96");
      base.set_time("09:07");
      base.put_line("text of " + std::to_string(n) + std::string(static_cast<size_t>(n % 200), 'x'));
      ASSERT_EQ(base.write_message(), 0);
    }
    for (int n = 1; n <= kMessages; ++n) {
      if (n % 3 == 0) continue;
      base.seek_first(n);
      base.read_header();
      base.delete_message();
    }
    base.close_base();
  }
  // Last read n moves to the live messages at or below n: n / 3.
  std::vector<uint8_t> last_read(kUsers * kUser, 0);
  for (int u = 0; u < kUsers; ++u) put16(last_read, u * kUser + 2 * (4 + 1), u * 71 + 1);
  write_bytes(dir.file("lastcomb.bbs"), last_read);
  morvalen::testing::TempDir kept;
  const std::string original = kept.file("original");
  std::filesystem::copy(dir.path(), original, std::filesystem::copy_options::recursive);

  auto expect_moved_once = [&](const std::string& when) {
    std::vector<uint8_t> words = read_bytes(dir.file("lastcomb.bbs"));
    for (int u = 0; u < kUsers; ++u) {
      ASSERT_EQ(get16(words, u * kUser + 2 * (4 + 1)), (u * 71) / 3 + 1) << "user " << u << when;
    }
    std::vector<uint8_t> fast = read_bytes(dir.file("msgfast.bbs"));
    ASSERT_EQ(fast.size(), size_t{kMessages} * 8) << when;
    for (int n = 1; n <= kMessages; ++n) {
      ASSERT_EQ(get16(fast, (n - 1) * 8 + 6), n % 3 == 0 ? n / 3 : 0) << "record " << n << when;
    }
    EzycomBase base;
    base.set_base_path(area_path);
    ASSERT_EQ(base.open_base(), 0);
    ASSERT_EQ(base.count_messages(), kMessages / 3 + 1) << when;
    for (int n = 1; n <= kMessages / 3; ++n) {
      base.seek_first(n);
      base.read_header();
      ASSERT_EQ(base.get_subject(), std::to_string(3 * n)) << when;
      base.start_text();
      ASSERT_EQ(base.get_line(400).substr(0, 8 + std::to_string(3 * n).size()),
                "text of " + std::to_string(3 * n)) << when;
    }
    base.close_base();
    ASSERT_TRUE(problems(area_path).empty()) << when;
  };

  auto pack = [&]() {
    PackReport report;
    EXPECT_TRUE(ezycom::pack_base(area_path, PackOptions{}, &report)) << report.failure;
  };
  auto restore = [&]() {
    for (const char* name : {"AREA1", "lastcomb.bbs", "msgfast.bbs", "msgcount.bbs", "msgexprt.bbs"}) {
      std::filesystem::remove_all(dir.file(name));
      std::filesystem::copy(original + "/" + name, dir.file(name),
                            std::filesystem::copy_options::recursive);
    }
  };
  auto write_one = [&]() {
    EzycomBase base;
    base.set_base_path(area_path);
    ASSERT_EQ(base.open_base(), 0);
    base.start_new_message();
    base.set_to("Late");
    base.set_received(true);  // no quick-find record: the count of those stays
    base.put_line("late");
    ASSERT_EQ(base.write_message(), 0);
    base.close_base();
  };
  // The files change only at the pack's calls that change them, so a kill
  // just before each of those reaches every state a kill can leave, and
  // none depends on how busy the machine is.
  restore();
  const int changes = count_changes(pack);
  ASSERT_GT(changes, 10);
  for (int kill_before = 1; kill_before <= changes + 1; ++kill_before) {
    restore();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kill_at_change(kill_before);
      PackReport report;
      _exit(ezycom::pack_base(area_path, PackOptions{}, &report) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string when = " after a kill before change " + std::to_string(kill_before) + " of " +
                             std::to_string(changes);
    if (kill_before <= changes) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when;  // the whole pack
    }
    ASSERT_TRUE(problems(area_path).empty()) << when;
    write_one();
    pack();
    expect_moved_once(when);
  }
  std::printf("a pack of %d messages makes %d changes; killed before each\n", kMessages, changes);
  ezycom::system_dir = saved_dir;
}

// What mbtool purge does to an Ezycom area: under the writers' lock it
// chooses the oldest live messages beyond `keep` and deletes them, then
// packs. False when a step failed.
bool purge_area(const std::string& area_path, size_t keep) {
  EzycomBase base;
  base.set_base_path(area_path);
  if (base.open_base() != 0 || !base.lock_base()) return false;
  std::vector<int32_t> live;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    if (!base.is_deleted()) live.push_back(base.get_stored_number());
  }
  for (size_t i = 0; i + keep < live.size(); ++i) {
    base.seek_first(live[i]);
    base.read_header();
    base.delete_message();
    if (base.status() != 0) return false;
  }
  base.unlock_base();
  base.close_base();
  PackReport report;
  return ezycom::pack_base(area_path, PackOptions{}, &report);
}

// Purges killed before each of their changes to the files. Right after the
// kill every message the purge was to keep is there once and whole; after
// the next writer and purge, check is clean, the count in msgcount.bbs is
// the area's, and exactly the newest messages are left.
TEST(EzycomKilledPurge, EveryKillLeavesTheKeptMessagesAndTheNextPurgeFinishes) {
  morvalen::testing::TempDir dir;
  std::filesystem::create_directory(dir.file("AREA1"));
  const std::string area_path = "0005" + dir.path() + "/";
  constexpr int kMessages = 150;
  constexpr size_t kKeep = 50;
  auto text_of = [](int n) { return "text of " + std::to_string(n) + std::string(n % 90, 'y'); };
  {
    EzycomBase base;
    base.set_base_path(area_path);
    ASSERT_EQ(base.open_base(), 0);
    for (int n = 1; n <= kMessages; ++n) {
      base.start_new_message();
      base.set_to("Sysop");
      base.set_subject(std::to_string(n));
      base.put_line(text_of(n));
      ASSERT_EQ(base.write_message(), 0);
    }
    base.close_base();
  }
  morvalen::testing::TempDir kept;
  const std::string original = kept.file("original");
  std::filesystem::copy(dir.path(), original, std::filesystem::copy_options::recursive);
  auto restore = [&]() {
    std::filesystem::remove_all(dir.path());
    std::filesystem::copy(original, dir.path(), std::filesystem::copy_options::recursive);
  };
  // Subject -> times seen live, each live text checked whole.
  auto live_messages = [&](const std::string& when) {
    std::map<int, int> seen;
    EzycomBase base;
    base.set_base_path(area_path);
    EXPECT_EQ(base.open_base(), 0) << when;
    for (base.seek_first(1); base.seek_found(); base.seek_next()) {
      base.read_header();
      if (base.is_deleted()) continue;
      const int n = std::atoi(base.get_subject().c_str());
      ++seen[n];
      base.start_text();
      EXPECT_EQ(base.get_line(200), n > kMessages ? "late" : text_of(n)) << n << when;
    }
    base.close_base();
    return seen;
  };
  auto purge = [&]() { EXPECT_TRUE(purge_area(area_path, kKeep)); };

  restore();
  const int changes = count_changes(purge);
  ASSERT_GT(changes, kMessages - static_cast<int>(kKeep));
  for (int kill_before = 1; kill_before <= changes + 1; ++kill_before) {
    restore();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kill_at_change(kill_before);
      _exit(purge_area(area_path, kKeep) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string when = " after a kill before change " + std::to_string(kill_before) +
                             " of " + std::to_string(changes);
    if (kill_before <= changes) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when;
    }
    std::map<int, int> seen = live_messages(when);
    for (const auto& [n, times] : seen) ASSERT_EQ(times, 1) << n << when;
    for (int n = kMessages - static_cast<int>(kKeep) + 1; n <= kMessages; ++n) {
      ASSERT_EQ(seen.count(n), 1u) << n << when;
    }
    {  // the next writer
      EzycomBase base;
      base.set_base_path(area_path);
      ASSERT_EQ(base.open_base(), 0);
      base.start_new_message();
      base.set_subject(std::to_string(kMessages + 1));
      base.put_line("late");
      ASSERT_EQ(base.write_message(), 0) << when;
      base.close_base();
    }
    ASSERT_TRUE(problems(area_path).empty()) << when;
    ASSERT_TRUE(purge_area(area_path, kKeep + 1)) << when;
    ASSERT_TRUE(problems(area_path).empty()) << when;
    seen = live_messages(when);
    ASSERT_EQ(seen.size(), kKeep + 1) << when;
    ASSERT_EQ(seen.begin()->first, kMessages - static_cast<int>(kKeep) + 1) << when;
    const std::vector<uint8_t> counts = read_bytes(dir.file("msgcount.bbs"));
    ASSERT_EQ(get16(counts, 2 * 4), kKeep + 1) << when;
    ASSERT_EQ(read_bytes(dir.file("AREA1/msgh005.bbs")).size(), (kKeep + 1) * 186) << when;
  }
  std::printf("a purge of %d messages makes %d changes; killed before each\n", kMessages, changes);
}

}  // namespace
}  // namespace morvalen
