// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "msgbase/areas/area.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_lock.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

// Exercises *.MSG areas against real files in a temporary directory, from choosing the engine by
// the path's first letter to walking, changing and deleting messages. The walking tests write
// their message files by hand before opening the area, so reading is checked apart from the
// library's own writer. The last test goes the other way: it appends through the library, then
// looks at the raw bytes on disk.
TEST(MsgDirArea, TheLetterFInEitherCaseOpensADirectory) {
  TempDir dir;
  for (const std::string letter : {"f", "F"}) {
    AreaHandle area;
    ASSERT_TRUE(open_area(letter + dir.path(), area)) << letter;
    EXPECT_NE(dynamic_cast<MsgDirBase*>(area.get()), nullptr);
    EXPECT_TRUE(close_area(area));
    EXPECT_FALSE(area);
  }
}

TEST(MsgDirArea, ALongBasePathIsKeptWhole) {
  TempDir dir;
  std::string path = dir.path();
  while (path.size() <= 112) path += "/sub";  // beyond the 110 characters DOS software kept
  if (path.size() > kMaxAreaPath) GTEST_SKIP() << "temporary directory too deep";
  // Opening an area whose directory does not exist fails, so the whole chain must be there first.
  std::filesystem::create_directories(path);
  write_bytes(path + "/3.msg", message_bytes(HandMadeMessage{}));

  AreaHandle area;
  ASSERT_TRUE(open_area("f" + path, area));
  area->seek_first(1);
  // A walk that found no message would answer 0, so 3 shows that the listing came from the full
  // path.
  EXPECT_EQ(area->get_stored_number(), 3);
  EXPECT_TRUE(close_area(area));
}

// The way the notifier reads an area: every message visited, every line of
// its text delivered, the message marked received, rewritten and deleted.
TEST(MsgDirArea, TheReadingProtocolVisitsAndDisposesOfEveryMessage) {
  TempDir dir;
  const std::vector<std::string> texts = {
      "REPLY-TO: anna@example.org\r\rFirst body line\rLast line of one\r",
      "FROM: bert@example.org\r\r" + std::string(100, 'w') + "\rLast line of two\r",
      "\x01MSGID: 2:250/3 12345678\rFROM: carl@example.org\r\rLast line of three",
  };
  // The gaps matter: the walk goes by the numbers in the listing, so after 2 it looks from 3
  // upward and lands on 5.
  const int numbers[] = {2, 5, 11};
  for (size_t i = 0; i < texts.size(); ++i) {
    HandMadeMessage m;
    m.to = "Sysop";
    m.text = texts[i];
    write_bytes(dir.file(std::to_string(numbers[i]) + ".msg"), message_bytes(m));
  }

  AreaHandle area;
  ASSERT_TRUE(open_area("f" + dir.path(), area));
  std::vector<int32_t> visited;
  std::vector<std::string> last_lines;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    visited.push_back(area->get_message_number());
    EXPECT_EQ(area->get_to(), "Sysop");
    EXPECT_FALSE(area->is_received());
    area->start_text();
    std::string line, last;
    // The bound turns a text that never reports its end into a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 100 && !area->end_of_text(); ++guard) {
      line = area->get_line(78);
      // Reading can yield empty lines, also at the end of the text, so only the last line with
      // content is kept.
      if (!line.empty()) last = line;
    }
    last_lines.push_back(last);
    area->set_received(true);
    area->rewrite_header();
    // Deleting still finds the message after the rewrite: the header is changed in place, and the
    // comparison made before erasing leaves out the attribute word.
    area->delete_message();
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{2, 5, 11}));
  EXPECT_EQ(last_lines,
            (std::vector<std::string>{"Last line of one", "Last line of two", "Last line of three"}));
  EXPECT_EQ(area->count_messages(), 0);
  EXPECT_TRUE(close_area(area));
  // Every message file is gone; what stays is the lock file our writers
  // share (msgdir_lock.h).
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{msgdir::kLockFileName});
}

// Seconds travel through the library: the date text keeps them whole, the
// DOS stamp in its two-second steps, and they read back.
TEST(MsgDirArea, SecondsAreKept) {
  TempDir dir;
  Result<Area> area = Area::open("F" + dir.path(), Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  Message message;
  message.from = "Anna";
  message.to = "Bert";
  message.subject = "To the second";
  message.written = {2026, 12, 24, 23, 59, 31};
  message.text = "Hello\r";
  Result<int64_t> key = area->append(message);
  ASSERT_TRUE(key) << key.error().describe();
  Result<Message> read = area->message(*key);
  ASSERT_TRUE(read) << read.error().describe();
  // An odd second shows which field was read: the stamp alone would give 30.
  EXPECT_EQ(read->written, (DateTime{2026, 12, 24, 23, 59, 31}));

  const std::vector<uint8_t> bytes = read_bytes(dir.file(std::to_string(*key) + ".msg"));
  ASSERT_GT(bytes.size(), 190u);
  // The explicit length of 20 takes in the closing NUL after 19 characters of text.
  EXPECT_EQ(std::string(bytes.begin() + 144, bytes.begin() + 164), std::string("24 Dec 26  23:59:31\0", 20));
  const uint16_t time_word = static_cast<uint16_t>(bytes[178] | (bytes[179] << 8));
  // The low five bits hold the seconds halved, 31 / 2 = 15, and the top five the hour.
  EXPECT_EQ(time_word & 0x1F, 15) << "31 seconds in two-second steps";
  EXPECT_EQ(time_word >> 11, 23);
}

}  // namespace
}  // namespace morvalen
