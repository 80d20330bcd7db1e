// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::FixtureMessage;
using testing::JamFixture;
using testing::plain_message;
using testing::read_bytes;
using testing::reference_name_crc;

class JamLastRead : public ::testing::Test {
 protected:
  std::string base() const { return dir_.file("echo"); }
  // The files must be on disk before open_base() runs. A failed ASSERT_EQ here leaves only this
  // helper, so the calling test still goes on.
  void open(const JamFixture& fixture) {
    fixture.write(base());
    jam_.set_base_path(base());
    ASSERT_EQ(jam_.open_base(), 0);
  }
  void TearDown() override { jam_.close_base(); }

  // Declared before jam_, so it is destroyed after it.
  testing::TempDir dir_;
  JamBase jam_;
};

TEST_F(JamLastRead, RecordsAreAddedAndUpdatedByUserId) {
  open(JamFixture());
  // Another user's record, written by another program.
  std::vector<uint8_t> other(16, 0);
  testing::put32(other, 0, 0x12345678);
  testing::put32(other, 4, 3);
  testing::put32(other, 8, 40);
  testing::put32(other, 12, 50);
  testing::write_bytes(base() + ".jlr", other);

  EXPECT_EQ(jam_.get_last_read(7), 0);
  // The answer comes from the field at offset 12 (50), not the one at offset 8 (40).
  EXPECT_EQ(jam_.get_last_read(3), 50);
  jam_.set_last_read(7, 100);
  std::vector<uint8_t> expected = other;
  // A first record for user 7 is appended after the other user's: a zero first field, the user id,
  // then 100 in both number fields.
  for (uint32_t v : {0u, 7u, 100u, 100u}) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  EXPECT_EQ(read_bytes(base() + ".jlr"), expected);
  jam_.set_last_read(7, 120);
  // Byte 28 is the lowest byte of the second record's last field; 120 fits in it, so the three
  // bytes above stay 0.
  expected[16 + 12] = 120;  // only high_read changes
  EXPECT_EQ(read_bytes(base() + ".jlr"), expected);
  EXPECT_EQ(jam_.get_last_read(7), 120);
}

TEST_F(JamLastRead, ManyUsersAcrossBlocks) {
  open(JamFixture());
  for (int32_t user = 1; user <= 250; ++user) jam_.set_last_read(user, user * 10);
  for (int32_t user = 1; user <= 250; user += 37) EXPECT_EQ(jam_.get_last_read(user), user * 10);
  // One 16-byte record per user, 4000 bytes in all: no user was added twice.
  EXPECT_EQ(read_bytes(base() + ".jlr").size(), 250u * 16);
}

TEST_F(JamLastRead, ABaseWithoutALastReadFileStoresNothing) {
  open(JamFixture());
  std::filesystem::remove(base() + ".jlr");
  jam_.set_last_read(7, 100);
  EXPECT_FALSE(std::filesystem::exists(base() + ".jlr"));
  EXPECT_EQ(jam_.get_last_read(7), 0);
}

class JamSearch : public JamLastRead {
 protected:
  // Messages get the numbers 1 to 8 in the order added, and each body repeats its number.
  void SetUp() override {
    JamFixture fixture;
    fixture.add(plain_message("Someone", "1\r"));
    fixture.add(plain_message("Alpha One", "2\r"));
    FixtureMessage deleted = plain_message("Alpha One", "3\r");
    deleted.index_deleted = true;
    fixture.add(deleted);
    // A hash collision: the index says Alpha One, the header says otherwise.
    FixtureMessage collision = plain_message("Beta Two", "4\r");
    collision.to_crc = reference_name_crc("Alpha One");
    fixture.add(collision);
    FixtureMessage received = plain_message("Alpha One", "5\r");
    // The name matches, but a message already received must be passed over.
    received.attribute = 0x00000008;
    fixture.add(received);
    FixtureMessage marked = plain_message("alpha one", "6\r");
    marked.attribute = 0x80000000;  // deleted in the header only, as some programs do
    fixture.add(marked);
    fixture.add(plain_message("ALPHA ONE", "7\r"));
    fixture.add(plain_message("Handle", "8\r"));
    open(fixture);
  }

  std::vector<int32_t> found(const std::string& name, const std::string& handle) {
    std::vector<int32_t> numbers;
    for (jam_.search_to_first(name, handle); jam_.search_to_found(); jam_.search_to_next()) {
      numbers.push_back(jam_.get_stored_number());
      // Keeps a search that never ends from hanging the test; eight messages cannot give eleven
      // numbers.
      if (numbers.size() > 10) break;
    }
    return numbers;
  }
};

TEST_F(JamSearch, FindsUnreceivedMailByNameOrHandleInAnyCase) {
  // Of the messages indexed under this name, 3 and 6 are deleted, 4 has another name in its header
  // and 5 is received.
  EXPECT_EQ(found("Alpha One", "Nobody"), (std::vector<int32_t>{2, 7}));
  EXPECT_EQ(found("ALPHA ONE", "Nobody"), (std::vector<int32_t>{2, 7}));
  EXPECT_EQ(found("Nobody", "handle"), (std::vector<int32_t>{8}));
  // Matches by name and by handle come in one pass, in number order.
  EXPECT_EQ(found("alpha one", "Handle"), (std::vector<int32_t>{2, 7, 8}));
  // An empty handle hashes like an empty index record: deleted messages
  // must not match it.
  EXPECT_EQ(found("Nobody", ""), (std::vector<int32_t>{}));
  EXPECT_EQ(found("Nobody", "Nobody either"), (std::vector<int32_t>{}));
  EXPECT_FALSE(jam_.search_to_found());
}

TEST_F(JamSearch, AFoundMessageIsReadyForReadHeader) {
  jam_.search_to_first("Alpha One", "");
  ASSERT_TRUE(jam_.search_to_found());
  // The recipient is readable straight after the search, before read_header().
  EXPECT_EQ(jam_.get_to(), "Alpha One");
  jam_.read_header();
  EXPECT_EQ(jam_.get_from(), "Sender");
  jam_.start_text();
  EXPECT_EQ(jam_.get_line(78), "2");
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

// Found by the fuzzer: a base header whose base_msg_num puts the last
// message at INT32_MAX made the search count past the top of the range.
TEST_F(JamLastRead, SearchAtTheTopOfTheNumberRangeEnds) {
  // The two messages get the numbers 0x7FFFFFFE and 0x7FFFFFFF, so no int32_t number follows the
  // last.
  JamFixture fixture(0x7FFFFFFE);
  fixture.add(plain_message("Alpha One", "1\r"));
  fixture.add(plain_message("Someone", "2\r"));
  open(fixture);
  ASSERT_EQ(jam_.get_highest_number(), INT32_MAX);

  std::vector<int32_t> numbers;
  for (jam_.search_to_first("Alpha One", ""); jam_.search_to_found(); jam_.search_to_next()) {
    numbers.push_back(jam_.get_stored_number());
    if (numbers.size() > 3) break;
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{0x7FFFFFFE}));
  EXPECT_FALSE(jam_.search_to_found());
  // Without a match the search has to pass both messages and still end.
  jam_.search_to_first("Nobody", "");
  EXPECT_FALSE(jam_.search_to_found());
}

}  // namespace
}  // namespace morvalen
