// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::get16;
using testing::get32;
using testing::InspectableSquish;
using testing::put32;
using testing::read_all_text;
using testing::read_bytes;
using testing::TempDir;
using testing::walk_chains;
using testing::write_bytes;
using testing::write_text_message;

class SquishWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { squish_layout = SquishLayout{}; }

  std::string base() const { return dir_.file("area"); }
  // A new base, with the given maximum and skip count, opened in `squish`.
  void create(InspectableSquish& squish, uint16_t max_messages = 0, uint32_t skip_count = 0) {
    squish.set_base_path(base());
    ASSERT_EQ(squish.create_base(max_messages, 14), 0);
    if (skip_count != 0) {
      std::vector<uint8_t> d = read_bytes(base() + ".sqd");
      put32(d, 12, skip_count);
      write_bytes(base() + ".sqd", d);
    }
    ASSERT_EQ(squish.open_base(), 0);
  }
  std::vector<uint32_t> umsgids() const {
    std::vector<uint8_t> index = read_bytes(base() + ".sqi");
    std::vector<uint32_t> ids;
    for (size_t i = 0; i + 12 <= index.size(); i += 12) ids.push_back(get32(index, i + 4));
    return ids;
  }

  TempDir dir_;
};

TEST_F(SquishWriteTest, CreateBaseWritesTheEmptyHeader) {
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.create_base(500, 30), 0);
  const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
  ASSERT_EQ(d.size(), 256u);
  std::vector<uint8_t> expected(256, 0);
  testing::put16(expected, 0, 256);
  put32(expected, 20, 1);
  testing::put_text(expected, 24, base());
  put32(expected, 120, 256);
  put32(expected, 124, 500);
  testing::put16(expected, 128, 30);
  testing::put16(expected, 130, 28);
  EXPECT_EQ(d, expected);
  EXPECT_EQ(read_bytes(base() + ".sqi").size(), 0u);
  EXPECT_EQ(read_bytes(base() + ".sql").size(), 0u);
  EXPECT_TRUE(squish.base_exists());
}

TEST_F(SquishWriteTest, BaseNameHoldsAtMost77Characters) {
  InspectableSquish squish;
  const std::string deep = dir_.file(std::string(90, 'd'));
  squish.set_base_path(deep);
  ASSERT_EQ(squish.create_base(0, 0), 0);
  const std::vector<uint8_t> d = read_bytes(deep + ".sqd");
  EXPECT_EQ(std::string(d.begin() + 24, d.begin() + 24 + 77), deep.substr(0, 77));
  EXPECT_EQ(d[24 + 77], 0);
}

TEST_F(SquishWriteTest, CreateBaseOnAnExistingAreaReplacesOnlyTheHeader) {
  InspectableSquish squish;
  create(squish);
  ASSERT_EQ(write_text_message(squish, "A", "kept\r"), 0);
  squish.set_last_read(1, 9);
  squish.close_base();
  const std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  const std::vector<uint8_t> index = read_bytes(base() + ".sqi");
  const std::vector<uint8_t> last_read = read_bytes(base() + ".sql");

  InspectableSquish again;
  again.set_base_path(base());
  ASSERT_EQ(again.create_base(0, 0), 0);
  const std::vector<uint8_t> now = read_bytes(base() + ".sqd");
  ASSERT_EQ(now.size(), data.size());
  EXPECT_TRUE(std::equal(now.begin() + 256, now.end(), data.begin() + 256));
  EXPECT_EQ(get32(now, 4), 0u);  // the header is new
  EXPECT_EQ(read_bytes(base() + ".sqi"), index);
  EXPECT_EQ(read_bytes(base() + ".sql"), last_read);
}

TEST_F(SquishWriteTest, CreateBaseRefusesAnOpenBase) {
  InspectableSquish squish;
  create(squish);
  EXPECT_EQ(squish.create_base(0, 0), kSquishDataFileOpen);
}

TEST_F(SquishWriteTest, FirstMessageGoesToOffset256) {
  InspectableSquish squish;
  create(squish);
  squish.start_new_message();
  squish.set_from("Sender Name");
  squish.set_to("Sysop");
  squish.set_subject("Test");
  squish.set_orig_address({2, 5020, 1, 0});
  squish.set_dest_address({2, 5020, 2, 3});
  squish.set_reply_to(17);
  squish.set_next_reply(19);
  squish.set_date("01-05-96");
  squish.set_time("14:30");
  squish.set_private(true);
  squish.set_local(true);
  squish.put_line("AB");
  ASSERT_EQ(squish.write_message(), 0);

  const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
  EXPECT_EQ(get32(d, 4), 1u);      // message_count
  EXPECT_EQ(get32(d, 8), 1u);      // highest_message
  EXPECT_EQ(get32(d, 20), 2u);     // next_umsgid
  EXPECT_EQ(get32(d, 104), 256u);  // first_frame
  EXPECT_EQ(get32(d, 108), 256u);  // last_frame
  EXPECT_EQ(get32(d, 120), 256u + 28 + 242);
  // The frame header.
  EXPECT_EQ(get32(d, 256 + 0), 0xAFAE4453u);
  EXPECT_EQ(get32(d, 256 + 4), 0u);
  EXPECT_EQ(get32(d, 256 + 8), 0u);
  EXPECT_EQ(get32(d, 256 + 12), 242u);
  EXPECT_EQ(get32(d, 256 + 16), 242u);  // 238 + "AB", CR and NUL
  EXPECT_EQ(get32(d, 256 + 20), 0u);
  EXPECT_EQ(get16(d, 256 + 24), 0);
  // The message header.
  const size_t h = 256 + 28;
  EXPECT_EQ(get32(d, h), kSquishPrivate | kSquishLocal);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[h + 4])), "Sender Name");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[h + 40])), "Sysop");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[h + 76])), "Test");
  EXPECT_EQ(get16(d, h + 148 + 2), 5020);
  EXPECT_EQ(get16(d, h + 156 + 4), 2);
  EXPECT_EQ(get16(d, h + 156 + 6), 3);
  // Date word first: 5 January 1996 is 0x2025; 14:30:00 is 0x73C0.
  EXPECT_EQ(get16(d, h + 164), 0x2025);
  EXPECT_EQ(get16(d, h + 166), 0x73C0);
  EXPECT_EQ(get32(d, h + 174), 17u);
  EXPECT_EQ(get32(d, h + 178), 19u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[h + 218])), "05 Jan 96  14:30:00");
  EXPECT_EQ(std::string(d.begin() + h + 238, d.end()), std::string("AB\r\0", 4));
  // The index record.
  const std::vector<uint8_t> index = read_bytes(base() + ".sqi");
  ASSERT_EQ(index.size(), 12u);
  EXPECT_EQ(get32(index, 0), 256u);
  EXPECT_EQ(get32(index, 4), 1u);
  EXPECT_EQ(get32(index, 8), name_hash("Sysop"));

  // The written message is the current one, and reads back.
  EXPECT_EQ(squish.get_stored_number(), 1);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(squish.get_date(), "01-05-96");
  EXPECT_EQ(squish.get_time(), "14:30:00");
  EXPECT_EQ(squish.get_reply_to(), 17);
  EXPECT_EQ(squish.get_next_reply(), 19);
  NetAddress dest;
  squish.get_dest_address(dest);
  EXPECT_EQ(dest, (NetAddress{2, 5020, 2, 3}));
  EXPECT_EQ(read_all_text(squish), "AB\r");
}

TEST_F(SquishWriteTest, NamesAndSubjectAreCut) {
  InspectableSquish squish;
  create(squish);
  squish.start_new_message();
  squish.set_from(std::string(40, 'f'));
  squish.set_subject(std::string(80, 's'));
  ASSERT_EQ(squish.write_message(), 0);
  squish.seek_first(1);
  squish.read_header();
  EXPECT_EQ(squish.get_from(), std::string(34, 'f'));
  EXPECT_EQ(squish.get_subject(), std::string(71, 's'));
}

// Two-digit years 80 to 99 are 19xx, the others 20xx. A message given no
// date is dated when it is stored: a date of month 0 and day 0, which this
// used to store, is no date to the programs that read it.
TEST_F(SquishWriteTest, DateTexts) {
  const platform::LocalTime now = platform::local_now();
  const struct {
    const char* date;
    DateTime expected;
  } cases[] = {
      {"12-31-79", {2079, 12, 31, 10, 5, 0}},
      {"01-01-80", {1980, 1, 1, 10, 5, 0}},
      {"", {now.year, now.month, now.day, 10, 5, 0}},
  };
  InspectableSquish squish;
  create(squish);
  for (const auto& c : cases) {
    squish.start_new_message();
    squish.set_date(c.date);
    squish.set_time("10:05");
    ASSERT_EQ(squish.write_message(), 0);
    const uint32_t frame = squish.index_table().back().frame_offset;
    const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
    DateTime stored = unpack_date_time(squish_date_to_packed(get32(d, frame + 28 + 164)));
    if (c.date[0] == 0) {
      EXPECT_EQ(stored.year, c.expected.year);
      EXPECT_EQ(stored.month, c.expected.month);
    } else {
      EXPECT_EQ(stored, c.expected) << c.date;
    }
  }
}

// A text is stored and read whole, however long: the 32-bit lengths of the
// format are its only limit. Texts used to be cut at 34,000 bytes, without
// notice, and a caller moving mail took the cut text for the message.
TEST_F(SquishWriteTest, ALongTextIsStoredAndReadWhole) {
  InspectableSquish squish;
  create(squish);
  std::string text;
  for (int i = 0; text.size() < 3 * 34000 + 77; ++i) text += "line " + std::to_string(i) + "\r";
  squish.start_new_message();
  squish.put_string(text);
  ASSERT_EQ(squish.write_message(), 0);
  const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
  EXPECT_EQ(get32(d, 256 + 16), 238 + text.size() + 1);  // and the closing NUL
  EXPECT_EQ(d.size(), 256 + 28 + 238 + text.size() + 1);
  InspectableSquish reader;
  reader.set_base_path(base());
  ASSERT_EQ(reader.open_base(), 0);
  reader.seek_first(1);
  reader.read_header();
  EXPECT_EQ(read_all_text(reader), text);
  EXPECT_FALSE(reader.text_incomplete());
}

// Offsets and lengths in the data file are 32-bit: a message that would end
// past 4 GiB is refused with its own error, and nothing is stored. Here the
// end of the used file is put just below that limit by hand.
TEST_F(SquishWriteTest, AMessageTheDataFileCannotHoldIsRefusedWhole) {
  {
    InspectableSquish squish;
    create(squish);
    ASSERT_EQ(write_text_message(squish, "First", "one"), 0);
  }
  std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  put32(data, 120, 0xFFFFFF00u);
  write_bytes(base() + ".sqd", data);
  const std::vector<uint8_t> index_before = read_bytes(base() + ".sqi");

  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  EXPECT_EQ(write_text_message(squish, "Second", std::string(300, 'x')), kSquishTextTooLong);
  squish.close_base();
  EXPECT_EQ(read_bytes(base() + ".sqd"), data);
  EXPECT_EQ(read_bytes(base() + ".sqi"), index_before);
}

// Frames of 500, 300 and 300 data bytes, freed in that order.
class SquishFreeFrameTest : public SquishWriteTest {
 protected:
  void SetUp() override {
    SquishWriteTest::SetUp();
    create(squish_);
    // A text of n characters and its NUL make a frame of n + 1 + 238.
    for (int length : {500, 300, 300, 400}) {
      ASSERT_EQ(write_text_message(squish_, "A", std::string(length - 239, 'x')), 0);
    }
    frames_ = walk_chains(base()).messages;
    for (int umsgid : {1, 2, 3}) {
      squish_.seek_first(umsgid);
      squish_.read_header();
      squish_.delete_message();
    }
    ASSERT_EQ(walk_chains(base()).free,
              (std::vector<uint32_t>{frames_[0], frames_[1], frames_[2]}));
  }

  InspectableSquish squish_;
  std::vector<uint32_t> frames_;
};

TEST_F(SquishFreeFrameTest, BestFitTakesTheFirstSmallestLongerFrame) {
  ASSERT_EQ(write_text_message(squish_, "B", std::string(250 - 239, 'y')), 0);
  const testing::ChainWalk walk = walk_chains(base());
  EXPECT_EQ(walk.messages, (std::vector<uint32_t>{frames_[3], frames_[1]}));  // now the last
  EXPECT_EQ(walk.free, (std::vector<uint32_t>{frames_[0], frames_[2]}));
  const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
  EXPECT_EQ(get32(d, frames_[1] + 12), 300u);  // the whole frame is reused
  EXPECT_EQ(get32(d, frames_[1] + 16), 250u);
  EXPECT_EQ(get32(d, 120), frames_[3] + 28 + 400);  // nothing appended
  squish_.seek_first(5);
  squish_.read_header();
  EXPECT_EQ(read_all_text(squish_), std::string(11, 'y'));
}

TEST_F(SquishFreeFrameTest, AFrameOfExactlyTheNeededLengthIsNotTaken) {
  ASSERT_EQ(write_text_message(squish_, "B", std::string(300 - 239, 'y')), 0);
  testing::ChainWalk walk = walk_chains(base());
  EXPECT_EQ(walk.messages, (std::vector<uint32_t>{frames_[3], frames_[0]}));
  ASSERT_EQ(write_text_message(squish_, "C", std::string(500 - 239, 'y')), 0);
  walk = walk_chains(base());
  EXPECT_EQ(walk.free, (std::vector<uint32_t>{frames_[1], frames_[2]}));
  EXPECT_EQ(walk.messages.back(), frames_[3] + 28 + 400);  // appended at the end
}

TEST_F(SquishFreeFrameTest, AnotherObjectFindsTheFreeFramesInTheFile) {
  InspectableSquish other;
  other.set_base_path(base());
  ASSERT_EQ(other.open_base(), 0);
  ASSERT_EQ(write_text_message(other, "B", std::string(250 - 239, 'y')), 0);
  EXPECT_EQ(walk_chains(base()).free, (std::vector<uint32_t>{frames_[0], frames_[2]}));
  // And this object does not hand out the same frame again.
  ASSERT_EQ(write_text_message(squish_, "C", std::string(250 - 239, 'y')), 0);
  EXPECT_EQ(walk_chains(base()).free, (std::vector<uint32_t>{frames_[0]}));
}

// Under one lock the free frames come from the cache that the deletes
// filled, not from the file: each must be handed out once, and the chains
// must agree with it afterwards.
TEST_F(SquishWriteTest, TheFreeFrameCacheAgreesWithTheFreeChainUnderOneLock) {
  InspectableSquish squish;
  create(squish);
  ASSERT_TRUE(squish.lock_base());
  for (int length : {500, 300, 300, 400}) {
    ASSERT_EQ(write_text_message(squish, "A", std::string(length - 239, 'x')), 0);
  }
  for (int umsgid : {1, 2, 3}) {
    squish.seek_first(umsgid);
    squish.read_header();
    squish.delete_message();
  }
  for (int needed : {250, 250, 450, 250}) {
    ASSERT_EQ(write_text_message(squish, "B", std::string(needed - 239, 'y')), 0);
  }
  ASSERT_TRUE(squish.unlock_base());
  const testing::ChainWalk walk = walk_chains(base());
  EXPECT_EQ(walk.free.size(), 0u);
  ASSERT_EQ(walk.messages.size(), 5u);
  EXPECT_EQ(walk.messages[4], squish.base_header().end_offset - 28 - 250);  // the last one appended
}

TEST_F(SquishWriteTest, PurgeKeepsTheSkippedMessages) {
  InspectableSquish squish;
  create(squish, 10, 2);
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(write_text_message(squish, "A", "m"), 0);
  EXPECT_EQ(umsgids(), (std::vector<uint32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(squish.count_messages(), 10);
  EXPECT_EQ(squish.get_stored_number(), 11);  // the new message stays current
  EXPECT_EQ(walk_chains(base()).free.size(), 1u);
}

TEST_F(SquishWriteTest, NoPurgeWithoutAUsableMaximum) {
  const struct {
    uint16_t max_messages;
    uint32_t skip_count;
  } cases[] = {{0, 0}, {3, 3}, {3, 5}};
  for (const auto& c : cases) {
    TempDir dir;
    InspectableSquish squish;
    squish.set_base_path(dir.file("area"));
    ASSERT_EQ(squish.create_base(c.max_messages, 0), 0);
    std::vector<uint8_t> d = read_bytes(dir.file("area.sqd"));
    put32(d, 12, c.skip_count);
    write_bytes(dir.file("area.sqd"), d);
    ASSERT_EQ(squish.open_base(), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(write_text_message(squish, "A", "m"), 0);
    EXPECT_EQ(squish.count_messages(), 6) << c.max_messages << "/" << c.skip_count;
  }
}

TEST_F(SquishWriteTest, MoreThan5200Messages) {
  constexpr int kMessages = 5300;
  {
    InspectableSquish squish;
    create(squish);
    ASSERT_TRUE(squish.lock_base());  // one lock for all: the index is written once
    for (int i = 1; i <= kMessages; ++i) {
      ASSERT_EQ(write_text_message(squish, "To " + std::to_string(i), "text " + std::to_string(i)),
                0);
    }
    ASSERT_TRUE(squish.unlock_base());
  }
  EXPECT_EQ(read_bytes(base() + ".sqi").size(), kMessages * 12u);
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  EXPECT_EQ(squish.count_messages(), kMessages);
  ASSERT_EQ(write_text_message(squish, "One more", "last"), 0);  // loads and saves the whole index
  const std::vector<uint32_t> ids = umsgids();
  ASSERT_EQ(ids.size(), kMessages + 1u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1);
  for (int32_t n : {5200, 5201, 5300, 5301}) {
    squish.seek_first(n);
    ASSERT_TRUE(squish.seek_found()) << n;
    EXPECT_EQ(squish.get_message_number(), n);
    squish.read_header();
    EXPECT_EQ(read_all_text(squish), n <= kMessages ? "text " + std::to_string(n) : "last");
  }
  walk_chains(base());
}

// Two processes store 200 messages each into one base at the same time,
// some of them into frames freed before.
TEST_F(SquishWriteTest, TwoProcessesWriteAtTheSameTime) {
  constexpr int kEach = 200;
  {
    InspectableSquish squish;
    create(squish);
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(write_text_message(squish, "Old", std::string(300, 'o')), 0);
    for (int i = 1; i <= 10; ++i) {
      squish.seek_first(i);
      squish.read_header();
      squish.delete_message();
    }
  }
  const uint16_t saved_delay = retry_delay_ms;
  retry_delay_ms = 1;
  // Both children start writing when the parent closes the pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (char writer : {'a', 'b'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char ignored;
      while (read(start[0], &ignored, 1) > 0) {
      }
      InspectableSquish squish;
      squish.set_base_path(base());
      if (squish.open_base() != 0) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        const std::string text = std::string(1, writer) + std::to_string(i) + "\r" +
                                 std::string(static_cast<size_t>(i % 37) * 7, writer);
        if (write_text_message(squish, std::string("Writer ") + writer, text) != 0) _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  retry_delay_ms = saved_delay;

  const testing::ChainWalk walk = walk_chains(base());
  EXPECT_EQ(walk.messages.size(), 2u * kEach);
  const std::vector<uint32_t> ids = umsgids();
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 2u * kEach);

  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  EXPECT_EQ(squish.count_messages(), 2 * kEach);
  std::set<std::string> seen;
  for (squish.seek_first(0); squish.seek_found(); squish.seek_next()) {
    squish.read_header();
    const std::string text = read_all_text(squish);
    const char writer = text.empty() ? '?' : text[0];
    EXPECT_EQ(squish.get_to(), std::string("Writer ") + writer);
    const size_t cr = text.find('\r');
    ASSERT_NE(cr, std::string::npos);
    const int i = std::stoi(text.substr(1, cr - 1));
    EXPECT_EQ(text.substr(cr + 1), std::string(static_cast<size_t>(i % 37) * 7, writer));
    seen.insert(text.substr(0, cr));
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

// Runs `body` in a child process whose files cannot grow past `limit`
// bytes (RLIMIT_FSIZE: a write there fails as on a full disk); the child's
// exit code is the result of `body`.
int run_with_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit size_limit{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A full disk: the write is reported as failed (it used to return 0 and put
// a message into the index whose frame was never written), and the chains,
// the index and the end of the used file stay as they were.
TEST_F(SquishWriteTest, AWriteThatDoesNotFitIsReportedAndLeavesTheBaseAsItWas) {
  {
    InspectableSquish squish;
    create(squish);
    ASSERT_EQ(write_text_message(squish, "One", "first"), 0);
    ASSERT_EQ(write_text_message(squish, "Two", "second"), 0);
  }
  const std::vector<uint8_t> data_before = read_bytes(base() + ".sqd");
  const std::vector<uint8_t> index_before = read_bytes(base() + ".sqi");
  int result = run_with_file_size_limit(data_before.size() + 100, [&] {
    InspectableSquish squish;
    squish.set_base_path(base());
    if (squish.open_base() != 0) return 1;
    return static_cast<int>(write_text_message(squish, "Three", std::string(2000, 't')));
  });
  EXPECT_EQ(result, platform::kDiskFull);
  EXPECT_EQ(read_bytes(base() + ".sqi"), index_before);
  const std::vector<uint8_t> data_after = read_bytes(base() + ".sqd");
  EXPECT_EQ(get32(data_after, 120), get32(data_before, 120)) << "end_offset";
  EXPECT_EQ(walk_chains(base()).messages.size(), 2u);

  // With room again, the next message takes the place of the failed one.
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  ASSERT_EQ(write_text_message(squish, "Three", "third"), 0);
  EXPECT_EQ(walk_chains(base()).messages.size(), 3u);
  squish.seek_first(3);
  squish.read_header();
  EXPECT_EQ(squish.get_to(), "Three");
  EXPECT_EQ(read_all_text(squish), "third");
}

// The index is written over in place and cut after: a writer that fails
// (or dies) while writing it back leaves every record it had. Cutting the
// file first lost every message after the point of failure.
TEST_F(SquishWriteTest, AFailedIndexWriteBackKeepsTheRecordsAlreadyThere) {
  constexpr int kMessages = 40;  // an index of 480 bytes
  {
    InspectableSquish squish;
    create(squish);
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(write_text_message(squish, "To " + std::to_string(i), "x"), 0);
    }
  }
  // Deleting the last message rewrites its neighbour's header, the base
  // header and the index: all of it below 300 bytes but the index's tail.
  int result = run_with_file_size_limit(300, [&] {
    InspectableSquish squish;
    squish.set_base_path(base());
    if (squish.open_base() != 0) return 1;
    squish.seek_first(1);
    squish.read_header();
    squish.delete_message();
    return 0;
  });
  ASSERT_EQ(result, 0);
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  std::set<std::string> found;
  for (squish.seek_first(1); squish.seek_found(); squish.seek_next()) {
    squish.read_header();
    found.insert(squish.get_to());
  }
  for (int i = 1; i < kMessages; ++i) EXPECT_EQ(found.count("To " + std::to_string(i)), 1u) << i;
}

}  // namespace
// Only the records that changed under the lock are written back; the file
// must come out as a whole write would leave it.
TEST_F(SquishWriteTest, TheIndexWriteBackLeavesWhatAWholeWriteWould) {
  InspectableSquish squish;
  create(squish);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(write_text_message(squish, "To " + std::to_string(i), "x"), 0);
  const std::vector<uint8_t> before = read_bytes(base() + ".sqi");
  ASSERT_EQ(before.size(), 4u * 12);

  squish.seek_first(3);  // umsgid 3
  squish.read_header();
  squish.set_received(true);
  squish.rewrite_header();
  const std::vector<uint8_t> rewritten = read_bytes(base() + ".sqi");
  ASSERT_EQ(rewritten.size(), before.size());
  for (size_t record : {0u, 1u, 3u}) {
    EXPECT_TRUE(std::equal(before.begin() + record * 12, before.begin() + record * 12 + 12,
                           rewritten.begin() + record * 12)) << record;
  }

  squish.seek_first(2);
  squish.read_header();
  squish.delete_message();
  std::vector<uint8_t> expected(before.begin(), before.begin() + 12);
  expected.insert(expected.end(), rewritten.begin() + 24, rewritten.begin() + 36);
  expected.insert(expected.end(), before.begin() + 36, before.end());
  EXPECT_EQ(read_bytes(base() + ".sqi"), expected);
}

}  // namespace morvalen

namespace morvalen {
namespace {

using testing::InspectableSquish;
using testing::read_bytes;
using testing::walk_chains;
using testing::write_text_message;

// Between two writes of one object, another process changes the base. The
// object keeps its index in memory from one write to the next; whatever
// the other process did must be seen, never written over.
struct OtherChange {
  const char* name;
  std::function<void(InspectableSquish&)> change;  // on the other process's object
  std::set<std::string> expected;                  // recipients afterwards
};

class SquishChangedBetweenWrites : public ::testing::TestWithParam<OtherChange> {
 protected:
  void SetUp() override { squish_layout = SquishLayout{}; }
  testing::TempDir dir_;
};

TEST_P(SquishChangedBetweenWrites, TheNextWriteSeesTheChange) {
  const std::string base = dir_.file("area");
  InspectableSquish ours;
  ours.set_base_path(base);
  ASSERT_EQ(ours.create_base(0, 0), 0);
  ASSERT_EQ(ours.open_base(), 0);
  ASSERT_EQ(write_text_message(ours, "One", "1"), 0);
  ASSERT_EQ(write_text_message(ours, "Two", "22"), 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InspectableSquish other;
    other.set_base_path(base);
    if (other.open_base() != 0) _exit(1);
    GetParam().change(other);
    other.close_base();
    _exit(::testing::Test::HasFailure() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_EQ(write_text_message(ours, "Three", "333"), 0);
  ours.close_base();
  walk_chains(base);
  InspectableSquish reader;
  reader.set_base_path(base);
  ASSERT_EQ(reader.open_base(), 0);
  std::set<std::string> found;
  std::set<uint32_t> numbers;
  for (reader.seek_first(1); reader.seek_found(); reader.seek_next()) {
    reader.read_header();
    found.insert(reader.get_to());
    numbers.insert(static_cast<uint32_t>(reader.get_stored_number()));
    // A header rewritten with the received bit has no hash in the index.
    if (reader.is_received()) {
      EXPECT_EQ(reader.index_table()[reader.get_message_number() - 1].to_hash, 0u);
    }
  }
  EXPECT_EQ(found, GetParam().expected);
  EXPECT_EQ(numbers.size(), found.size()) << "unique numbers given twice";
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProcess, SquishChangedBetweenWrites,
    ::testing::Values(
        OtherChange{"Appends",
                    [](InspectableSquish& other) {
                      EXPECT_EQ(write_text_message(other, "Theirs", "t"), 0);
                    },
                    {"One", "Two", "Theirs", "Three"}},
        OtherChange{"DeletesTheLast",
                    [](InspectableSquish& other) {
                      other.seek_first(2);
                      other.read_header();
                      other.delete_message();
                    },
                    {"One", "Three"}},
        OtherChange{"DeletesTheFirstAndReusesItsFrame",
                    [](InspectableSquish& other) {
                      other.seek_first(1);
                      other.read_header();
                      other.delete_message();
                      EXPECT_EQ(write_text_message(other, "Theirs", ""), 0);
                    },
                    {"Two", "Theirs", "Three"}},
        OtherChange{"MarksOneReceived",
                    [](InspectableSquish& other) {
                      other.seek_first(1);
                      other.read_header();
                      other.set_received(true);
                      other.rewrite_header();
                    },
                    {"One", "Two", "Three"}}),
    [](const ::testing::TestParamInfo<OtherChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen
