// SPDX-License-Identifier: MIT
// The Squish engine on hand-made bases: keys are unique numbers and shown
// numbers positions, a cursor follows its message by its key, updates go
// by deltas onto the header as the file holds it, and what Squish cannot
// change in place is refused without a byte written.
#include "msgbase/squish/squish_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::HandMessage;
using testing::read_bytes;
using testing::TempDir;
using testing::write_hand_base;

HandMessage hand(uint32_t umsgid, const std::string& subject, const std::string& text) {
  HandMessage m;
  m.umsgid = umsgid;
  m.from = "Hand Sender";
  m.to = "Sysop";
  m.subject = subject;
  m.text = text;
  return m;
}

class SquishEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { squish_layout = SquishLayout{}; }
  std::string base() const { return dir_.file("area"); }
  std::unique_ptr<SquishEngine> opened(OpenMode mode = OpenMode::kReadWrite) {
    auto engine = std::make_unique<SquishEngine>();
    engine->set_path(base());
    const Status status = engine->open(mode);
    EXPECT_TRUE(status.ok()) << status.to_string();
    return engine;
  }
  // Keys and subjects along a walk.
  static std::vector<std::pair<MessageKey, std::string>> walk(Engine& engine) {
    std::vector<std::pair<MessageKey, std::string>> found;
    std::unique_ptr<Cursor> cursor = engine.cursor();
    for (cursor->seek(1); cursor->valid(); cursor->next()) {
      found.emplace_back(cursor->header().key, cursor->header().subject);
    }
    EXPECT_TRUE(cursor->status().ok()) << cursor->status().to_string();
    return found;
  }
  TempDir dir_;
};

TEST_F(SquishEngineTest, KeysAreUniqueNumbersAndShownNumbersPositions) {
  write_hand_base(base(), {hand(3, "three", "3\r"), hand(7, "seven", "7\r"), hand(9, "nine", "9\r")},
                  10);
  std::unique_ptr<SquishEngine> engine = opened();
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(5);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 7);
  EXPECT_EQ(cursor->header().shown, 2);
  EXPECT_EQ(cursor->header().subject, "seven");
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_EQ(text.bytes, "7\r");
  cursor->seek_back(8);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 7);
  cursor->prev();
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 3);
  EXPECT_EQ(cursor->header().shown, 1);
  cursor->prev();
  EXPECT_FALSE(cursor->valid());
  cursor->seek(10);
  EXPECT_FALSE(cursor->valid());
  EXPECT_EQ(engine->highest(), 9);
  EXPECT_EQ(engine->count(), 3);
}

// Keys collected first and removed afterwards remove those messages, not
// the ones that came to stand at their positions; a cursor on a message
// that is removed goes on with the one after it.
TEST_F(SquishEngineTest, RemovesByKeyAfterOtherRemoves) {
  write_hand_base(base(),
                  {hand(1, "Test 1", "a\r"), hand(2, "Test 2", "b\r"), hand(3, "Test 3", "c\r"),
                   hand(4, "Test 4", "d\r")},
                  5);
  std::unique_ptr<SquishEngine> engine = opened();
  std::vector<MessageKey> chosen;
  for (const auto& [key, subject] : walk(*engine)) {
    if (subject == "Test 1" || subject == "Test 2") chosen.push_back(key);
  }
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(chosen[1]);
  for (MessageKey key : chosen) ASSERT_TRUE(engine->remove(key).ok());
  cursor->next();
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().subject, "Test 3");
  EXPECT_EQ(cursor->header().shown, 1);
  EXPECT_EQ(walk(*engine), (std::vector<std::pair<MessageKey, std::string>>{{3, "Test 3"}, {4, "Test 4"}}));
  testing::walk_chains(base());
}

// Another program sets one attribute between our read and our update: both
// stay, as each change goes onto the header as the file holds it.
TEST_F(SquishEngineTest, UpdatesGoByDeltasOntoTheStoredHeader) {
  write_hand_base(base(), {hand(1, "one", "a\r")}, 2);
  std::unique_ptr<SquishEngine> ours = opened();
  std::unique_ptr<Cursor> cursor = ours->cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  {
    std::unique_ptr<SquishEngine> other = opened();
    HeaderChange change;
    change.set = {Attribute::private_};
    ASSERT_TRUE(other->update(1, change).ok());
  }
  HeaderChange change;
  change.set = {Attribute::received};
  change.subject = "changed";
  ASSERT_TRUE(ours->update(1, change).ok());
  const std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  EXPECT_EQ(testing::get32(data, 256 + 28), kSquishPrivate | kSquishReceived);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[256 + 28 + 76])), "changed");
  EXPECT_EQ(testing::get32(read_bytes(base() + ".sqi"), 8), 0u);  // received: no hash
}

TEST_F(SquishEngineTest, WhatSquishCannotChangeIsRefusedAndNothingWritten) {
  write_hand_base(base(), {hand(1, "one", "a\r")}, 2);
  const std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  const std::vector<uint8_t> index = read_bytes(base() + ".sqi");
  std::unique_ptr<SquishEngine> engine = opened();
  HeaderChange change;
  change.set = {Attribute::received};
  change.cost = 5;
  const Status refused = engine->update(1, change);
  EXPECT_EQ(refused.code(), StatusCode::kInvalid);
  EXPECT_EQ(refused.path(), "cost");
  EXPECT_EQ(engine->update(2, HeaderChange{}).code(), StatusCode::kNotFound);
  ASSERT_TRUE(engine->close().ok());
  EXPECT_EQ(read_bytes(base() + ".sqd"), data);
  EXPECT_EQ(read_bytes(base() + ".sqi"), index);
}

TEST_F(SquishEngineTest, TheLockNestsAndAnUnlockWithoutItIsRefused) {
  write_hand_base(base(), {}, 1);
  std::unique_ptr<SquishEngine> engine = opened();
  EXPECT_FALSE(engine->unlock().ok());
  ASSERT_TRUE(engine->lock().ok());
  ASSERT_TRUE(engine->lock().ok());
  MessageValue m;
  m.header.subject = "held";
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  EXPECT_EQ(key, 1);
  ASSERT_TRUE(engine->unlock().ok());
  ASSERT_TRUE(engine->unlock().ok());
  EXPECT_FALSE(engine->unlock().ok());
  EXPECT_EQ(walk(*engine), (std::vector<std::pair<MessageKey, std::string>>{{1, "held"}}));
}

}  // namespace
}  // namespace morvalen
