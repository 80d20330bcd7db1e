// SPDX-License-Identifier: MIT
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_test_support.h"
#include "tests/support/child_process.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::get16;
using ezycom::testing::get32;
using ezycom::testing::get_prefixed;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

// Writes messages through EzycomBase into real files in a temporary directory and compares the
// stored bytes with literal values. The usual path is an AreaFixture, an OpenedArea on it, start()
// for the header fields, then text, write_message and a raw read of the files. The fixture must be
// declared before the opened area, so that the base is closed before the directory goes. Rival
// writers run in child processes and hold a file or a lock while the parent writes. open_mode and
// the retry settings are globals, so a test that changes the retries puts them back.
struct OpenedArea {
  OpenedArea(const AreaFixture& fixture, int area) {
    // area_id gives a letter, four digits and the directory; substr(1) drops the letter, as the
    // path set here begins with the digits.
    base.set_base_path(fixture.area_id(area).substr(1));
    status = base.open_base();
  }
  // Closing in the destructor also covers a test that an ASSERT ends early.
  ~OpenedArea() { base.close_base(); }
  EzycomBase base;
  uint16_t status = 0;
};

void start(EzycomBase& base, const std::string& to, const std::string& date = "01-05-96",
           const std::string& time = "09:07") {
  // This has to come first: it clears the header, so a name, flag or address set before it would
  // be lost. For the same reason the tests set their flags after calling start.
  base.start_new_message();
  base.set_from("Joe User");
  base.set_to(to);
  base.set_subject("Test");
  base.set_date(date);
  base.set_time(time);
}

// Record numbers count from 1, so n = 2 is bytes 186 to 371 of the file.
std::vector<uint8_t> header_record(const AreaFixture& fixture, const std::string& file, int n) {
  auto bytes = read_bytes(fixture.area_file(file));
  EXPECT_GE(bytes.size(), static_cast<size_t>(186 * n));
  return std::vector<uint8_t>(bytes.begin() + 186 * (n - 1), bytes.begin() + 186 * n);
}

TEST(EzycomWrite, TheFirstMessageOfAnEmptyArea) {
  AreaFixture fixture;
  // The fixture has made just the group directory. Opening the area creates its two files and the
  // three summary files, which write_message itself would not create.
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  EzycomBase& base = area.base;
  start(base, "ABC");
  base.put_line("Hello");
  base.put_line("World");
  NetAddress dest{2, 280, 5555, 7}, orig{1, 2, 3, 4};
  base.set_dest_address(dest);
  base.set_orig_address(orig);
  base.set_cost(9);
  // The reply field has 16 bits, so 0x12345 is stored as 0x2345.
  base.set_reply_to(0x12345);
  base.set_next_reply(3);
  base.set_local(true);
  base.set_crash(true);
  ASSERT_EQ(base.write_message(), 0);
  EXPECT_EQ(base.get_stored_number(), 1);

  auto text = read_bytes(fixture.area_file("msgt007.bbs"));
  EXPECT_EQ(text,  // 13 bytes: ten letters, two carriage returns, the closing NUL
            (std::vector<uint8_t>{'H', 'e', 'l', 'l', 'o', 13, 'W', 'o', 'r', 'l', 'd', 13, 0}));
  auto h = header_record(fixture, "msgh007.bbs", 1);
  EXPECT_EQ(get16(h, 0), 0x2345);
  EXPECT_EQ(get16(h, 2), 3);
  EXPECT_EQ(get32(h, 4), 0u);
  EXPECT_EQ(get32(h, 8), 13u);
  EXPECT_EQ(get16(h, 12), 2);
  EXPECT_EQ(get16(h, 18), 7);
  EXPECT_EQ(get16(h, 20), 1);
  EXPECT_EQ(get16(h, 26), 4);
  EXPECT_EQ(get16(h, 28), 9);
  EXPECT_EQ(h[30], 0x40);
  EXPECT_EQ(h[31], 0x08);
  EXPECT_EQ(h[32], 0);
  // The upper half is the date: (1996 - 1980) << 9 | 1 << 5 | 5 = 0x2025. The lower half is the
  // time: 9 << 11 | 7 << 5 = 0x48E0.
  EXPECT_EQ(get32(h, 33), 0x202548E0u);  // 5 January 1996, 9:07:00
  EXPECT_EQ(get32(h, 37), 0x202548E0u);
  EXPECT_EQ(get_prefixed(h, 41), "ABC");
  EXPECT_EQ(get_prefixed(h, 77), "Joe User");
  EXPECT_EQ(get_prefixed(h, 113), "Test");

  // One 8-byte record: the CRC of ABC with its low byte first, then area 7 and message number 1,
  // two bytes each.
  EXPECT_EQ(read_bytes(fixture.base_file("msgfast.bbs")),
            (std::vector<uint8_t>{0xB7, 0xFC, 0x7C, 0x5C, 7, 0, 1, 0}));
  auto counts = read_bytes(fixture.base_file("msgcount.bbs"));
  // Area 7 has its count at byte 2 x (7 - 1) = 12.
  EXPECT_EQ(get16(counts, 12), 1);
  // With its own count cleared, the file must be all zeros, which shows that no other area's count
  // was touched and that the size is still 2048.
  counts[12] = 0;
  EXPECT_EQ(counts, std::vector<uint8_t>(2048, 0));
  EXPECT_EQ(read_bytes(fixture.base_file("msgexprt.bbs")), std::vector<uint8_t>(1024, 0));

  // A second message follows the first in both files.
  start(base, "abc");
  base.put_string("Hi");
  ASSERT_EQ(base.write_message(), 0);
  EXPECT_EQ(base.get_stored_number(), 2);
  auto h2 = header_record(fixture, "msgh007.bbs", 2);
  // The first text took bytes 0 to 12, so this one starts at 13. Its 4 bytes are the two letters,
  // the added carriage return and the NUL.
  EXPECT_EQ(get32(h2, 4), 13u);
  EXPECT_EQ(get32(h2, 8), 4u);
  EXPECT_EQ(get16(read_bytes(fixture.base_file("msgcount.bbs")), 12), 2);
  auto fast = read_bytes(fixture.base_file("msgfast.bbs"));
  ASSERT_EQ(fast.size(), 16u);
  EXPECT_EQ(get32(fast, 8), 0x5C7CFCB7u);  // abc and ABC hash alike
  // The second fast record begins at byte 8 and holds its message number at 8 + 6 = 14.
  EXPECT_EQ(get16(fast, 14), 2);
}

TEST(EzycomWrite, ATextEndsWithOneCarriageReturnAndANul) {
  const struct {
    std::vector<std::string> puts;
    std::vector<uint8_t> stored;
  } cases[] = {
      {{"Hi\r"}, {'H', 'i', 13, 0}},
      {{"Hi"}, {'H', 'i', 13, 0}},
      {{"Hi\r", "\n"}, {'H', 'i', 13, '\n', 0}},  // a line feed after the CR adds none
      {{}, {0}},  // an empty text of a fresh object: no line, only the NUL
  };
  for (const auto& c : cases) {
    // A new area for each case, so that the text file holds that one text and can be compared
    // whole.
    AreaFixture fixture;
    OpenedArea area(fixture, 7);
    start(area.base, "Sysop");
    for (const auto& s : c.puts) area.base.put_string(s);
    ASSERT_EQ(area.base.write_message(), 0);
    EXPECT_EQ(read_bytes(fixture.area_file("msgt007.bbs")), c.stored);
    EXPECT_EQ(get32(header_record(fixture, "msgh007.bbs", 1), 8), c.stored.size());
  }
}

// The builder grows with the text: all of it is stored, with its CR and
// NUL, and text_length counts them.
TEST(EzycomWrite, ALongTextIsStoredWhole) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  start(area.base, "Sysop");
  // This is far beyond the first buffer size of 16001, so the buffer has to grow and keep what it
  // already holds, both for a long string and for single characters.
  area.base.put_string(std::string(60000, 'x'));
  for (int i = 0; i < 50000; ++i) area.base.put_char('y');
  ASSERT_EQ(area.base.write_message(), 0);
  std::vector<uint8_t> expected(60000, 'x');
  expected.insert(expected.end(), 50000, 'y');
  expected.push_back('\r');
  expected.push_back(0);
  EXPECT_TRUE(read_bytes(fixture.area_file("msgt007.bbs")) == expected);
  // 60000 + 50000 characters, one carriage return and one NUL make 110002.
  EXPECT_EQ(get32(header_record(fixture, "msgh007.bbs", 1), 8), 110002u);

  // The next message is its own bytes only, right after it.
  start(area.base, "Sysop");
  area.base.put_string("Next\r");
  ASSERT_EQ(area.base.write_message(), 0);
  EXPECT_EQ(get32(header_record(fixture, "msgh007.bbs", 2), 4), 110002u);
  // Four letters, the carriage return already given and the NUL make 6; no second carriage return
  // is added.
  EXPECT_EQ(get32(header_record(fixture, "msgh007.bbs", 2), 8), 6u);
}

// text_start is signed 32-bit: a text that would reach past 2 GiB of the
// text file is refused, and nothing is stored.
TEST(EzycomWrite, ATextBeyondTwoGigabytesOfTheFileIsRefused) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  start(area.base, "Sysop");
  area.base.put_string("First\r");
  ASSERT_EQ(area.base.write_message(), 0);
  // This leaves 100 bytes below the limit. 200 characters need 202 with the carriage return and
  // NUL and are refused; 90 need 92 and fit.
  const uintmax_t near_end = 0x7FFFFFFFu - 100;  // sparse
  std::filesystem::resize_file(fixture.area_file("msgt007.bbs"), near_end);
  const uintmax_t headers = std::filesystem::file_size(fixture.area_file("msgh007.bbs"));
  start(area.base, "Sysop");
  area.base.put_string(std::string(200, 'x'));
  EXPECT_EQ(area.base.write_message(), kErrorTextTooLong);
  // The size is checked before anything is written, so a refusal leaves both files at their old
  // lengths.
  EXPECT_EQ(std::filesystem::file_size(fixture.area_file("msgt007.bbs")), near_end);
  EXPECT_EQ(std::filesystem::file_size(fixture.area_file("msgh007.bbs")), headers);
  // A text that fits below is stored.
  start(area.base, "Sysop");
  area.base.put_string(std::string(90, 'x'));
  ASSERT_EQ(area.base.write_message(), 0);
  EXPECT_EQ(get32(header_record(fixture, "msgh007.bbs", 2), 4), near_end);
}

TEST(EzycomWrite, DatesAndTimesArePacked) {
  const struct {
    const char* date;
    const char* time;
    uint32_t packed;
  } cases[] = {
      {"01-05-96", "09:07", 0x202548E0},
      {"01-05-05", "09:07", 0x322548E0},  // years up to 79 are 20xx
      {"01-05-80", "09:07", 0x002548E0},
      {"12-31-79", "23:59", 0xC79FBF60},
      {"12-31-79", "23:59:31", 0xC79FBF6F},  // seconds in two-second steps: 31 keeps 30
      {"01-05-96", "09:07:08", 0x202548E4},
      // Not in the expected form: the date is not taken, and a message
      // without one is stored without a date (0), its time kept.
      {"1-5", "09:07", 0x000048E0},
  };
  for (const auto& c : cases) {
    AreaFixture fixture;
    OpenedArea area(fixture, 7);
    start(area.base, "Sysop", c.date, c.time);
    ASSERT_EQ(area.base.write_message(), 0);
    auto h = header_record(fixture, "msgh007.bbs", 1);
    EXPECT_EQ(get32(h, 33), c.packed) << c.date << " " << c.time;
    EXPECT_EQ(get32(h, 37), c.packed);
  }
}

TEST(EzycomWrite, ReceivedMessagesAreNotListedInTheFastFile) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  start(area.base, "Sysop");
  area.base.set_received(true);
  ASSERT_EQ(area.base.write_message(), 0);
  EXPECT_TRUE(read_bytes(fixture.base_file("msgfast.bbs")).empty());
  // Being received keeps the message out of the fast file only; the area count still rises.
  EXPECT_EQ(get16(read_bytes(fixture.base_file("msgcount.bbs")), 12), 1);
}

TEST(EzycomWrite, TheExportFlagIsSetForMessagesWaitingForExport) {
  const struct {
    uint8_t mail_type;
    bool echoed;
    uint8_t flag, attr;
  } cases[] = {{1, true, 1, 0x20}, {2, true, 1, 0x02}, {1, false, 0, 0}, {0, true, 0, 0}};
  for (const auto& c : cases) {
    AreaFixture fixture("AREA2");
    OpenedArea area(fixture, 150);
    // The mail type is set before start and still applies afterwards, so it is not part of the
    // header that start clears.
    area.base.set_mail_type(c.mail_type);
    start(area.base, "Sysop");
    area.base.set_echoed(c.echoed);
    ASSERT_EQ(area.base.write_message(), 0);
    auto flags = read_bytes(fixture.base_file("msgexprt.bbs"));
    // Flags are one byte per area at area - 1, so area 150 is byte 149.
    EXPECT_EQ(flags[149], c.flag) << int(c.mail_type) << c.echoed;
    flags[149] = 0;
    EXPECT_EQ(flags, std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(header_record(fixture, "msgh150.bbs", 1)[30], c.attr);
  }
}

TEST(EzycomWrite, MissingSummaryFilesAreSkipped) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  for (const char* name : {"msgfast.bbs", "msgexprt.bbs", "msgcount.bbs"}) {
    // The files are removed after opening, because opening the area has just created them.
    std::filesystem::remove(fixture.base_file(name));
  }
  area.base.set_mail_type(1);
  start(area.base, "Sysop");
  // An echoed message that is not received concerns all three summary files, so one write tries
  // each missing file.
  area.base.set_echoed(true);
  EXPECT_EQ(area.base.write_message(), 0);
  EXPECT_EQ(area.base.count_messages(), 1);
  for (const char* name : {"msgfast.bbs", "msgexprt.bbs", "msgcount.bbs"}) {
    EXPECT_FALSE(std::filesystem::exists(fixture.base_file(name))) << name;
  }
}

TEST(EzycomWrite, AreasFrom1000OnHaveFilesOfTheirOwn) {
  AreaFixture fixture("AREA11");
  std::filesystem::create_directory(fixture.base_file("AREA1"));
  for (int number : {1001, 1009, 1024}) {
    OpenedArea area(fixture, number);
    ASSERT_EQ(area.status, 0) << number;
    start(area.base, "Sysop");
    area.base.put_line("area " + std::to_string(number));
    ASSERT_EQ(area.base.write_message(), 0);
  }
  for (int number : {1001, 1009, 1024}) {
    std::string digits = std::to_string(number);
    // One record of 186 bytes per file shows that no two of these areas wrote to the same one.
    EXPECT_EQ(read_bytes(fixture.area_file("msgh" + digits + ".bbs")).size(), 186u) << number;
    OpenedArea area(fixture, number);
    EXPECT_EQ(area.base.count_messages(), 1);
    // Area 1001 has its count at byte 2000 and area 1024 at 2046, the last word of the file.
    EXPECT_EQ(get16(read_bytes(fixture.base_file("msgcount.bbs")), 2 * (number - 1)), 1);
  }
  // The name that 1001 and 1009 would both get if their numbers were cut to three digits.
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh100.bbs")));
}

TEST(EzycomWrite, ANewHeaderGoesAfterTheLastWholeRecord) {
  AreaFixture fixture;
  // The length 3 takes in the NUL that ends the literal, so the stored text has its closing NUL.
  fixture.write_area(7, {{}}, {std::string("a\r", 3)});
  auto headers = read_bytes(fixture.area_file("MsgH007.BBS"));
  headers.resize(186 + 40, 0xEE);  // a stray partial record
  write_bytes(fixture.area_file("MsgH007.BBS"), headers);
  OpenedArea area(fixture, 7);
  start(area.base, "Sysop");
  ASSERT_EQ(area.base.write_message(), 0);
  EXPECT_EQ(area.base.get_stored_number(), 2);
  // The new record starts at 186, over the 40 stray bytes, and ends at 372. Appended at the end of
  // the file it would have started at 226, and reading it as record 2 would give shifted fields.
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")).size(), 2u * 186);
  area.base.seek_first(2);
  area.base.read_header();
  EXPECT_EQ(area.base.get_to(), "Sysop");
}

TEST(EzycomWrite, AWriterHoldingTheTextFileKeepsTheOtherOut) {
  AreaFixture fixture;
  { OpenedArea create(fixture, 7); }
  const uint16_t saved_count = retry_count;
  // Few tries, so that the refused open gives up soon.
  retry_count = 3;
  {
    // Another program appending: it holds the text file open deny-write.
    morvalen::testing::HoldingChild holder([&] {
      // Static, so that the file stays open after the function has returned and for as long as the
      // child lives.
      static BlockFile held;
      assign_file(held, fixture.area_file("msgt007.bbs"));
      open_mode = platform::kAccessReadWrite | platform::kShareDenyWrite;
      return static_cast<int>(held.open(1));
    });
    ASSERT_TRUE(holder.taken());
    OpenedArea area(fixture, 7);
    ASSERT_EQ(area.status, 0);  // readers are not kept out
    start(area.base, "Sysop");
    // 5 is platform::kAccessDenied, which write_message returns when it cannot open the text file.
    // Header, text and count are untouched, as all of them are written after that open.
    EXPECT_EQ(area.base.write_message(), 5);
    EXPECT_EQ(area.base.count_messages(), 0);
    EXPECT_TRUE(read_bytes(fixture.area_file("msgt007.bbs")).empty());
    EXPECT_EQ(get16(read_bytes(fixture.base_file("msgcount.bbs")), 12), 0);
  }
  retry_count = saved_count;
  // The holder went out of scope with the block above, so the same write now succeeds.
  OpenedArea area(fixture, 7);
  start(area.base, "Sysop");
  EXPECT_EQ(area.base.write_message(), 0);
}

// Lowers the retry settings for one test and restores them after.
class RetrySettings {
 public:
  RetrySettings(uint16_t count, uint16_t delay_ms)
      : saved_count_(retry_count), saved_delay_(retry_delay_ms) {
    retry_count = count;
    retry_delay_ms = delay_ms;
  }
  // Restoring here also works when an ASSERT leaves the test early; otherwise later tests would
  // run with these settings.
  ~RetrySettings() {
    retry_count = saved_count_;
    retry_delay_ms = saved_delay_;
  }

 private:
  uint16_t saved_count_, saved_delay_;
};

// Another Ezycom writer's update of area 7's count: it locks the area's two
// bytes of MsgCount.Bbs (offset (7 - 1) x 2), reads the count, and writes
// it back increased after `hold_ms`. Returns its pid once it holds the lock.
pid_t start_count_writer(const AreaFixture& fixture, int hold_ms) {
  // The pipe carries one byte from the child once it has the lock and has read the count. Without
  // it the parent could write its message before the lock was taken.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    BlockFile counts;
    assign_file(counts, fixture.base_file("MsgCount.Bbs"));
    open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
    uint8_t word[2] = {0, 0};
    uint32_t bytes = 0;
    // The file is opened with records of one byte, so the seek to 12 is a byte offset, unlike the
    // two-byte records of EzycomBase.
    if (counts.open(1) != 0 || lock_region(counts, 12, 2) != 0 || counts.seek(12) != 0 ||
        counts.read(word, 2, &bytes) != 0 || bytes != 2) {
      // _exit ends the child without running the exit handlers it inherited from the test program.
      _exit(1);
    }
    char ok = 0;
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    word[0] = static_cast<uint8_t>(word[0] + 1);
    if (counts.seek(12) != 0 || counts.write(word, 2) != 0) _exit(3);
    unlock_region(counts, 12, 2);
    _exit(0);
  }
  // With the parent's copy of the write end closed, the read below returns 0 instead of waiting
  // for ever when the child exits early.
  close(ready[1]);
  // Starts at 1, so that only the 0 sent by the child counts as ready.
  char ok = 1;
  if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 0) pid = -1;
  close(ready[0]);
  return pid;
}

TEST(EzycomWrite, TheCountIsUpdatedUnderTheLockOfItsTwoBytes) {
  AreaFixture fixture;
  { OpenedArea create(fixture, 7); }
  RetrySettings retries(1000, 10);  // waits up to 10 s for a lock
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  pid_t other = start_count_writer(fixture, 300);
  ASSERT_GT(other, 0);
  start(area.base, "Sysop");
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(area.base.write_message(), 0);
  // The child's 300 ms began before this clock did, so the lower bound below is 250 ms. Reaching
  // the upper bound of 10 s would mean the retries had run out.
  auto waited = std::chrono::steady_clock::now() - began;
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // It waited for the other writer instead of reading the count under its lock.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // Both increments are there, and the lock was given back.
  auto counts = read_bytes(fixture.base_file("msgcount.bbs"));
  // One increment is the child's and one is this writer's. Had both read 0 at the same time, the
  // second write would have left 1.
  EXPECT_EQ(get16(counts, 12), 2);
  counts[12] = 0;
  EXPECT_EQ(counts, std::vector<uint8_t>(2048, 0));
  // The lock is tried from another process, where one still held by the base would be refused.
  morvalen::testing::HoldingChild next([&] {
    BlockFile file;
    assign_file(file, fixture.base_file("msgcount.bbs"));
    open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
    if (file.open(1) != 0) return 1;
    return static_cast<int>(lock_region(file, 12, 2));
  });
  EXPECT_TRUE(next.taken());
}

// A lock held past the retries: the message is stored, and the count the
// other program holds is not written over.
TEST(EzycomWrite, ACountLockedPastTheRetriesIsLeftAlone) {
  AreaFixture fixture;
  { OpenedArea create(fixture, 7); }
  std::vector<uint8_t> counts(2048, 0);
  counts[12] = 5;
  counts[14] = 9;  // area 8's count, next to it, is not locked
  write_bytes(fixture.base_file("msgcount.bbs"), counts);
  // Five tries 10 ms apart run out while the child still holds the lock.
  RetrySettings retries(5, 10);
  morvalen::testing::HoldingChild holder([&] {
    static BlockFile held;
    assign_file(held, fixture.base_file("msgcount.bbs"));
    open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
    if (held.open(1) != 0) return 1;
    // Bytes 12 and 13 are area 7's word alone; area 8's word begins at 14 and stays free.
    return static_cast<int>(lock_region(held, 12, 2));
  });
  ASSERT_TRUE(holder.taken());
  {
    OpenedArea area(fixture, 7);
    start(area.base, "Sysop");
    // A count that could not be updated is not an error: the message is already stored, so the
    // result is 0.
    EXPECT_EQ(area.base.write_message(), 0);
    EXPECT_EQ(area.base.count_messages(), 1);
    EXPECT_EQ(read_bytes(fixture.base_file("msgcount.bbs")), counts);
  }
  {
    OpenedArea area(fixture, 8);  // another area's count is not held up
    start(area.base, "Sysop");
    EXPECT_EQ(area.base.write_message(), 0);
  }
  // Area 8 went from 9 to 10 while area 7 still has its 5.
  counts[14] = 10;
  EXPECT_EQ(read_bytes(fixture.base_file("msgcount.bbs")), counts);
}

// A write that fails half way must not keep the text file: holding it deny-write
// would shut every other writer out of the area until this base is closed.
TEST(EzycomWrite, AFailedWriteLetsGoOfTheTextFile) {
  AreaFixture fixture;
  { OpenedArea create(fixture, 7); }
  // The limit is set in a child because it would hold for the whole process, and a lowered hard
  // limit cannot be raised again without privilege. The area is created beforehand, as its summary
  // files of 1024 and 2048 bytes could not be made under the limit.
  morvalen::testing::HoldingChild child([&] {
    OpenedArea area(fixture, 7);
    if (area.status != 0) return 1;
    // By default this signal ends the process; ignored, the write that goes past the limit returns
    // an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};  // files of this process cannot grow past 100 bytes
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    start(area.base, "Sysop");
    // 300 characters with carriage return and NUL are 302 bytes, so the text write fails and the
    // header is not reached.
    area.base.put_line(std::string(300, 'x'));
    if (area.base.write_message() == 0) return 3;
    BlockFile other;
    assign_file(other, fixture.area_file("msgt007.bbs"));
    open_mode = platform::kAccessReadWrite | platform::kShareDenyWrite;
    // 0 means the file could be opened deny-write again; the other codes tell which step went
    // wrong.
    return other.open(1) == 0 ? 0 : 4;
  });
  EXPECT_TRUE(child.taken());
  child.release();
  OpenedArea area(fixture, 7);
  EXPECT_EQ(area.base.count_messages(), 0);  // the header was never written
}

}  // namespace
}  // namespace morvalen
