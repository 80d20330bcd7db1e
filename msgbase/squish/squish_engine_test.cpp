// SPDX-License-Identifier: MIT
// The Squish engine on hand-made bases: keys are unique numbers and shown
// numbers positions, a cursor follows its message by its key, updates go
// by deltas onto the header as the file holds it, and what Squish cannot
// change in place is refused without a byte written.
#include "msgbase/squish/squish_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "msgbase/areas/area.h"
#include "msgbase/squish/squish_base.h"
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

// ---- Damage ----

// An index of other bytes (or a data file whose base header is no Squish
// base header) is no base to open: the open fails with the format's error,
// through the engine, the interface's area opener and the library's Area,
// instead of giving what lies at random offsets as a message.
TEST_F(SquishEngineTest, ABaseThatIsNotSquishsFailsToOpen) {
  using Edit = void (*)(std::vector<uint8_t>& data, std::vector<uint8_t>& index);
  const struct {
    const char* name;
    Edit edit;
    uint16_t number;
  } cases[] = {
      {"an index of text",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& index) {
         const std::string text = "This is not an index, it is a letter that was saved here.\n";
         index.assign(text.begin(), text.begin() + 48);
       },
       kSquishDamagedIndex},
      {"an index of random bytes",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& index) {
         uint32_t x = 2463534242u;
         for (uint8_t& b : index) {
           x ^= x << 13, x ^= x >> 17, x ^= x << 5;
           b = static_cast<uint8_t>(x | 0x80);
         }
       },
       kSquishDamagedIndex},
      {"a JAM header file under the name",
       [](std::vector<uint8_t>& data, std::vector<uint8_t>&) {
         testing::put_text(data, 0, std::string("JAM\0", 4));
       },
       kSquishHeaderTooLong},
      {"a frame header of 10 bytes",
       [](std::vector<uint8_t>& data, std::vector<uint8_t>&) { testing::put16(data, 130, 10); },
       kSquishNotASquishHeader},
      {"a chain starting inside the base header",
       [](std::vector<uint8_t>& data, std::vector<uint8_t>&) { testing::put32(data, 104, 40); },
       kSquishNotASquishHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_hand_base(base(), {hand(1, "one", "a\r"), hand(2, "two", "b\r"), hand(3, "three", "c\r"),
                             hand(4, "four", "d\r")},
                    5);
    std::vector<uint8_t> data = read_bytes(base() + ".sqd");
    std::vector<uint8_t> index = read_bytes(base() + ".sqi");
    c.edit(data, index);
    testing::write_bytes(base() + ".sqd", data);
    testing::write_bytes(base() + ".sqi", index);

    SquishEngine engine;
    engine.set_path(base());
    const Status status = engine.open(OpenMode::kReadOnly);
    EXPECT_EQ(status.code(), StatusCode::kDamaged) << status.to_string();
    EXPECT_EQ(status.number(), c.number);
    AreaHandle handle;
    EXPECT_FALSE(open_area("S" + base(), handle));
    Result<Area> area = Area::open("S" + base(), Access::read_only);
    ASSERT_FALSE(area.has_value());
    EXPECT_EQ(area.error().number, c.number) << area.error().describe();
    EXPECT_EQ(area.error().format, "Squish");
  }
}

// An index damaged after its first records: the walk gives those, then
// stops with damage where a record names no frame of the data file or the
// unique numbers go back, instead of giving an empty message.
TEST_F(SquishEngineTest, AWalkStopsWithDamageWhereTheIndexIsDamaged) {
  const struct {
    const char* name;
    size_t record;
    size_t field;
    uint32_t value;
  } cases[] = {
      {"a frame beyond the data file", 2, 0, 0x7FFFFF00u},
      {"a frame inside the base header", 2, 0, 12},
      {"a unique number going back", 2, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_hand_base(base(), {hand(1, "one", "a\r"), hand(2, "two", "b\r"), hand(3, "three", "c\r"),
                             hand(4, "four", "d\r")},
                    5);
    std::vector<uint8_t> index = read_bytes(base() + ".sqi");
    testing::put32(index, c.record * 12 + c.field, c.value);
    testing::write_bytes(base() + ".sqi", index);
    std::unique_ptr<SquishEngine> engine = opened(OpenMode::kReadOnly);
    std::unique_ptr<Cursor> cursor = engine->cursor();
    std::vector<std::string> subjects;
    for (cursor->seek(1); cursor->valid(); cursor->next()) subjects.push_back(cursor->header().subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(cursor->status().code(), StatusCode::kDamaged);
    EXPECT_EQ(cursor->status().number(), kSquishDamagedIndex);

    // The library's walk ends with that error, after the same two.
    Result<Area> area = Area::open("S" + base(), Access::read_only);
    ASSERT_TRUE(area.has_value()) << area.error().describe();
    auto walk = area->messages();
    size_t walked = 0;
    for (const Message& message : walk) {
      EXPECT_FALSE(message.subject.empty());
      ++walked;
    }
    EXPECT_EQ(walked, 2u);
    ASSERT_TRUE(walk.error().has_value());
    EXPECT_EQ(walk.error()->number, kSquishDamagedIndex);
  }
}

// ---- Seconds ----

// The packed date keeps every other second, the date's text all of them:
// its second is taken while the text is the same moment as the packed date.
TEST_F(SquishEngineTest, SecondsAreReadFromTheDatesTextWhenItAgrees) {
  const uint32_t packed = (((10u << 11) | (20u << 5) | 5u) << 16) | ((16u << 9) | (1u << 5) | 1u);  // 1 Jan 1996 10:20:10
  const struct {
    const char* name;
    std::string text;
    uint16_t second;
  } cases[] = {
      {"no text", "", 10},
      {"the text one second on", "01 Jan 96  10:20:11", 11},
      {"the text of another minute", "01 Jan 96  10:21:11", 10},
      {"the text of another day", "02 Jan 96  10:20:11", 10},
      {"the text of another month", "01 Feb 96  10:20:11", 10},
      {"the text of another year", "01 Jan 97  10:20:11", 10},
      {"a text that is no date", "yesterday at ten", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_hand_base(base(), {hand(1, "dated", "x\r")}, 2);
    std::vector<uint8_t> data = read_bytes(base() + ".sqd");
    testing::put32(data, 256 + 28 + 164, packed);
    testing::put_text(data, 256 + 28 + 218, c.text);
    testing::write_bytes(base() + ".sqd", data);
    std::unique_ptr<SquishEngine> engine = opened();
    std::unique_ptr<Cursor> cursor = engine->cursor();
    cursor->seek(1);
    ASSERT_TRUE(cursor->valid());
    EXPECT_EQ(cursor->header().written, (DateTime{1996, 1, 1, 10, 20, c.second}));
  }
}

TEST_F(SquishEngineTest, SecondsAreKeptByAppendAndUpdate) {
  write_hand_base(base(), {}, 1);
  std::unique_ptr<SquishEngine> engine = opened();
  MessageValue m;
  m.header.written = {2026, 12, 24, 23, 59, 59};
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  auto written = [&] {
    std::unique_ptr<Cursor> cursor = engine->cursor();
    cursor->seek(key);
    return cursor->valid() ? cursor->header().written : DateTime{};
  };
  EXPECT_EQ(written(), m.header.written);
  HeaderChange change;
  change.written = DateTime{2027, 1, 1, 0, 0, 1};
  ASSERT_TRUE(engine->update(key, change).ok());
  EXPECT_EQ(written(), *change.written);
}

// ---- The control area ----

// A frame as husky's smapi writes a tossed message: the control lines in
// the control area, each behind 0x01, none ended, the run ended by one
// NUL, all of it counted in control_length; SEEN-BY and PATH at the end of
// the text, which has no NUL of its own.
const std::string kSmapiControl = std::string("\x01MSGID: 2:250/2 12345678\x01PID: hpt/lnx 1.9.0\x01TZUTC: 0100", 56) + '\0';
const std::string kSmapiText = "Hi there\r--- \r * Origin: Test (2:250/2)\rSEEN-BY: 250/1 2\r\x01PATH: 250/2\r";

TEST_F(SquishEngineTest, AControlAreaAsSmapiWritesItIsReadAsControlLines) {
  ASSERT_EQ(kSmapiControl.size(), 57u);
  HandMessage m = hand(1, "tossed", kSmapiText);
  m.control = kSmapiControl;
  write_hand_base(base(), {m}, 2);
  const std::vector<std::string> lines = {"MSGID: 2:250/2 12345678", "PID: hpt/lnx 1.9.0",
                                          "TZUTC: 0100"};
  std::unique_ptr<SquishEngine> engine = opened();
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_EQ(text.apart, lines);
  EXPECT_EQ(text.bytes, kSmapiText);
  EXPECT_FALSE(text.incomplete);
  TextParts parts;
  split_text(text.bytes, text.apart, &parts);
  EXPECT_EQ(parts.control_lines, lines);
  EXPECT_EQ(parts.trailer, (std::vector<std::string>{"SEEN-BY: 250/1 2", "PATH: 250/2"}));

  // The interface gives them as control lines, and its text is the text.
  SquishBase squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  squish.seek_first(1);
  squish.read_header();
  std::vector<std::string> all = lines;
  all.push_back("PATH: 250/2");
  EXPECT_EQ(squish.get_control_lines(), all);
  EXPECT_EQ(testing::read_all_text(squish), kSmapiText);
}

// Bytes that are not control lines are not taken for lines, and the text
// after them is read as it is.
TEST_F(SquishEngineTest, JunkInTheControlAreaIsNotTakenForLines) {
  const struct {
    const char* name;
    std::string control;
    std::vector<std::string> lines;
  } cases[] = {
      {"no 0x01 in front", std::string("garbage here\0", 13), {}},
      {"binary", std::string("\x01\x02\x03\x04\xff\xfe\0", 7), {}},
      {"a line with a bell in it", std::string("\x01MSGID: 2:250/2 1\x01\x07ring\0", 25),
       {"MSGID: 2:250/2 1"}},
      {"lines ended by CR, no NUL", "\x01MSGID: 2:250/2 1\r\x01PID: x\r", {"MSGID: 2:250/2 1", "PID: x"}},
      {"nothing but a NUL", std::string(1, '\0'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandMessage m = hand(1, "junk", "The text\r");
    m.control = c.control;
    write_hand_base(base(), {m}, 2);
    std::unique_ptr<SquishEngine> engine = opened();
    std::unique_ptr<Cursor> cursor = engine->cursor();
    cursor->seek(1);
    ASSERT_TRUE(cursor->valid());
    StoredText text;
    ASSERT_TRUE(cursor->read_text(&text).ok());
    EXPECT_EQ(text.apart, c.lines);
    EXPECT_EQ(text.bytes, "The text\r");
  }
}

// Written as the others write them: one MSGID line gives a control area of
// 25 bytes (0x01, 23 characters, NUL); the trailer ends the text, then a
// NUL. Through the engine and through the interface's put_kludge alike.
TEST_F(SquishEngineTest, WritesTheControlAreaAsOtherSquishProgramsDo) {
  const std::string control = std::string("\x01MSGID: 2:250/2 12345678", 24) + '\0';
  const std::string text = std::string("Hi\rSEEN-BY: 250/1 2\r\x01PATH: 250/2\r") + '\0';
  for (bool through_interface : {false, true}) {
    SCOPED_TRACE(through_interface ? "put_kludge" : "append");
    std::filesystem::remove(base() + ".sqd");
    std::filesystem::remove(base() + ".sqi");
    {
      SquishEngine maker;
      maker.set_path(base());
      ASSERT_TRUE(maker.create(0, 0).ok());
    }
    if (through_interface) {
      SquishBase squish;
      squish.set_base_path(base());
      ASSERT_EQ(squish.open_base(), 0);
      squish.start_new_message();
      squish.set_date("01-05-96");
      squish.set_time("14:30:07");
      squish.put_kludge("\x01MSGID: 2:250/2 12345678");
      squish.put_line("Hi");
      squish.put_kludge("SEEN-BY: 250/1 2");
      squish.put_kludge("\x01PATH: 250/2");
      ASSERT_EQ(squish.write_message(), 0);
    } else {
      MessageValue m;
      m.header.written = {1996, 1, 5, 14, 30, 7};
      m.control_lines = {"MSGID: 2:250/2 12345678"};
      m.body = "Hi\r";
      m.trailer = {"SEEN-BY: 250/1 2", "PATH: 250/2"};
      MessageKey key = 0;
      ASSERT_TRUE(opened()->append(m, &key).ok());
    }
    const std::vector<uint8_t> d = read_bytes(base() + ".sqd");
    const uint32_t data_bytes = 238 + static_cast<uint32_t>(control.size() + text.size());
    EXPECT_EQ(testing::get32(d, 256 + 12), data_bytes);  // frame_length
    EXPECT_EQ(testing::get32(d, 256 + 16), data_bytes);  // message_length
    EXPECT_EQ(testing::get32(d, 256 + 20), 25u);         // control_length
    EXPECT_EQ(std::string(d.begin() + 256 + 28 + 238, d.end()), control + text);
    // Seconds in two-second steps in the packed date, whole in its text.
    EXPECT_EQ(testing::get16(d, 256 + 28 + 166), (14 << 11) | (30 << 5) | 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[256 + 28 + 218])), "05 Jan 96  14:30:07");
  }
}

TEST_F(SquishEngineTest, AControlLineTheAreaCannotHoldIsRefused) {
  write_hand_base(base(), {}, 1);
  const std::vector<uint8_t> data = read_bytes(base() + ".sqd");
  MessageValue m;
  m.control_lines = {"MSGID: 2:250/2 1\rPID: x"};
  MessageKey key = 0;
  std::unique_ptr<SquishEngine> engine = opened();
  const Status refused = engine->append(m, &key);
  EXPECT_EQ(refused.code(), StatusCode::kInvalid) << refused.to_string();
  EXPECT_EQ(refused.path(), "control_lines");
  EXPECT_EQ(read_bytes(base() + ".sqd"), data);
}

}  // namespace
}  // namespace morvalen
