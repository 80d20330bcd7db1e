// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::get32;
using testing::InspectableSquish;
using testing::put32;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::write_text_message;

// Tests the last-read values and the search by recipient on a real base in a temporary directory.
// Each test starts with a newly created, open base named "area", and the search fixture inherits
// that setup. The last-read tests compare values with the bytes of "area.sql"; the search tests
// write messages and collect the numbers at which a search stops.
class SquishLastReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    squish_.set_base_path(dir_.file("area"));
    ASSERT_EQ(squish_.create_base(0, 0), 0);
    ASSERT_EQ(squish_.open_base(), 0);
  }
  std::string last_read_file() const { return dir_.file("area.sql"); }
  // Stores 100 plus the user number for each user, so a value read from the wrong place shows.
  void write_values(size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) put32(bytes, i * 4, static_cast<uint32_t>(100 + i));
    write_bytes(last_read_file(), bytes);
  }

  TempDir dir_;
  InspectableSquish squish_;
};

TEST_F(SquishLastReadTest, ValuesWithinAndBeyondTheFile) {
  write_values(2);  // 8 bytes: users 0 and 1
  EXPECT_EQ(squish_.get_last_read(0), 100);
  EXPECT_EQ(squish_.get_last_read(1), 101);
  EXPECT_EQ(squish_.get_last_read(2), 0);
  EXPECT_EQ(squish_.get_last_read(-1), 0);
  write_values(3);  // 12 bytes
  // User 3 needs (3 + 1) * 4 = 16 bytes, more than the 12 present.
  EXPECT_EQ(squish_.get_last_read(3), 0);
  write_values(4);  // 16 bytes: bytes 12 to 15
  EXPECT_EQ(squish_.get_last_read(3), 103);
}

TEST_F(SquishLastReadTest, StoringGrowsAMissingFile) {
  std::remove(last_read_file().c_str());
  squish_.set_last_read(5, 0x01020304);
  // Users 0 to 4 take the first 20 bytes, which must read as zero; the value of user 5 brings the
  // file to 24.
  std::vector<uint8_t> expected(20, 0);
  put32(expected, 20, 0x01020304);
  EXPECT_EQ(read_bytes(last_read_file()), expected);
  EXPECT_EQ(squish_.get_last_read(5), 0x01020304);
}

TEST_F(SquishLastReadTest, StoringChangesOnlyThatUsersValue) {
  write_values(10);  // 40 bytes
  std::vector<uint8_t> expected = read_bytes(last_read_file());
  squish_.set_last_read(0, 7);
  put32(expected, 0, 7);
  EXPECT_EQ(read_bytes(last_read_file()), expected);
}

class SquishSearchTest : public SquishLastReadTest {
 protected:
  // search_to_first() already moves to the first hit, so search_to_found() has to be asked before
  // search_to_next() moves on.
  std::vector<int32_t> found(const std::string& name, const std::string& handle) {
    std::vector<int32_t> numbers;
    for (squish_.search_to_first(name, handle); squish_.search_to_found();
         squish_.search_to_next()) {
      numbers.push_back(squish_.get_stored_number());
    }
    return numbers;
  }
};

TEST_F(SquishSearchTest, FindsUnreceivedMailToEitherName) {
  for (const char* to : {"Sysop", "John Doe", "sysop", "Someone", "JOHNNY", "Sysop"}) {
    ASSERT_EQ(write_text_message(squish_, to, "x"), 0);
  }
  // Message 6 is received, rewritten: its hash is now 0.
  squish_.seek_first(6);
  squish_.read_header();
  squish_.set_received(true);
  squish_.rewrite_header();
  // Messages 1 and 3 match the first name and 5 the second, without regard to case; "John Doe"
  // equals neither.
  EXPECT_EQ(found("SYSOP", "johnny"), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_FALSE(squish_.search_to_found());
  EXPECT_EQ(found("Nobody", ""), (std::vector<int32_t>{}));
}

TEST_F(SquishSearchTest, ReceivedMailIsSkippedEvenWithItsHash) {
  squish_.start_new_message();
  squish_.set_to("Sysop");
  squish_.set_received(true);  // written received: the index keeps the hash
  ASSERT_EQ(squish_.write_message(), 0);
  // Offset 8 is the recipient hash in the first 12-byte index record. It matches, so the search
  // must reject the message by its header.
  ASSERT_EQ(get32(read_bytes(dir_.file("area.sqi")), 8), name_hash("Sysop"));
  ASSERT_EQ(write_text_message(squish_, "Sysop", "x"), 0);
  EXPECT_EQ(found("Sysop", "Sysop"), (std::vector<int32_t>{2}));
}

TEST_F(SquishSearchTest, AHashCollisionIsReadAndSkipped) {
  ASSERT_EQ(write_text_message(squish_, "Bob", "x"), 0);
  ASSERT_EQ(write_text_message(squish_, "Alice", "x"), 0);
  // The base is closed while its index file is edited, then reopened so that the search works on
  // the changed record.
  squish_.close_base();
  std::vector<uint8_t> index = read_bytes(dir_.file("area.sqi"));
  put32(index, 8, name_hash("Alice"));  // Bob's record now carries Alice's hash
  write_bytes(dir_.file("area.sqi"), index);
  ASSERT_EQ(squish_.open_base(), 0);
  EXPECT_EQ(found("Alice", ""), (std::vector<int32_t>{2}));
}

TEST_F(SquishSearchTest, AFullLengthNameIsComparedWhole) {
  const std::string long_name(34, 'n');  // the longest a header holds
  ASSERT_EQ(write_text_message(squish_, long_name, "x"), 0);
  EXPECT_EQ(found(std::string(34, 'N'), ""), (std::vector<int32_t>{1}));
}

TEST_F(SquishSearchTest, AnEmptyHandleMatchesNoMessageWithoutRecipient) {
  // Message 1 has an empty recipient, equal to the empty handle as text, and must still be left
  // out.
  ASSERT_EQ(write_text_message(squish_, "", "x"), 0);
  ASSERT_EQ(write_text_message(squish_, "Sysop", "x"), 0);
  EXPECT_EQ(found("Sysop", ""), (std::vector<int32_t>{2}));
}

}  // namespace
}  // namespace morvalen
