// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_pack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen::msgdir::testing {
namespace {

using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

// Reads the low byte first, as the message headers and LastRead store their numbers. The checked
// at() throws on a file that is too short, so the test fails instead of reading past the end.
uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

class MsgDirRenumber : public ::testing::Test {
 protected:
  std::string file(int number) { return dir_.file(std::to_string(number) + ".msg"); }
  // The subject keeps the number the message was created with. After a move it still tells which
  // message a file holds, so comparing whole files also catches a mix-up of names.
  void put(int number, uint16_t reply_to, uint16_t next_reply, const std::string& text) {
    HandMadeMessage m;
    m.reply_to = reply_to;
    m.next_reply = next_reply;
    m.text = text;
    m.subject = "message " + std::to_string(number);
    write_bytes(file(number), message_bytes(m));
  }
  void put_last_read(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) put_u16(bytes, 2 * i, values[i]);
    write_bytes(dir_.file("LastRead"), bytes);
  }
  // Runs the packer on the fixture's directory. The check is an EXPECT because a function that
  // returns a value cannot use ASSERT; on failure the report still goes back to the caller.
  PackReport renumber(bool dry_run = false) {
    PackOptions options;
    options.renumber = true;
    options.dry_run = dry_run;
    PackReport report;
    EXPECT_TRUE(pack_base(dir_.path() + "/", options, &report)) << report.failure;
    return report;
  }
  TempDir dir_;
};

// The files 3, 7 and 10 map to 1, 2 and 3, and both the links and the LastRead entries are
// translated through that one map.
TEST_F(MsgDirRenumber, ClosesUpFromOneWithLinksAndLastRead) {
  put(3, 0, 7, "first\r");
  put(7, 3, 0, "reply\r");
  put(10, 5, 0, "reply to a message not here\r");
  // Each entry moves to the new number of the nearest message at or below it: 9 falls back to 7
  // and becomes 2, while 12 lies past the highest message, 10, and becomes 3.
  put_last_read({0, 7, 9, 12, 2});
  std::vector<uint8_t> seven = read_bytes(file(7));

  // A dry run reports that numbers would change but returns before the first move, so 10.msg must
  // still be there.
  PackReport dry = renumber(true);
  EXPECT_TRUE(dry.renumbered);
  EXPECT_TRUE(std::filesystem::exists(file(10)));

  PackReport report = renumber();
  EXPECT_TRUE(report.renumbered);
  EXPECT_EQ(report.live_messages, 3);
  // The name 3.msg is not in this list: message 3 left it, and message 10 took it afterwards.
  for (int gone : {7, 10}) EXPECT_FALSE(std::filesystem::exists(file(gone))) << gone;
  std::vector<uint8_t> one = read_bytes(file(1)), two = read_bytes(file(2)),
                       three = read_bytes(file(3));
  EXPECT_EQ(u16_at(one, 184), 0);
  EXPECT_EQ(u16_at(one, 188), 2);
  EXPECT_EQ(u16_at(two, 184), 1);
  EXPECT_EQ(u16_at(three, 184), 0);  // its parent 5 was never there
  // Only the link fields change.
  std::vector<uint8_t> expected = seven;
  put_u16(expected, 184, 1);
  EXPECT_EQ(two, expected);
  std::vector<uint8_t> last_read = read_bytes(dir_.file("LastRead"));
  ASSERT_EQ(last_read.size(), 10u);
  EXPECT_EQ(u16_at(last_read, 0), 0);
  EXPECT_EQ(u16_at(last_read, 2), 2);  // was 7
  EXPECT_EQ(u16_at(last_read, 4), 2);  // 9: never past message 10, which is 3 now
  EXPECT_EQ(u16_at(last_read, 6), 3);
  EXPECT_EQ(u16_at(last_read, 8), 0);  // below every message

  // The numbers now map to themselves, so the packer stops before it touches a file, a link or
  // LastRead.
  EXPECT_TRUE(renumber().nothing_to_do);
}

TEST_F(MsgDirRenumber, AHighWaterMarkKeepsNumberOne) {
  // The marker stays out of the number map and counting starts at 2, so 4 becomes 2 and 9 becomes
  // 3. Its header is not rewritten either, which the byte comparison below checks.
  write_bytes(file(1), message_bytes(HandMadeMessage{}));  // no text: a marker
  std::vector<uint8_t> marker = read_bytes(file(1));
  put(4, 0, 0, "a\r");
  put(9, 4, 0, "b\r");
  renumber();
  EXPECT_EQ(read_bytes(file(1)), marker);
  EXPECT_TRUE(std::filesystem::exists(file(2)));
  EXPECT_EQ(u16_at(read_bytes(file(3)), 184), 2);
  EXPECT_FALSE(std::filesystem::exists(file(4)));
  EXPECT_FALSE(std::filesystem::exists(file(9)));
}

TEST_F(MsgDirRenumber, WithoutRenumberNothingChanges) {
  put(3, 0, 0, "x\r");
  PackReport report;
  ASSERT_TRUE(pack_base(dir_.path() + "/", {}, &report));
  EXPECT_TRUE(report.nothing_to_do);
  EXPECT_TRUE(std::filesystem::exists(file(3)));
}

// A directory its check finds damage in is left as it is, with the reason,
// whether or not the numbers were to be closed up.
TEST_F(MsgDirRenumber, ADamagedDirectoryIsRefused) {
  put(3, 0, 0, "x\r");
  write_bytes(file(5), std::vector<uint8_t>(100, 'y'));  // shorter than a header
  // The check runs before the renumber option is looked at, so both settings must give the same
  // refusal.
  for (const bool close_up : {false, true}) {
    PackOptions options;
    options.renumber = close_up;
    PackReport report;
    EXPECT_FALSE(pack_base(dir_.path() + "/", options, &report)) << close_up;
    EXPECT_NE(report.failure.find("fails its check"), std::string::npos) << report.failure;
    EXPECT_NE(report.failure.find("5.msg"), std::string::npos) << report.failure;
    EXPECT_TRUE(std::filesystem::exists(file(3)));
    EXPECT_TRUE(std::filesystem::exists(file(5)));
  }
  // A directory that does not exist is refused before the lock and the check, even with default
  // options.
  PackReport report;
  EXPECT_FALSE(pack_base(dir_.file("missing") + "/", {}, &report));
  EXPECT_NE(report.failure.find("missing"), std::string::npos) << report.failure;
}

}  // namespace
}  // namespace morvalen::msgdir::testing
