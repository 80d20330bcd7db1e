// SPDX-License-Identifier: MIT
// The contract of the engine every format implements, tested once over the
// format catalog: keys that never move, a cursor that walks both ways and
// stands where it is put, a whole message in and the same message out
// (control lines, body and trailer split the same way in every format),
// changes by deltas that fail visibly on a message that is gone, and a
// read-only engine that changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/engine.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/message_text.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;

class EngineContract : public ::testing::TestWithParam<MessageFormat> {
 protected:
  const MessageFormat& format() const { return GetParam(); }

  void SetUp() override {
    path_ = format().area_path_in(dir_.path());
    for (const std::string& d : format().base_directories(path_)) {
      if (!d.empty()) fs::create_directories(platform::resolve_path(d));
    }
    std::unique_ptr<Engine> maker = make_engine(format());
    maker->set_path(path_);
    ASSERT_TRUE(maker->create(0, 0).ok());
  }

  std::unique_ptr<Engine> opened(OpenMode mode = OpenMode::kReadWrite) {
    std::unique_ptr<Engine> engine = make_engine(format());
    engine->set_path(path_);
    const Status status = engine->open(mode);
    EXPECT_TRUE(status.ok()) << status.to_string();
    return engine;
  }

  static MessageValue letter(const std::string& subject) {
    MessageValue m;
    m.header.from = "Eva Lindqvist";
    m.header.to = "Sysop";
    m.header.subject = subject;
    m.header.orig = {2, 201, 100, 0};
    m.header.dest = {2, 201, 200, 0};
    m.header.written = {2026, 12, 24, 23, 59, 30};
    m.header.attributes = {Attribute::private_, Attribute::local};
    m.control_lines = {"MSGID: 2:201/100 1a2b3c4d", "PID: contract"};
    m.body = "First line\rSecond line\r";
    return m;
  }

  std::vector<MessageKey> keys_walked(Engine& engine, bool backward = false) {
    std::vector<MessageKey> keys;
    std::unique_ptr<Cursor> cursor = engine.cursor();
    if (backward) {
      for (cursor->seek_back(INT64_MAX); cursor->valid(); cursor->prev()) {
        if (!cursor->header().deleted) keys.push_back(cursor->header().key);
      }
    } else {
      for (cursor->seek(1); cursor->valid(); cursor->next()) {
        if (!cursor->header().deleted) keys.push_back(cursor->header().key);
      }
    }
    EXPECT_TRUE(cursor->status().ok()) << cursor->status().to_string();
    return keys;
  }

  // Every byte of every file in the test's directory.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  TempDir dir_;
  std::string path_;
};

TEST_P(EngineContract, AWholeMessageComesBackSplitTheSameWay) {
  std::unique_ptr<Engine> engine = opened();
  engine->set_area_kind(AreaKind::kEcho);
  MessageValue stored = letter("Greetings");
  stored.body = "Body\r--- test\r * Origin: here (2:201/100)\r";
  stored.trailer = {"SEEN-BY: 201/100 200", "PATH: 201/100"};
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(stored, &key).ok());
  EXPECT_GT(key, 0);

  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  const Header& h = cursor->header();
  EXPECT_EQ(h.key, key);
  EXPECT_EQ(h.from, stored.header.from);
  EXPECT_EQ(h.to, stored.header.to);
  EXPECT_EQ(h.subject, stored.header.subject);
  EXPECT_EQ(h.orig, stored.header.orig);
  EXPECT_EQ(h.written.year, 2026);
  EXPECT_EQ(h.written.hour, 23);
  EXPECT_EQ(h.written.minute, 59);
  EXPECT_TRUE(h.attributes.has(Attribute::private_));
  EXPECT_FALSE(h.deleted);

  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_FALSE(text.incomplete);
  TextParts parts;
  split_text(text.bytes, text.apart, &parts);
  EXPECT_EQ(std::string(parts.body), stored.body);
  EXPECT_EQ(parts.trailer, stored.trailer);
  for (const std::string& line : stored.control_lines) {
    EXPECT_NE(std::find(parts.control_lines.begin(), parts.control_lines.end(), line),
              parts.control_lines.end())
        << line;
  }
}

TEST_P(EngineContract, KeysNeverMoveAndTheCursorStandsWhereItIsPut) {
  std::unique_ptr<Engine> engine = opened();
  std::vector<MessageKey> keys;
  for (const char* subject : {"one", "two", "three", "four"}) {
    MessageKey key = 0;
    ASSERT_TRUE(engine->append(letter(subject), &key).ok());
    keys.push_back(key);
  }
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys_walked(*engine), keys);
  EXPECT_EQ(engine->highest(), keys.back());

  ASSERT_TRUE(engine->remove(keys[1]).ok());
  EXPECT_EQ(engine->remove(keys[1]).code(), StatusCode::kNotFound);
  EXPECT_EQ(keys_walked(*engine), (std::vector<MessageKey>{keys[0], keys[2], keys[3]}));
  EXPECT_EQ(keys_walked(*engine, true), (std::vector<MessageKey>{keys[3], keys[2], keys[0]}));

  // A key that is gone: the cursor stands on the next one, or back on the
  // one before.
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(keys[1]);
  while (cursor->valid() && cursor->header().deleted) cursor->next();
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, keys[2]);
  EXPECT_EQ(cursor->header().subject, "three");
  cursor->seek_back(keys[1]);
  while (cursor->valid() && cursor->header().deleted) cursor->prev();
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, keys[0]);
  cursor->seek(keys[3] + 1);
  EXPECT_FALSE(cursor->valid());
}

TEST_P(EngineContract, UpdatesChangeByDeltasAndFailVisiblyOnAMessageThatIsGone) {
  std::unique_ptr<Engine> engine = opened();
  MessageKey first = 0, second = 0;
  ASSERT_TRUE(engine->append(letter("one"), &first).ok());
  ASSERT_TRUE(engine->append(letter("two"), &second).ok());
  HeaderChange change;
  change.set = {Attribute::received};
  change.clear = {Attribute::private_};
  ASSERT_TRUE(engine->update(first, change).ok());
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(first);
  ASSERT_TRUE(cursor->valid());
  EXPECT_TRUE(cursor->header().attributes.has(Attribute::received));
  EXPECT_FALSE(cursor->header().attributes.has(Attribute::private_));
  EXPECT_TRUE(cursor->header().attributes.has(Attribute::local));  // untouched
  EXPECT_EQ(cursor->header().subject, "one");

  ASSERT_TRUE(engine->remove(second).ok());
  const Status gone = engine->update(second, change);
  EXPECT_EQ(gone.code(), StatusCode::kNotFound) << gone.to_string();
}

TEST_P(EngineContract, AReadOnlyEngineChangesNothing) {
  {
    std::unique_ptr<Engine> writer = opened();
    MessageKey key = 0;
    ASSERT_TRUE(writer->append(letter("kept"), &key).ok());
    ASSERT_TRUE(writer->close().ok());
  }
  const auto before = snapshot();
  std::unique_ptr<Engine> reader = opened(OpenMode::kReadOnly);
  MessageKey key = 0;
  EXPECT_FALSE(reader->append(letter("refused"), &key).ok());
  const MessageKey kept = keys_walked(*reader).front();
  HeaderChange change;
  change.set = {Attribute::received};
  EXPECT_FALSE(reader->update(kept, change).ok());
  EXPECT_FALSE(reader->remove(kept).ok());
  EXPECT_FALSE(reader->set_last_read(1, kept).ok());
  ASSERT_TRUE(reader->close().ok());
  EXPECT_EQ(snapshot(), before);
}

TEST_P(EngineContract, TheLockNestsAndLastReadIsKept) {
  std::unique_ptr<Engine> engine = opened();
  MessageKey key = 0;
  ASSERT_TRUE(engine->lock().ok());
  ASSERT_TRUE(engine->lock().ok());
  ASSERT_TRUE(engine->append(letter("under the lock"), &key).ok());
  ASSERT_TRUE(engine->unlock().ok());
  ASSERT_TRUE(engine->unlock().ok());
  EXPECT_EQ(engine->count(), 1);
  // A last-read pointer is kept, or its loss is told: never lost in silence.
  if (engine->set_last_read(3, key).ok()) {
    MessageKey read = 0;
    ASSERT_TRUE(engine->last_read(3, &read).ok());
    EXPECT_EQ(read, key);
  }
}

// A *.MSG directory's numbers move when it is renumbered: a message read
// under a key, then taken away while another is brought down to that key,
// is gone for an update or remove by the key, which must not reach the
// message that stands there now.
TEST(RenumberedMsgDirectory, AChangeByKeyNeverReachesTheMessageNowUnderIt) {
  TempDir dir;
  const MessageFormat& format = *format_for_letter('F');
  const std::string path = format.area_path_in(dir.path());
  std::unique_ptr<Engine> engine = make_engine(format);
  engine->set_path(path);
  ASSERT_TRUE(engine->create(0, 0).ok());
  ASSERT_TRUE(engine->open(OpenMode::kReadWrite).ok());
  MessageKey keys[3] = {};
  for (int i = 0; i < 3; ++i) {
    MessageValue m;
    m.header.from = "Eva";
    m.header.to = "Sysop";
    m.header.subject = "letter " + std::to_string(i + 1);
    m.header.written = {2026, 12, 24, 23, 59, 30};
    m.body = "Text\r";
    ASSERT_TRUE(engine->append(m, &keys[i]).ok());
  }
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(keys[1]);
  ASSERT_TRUE(cursor->valid());
  ASSERT_EQ(cursor->header().subject, "letter 2");
  // Another program renumbers: letter 2 went, letter 3 is now number 2.
  const std::string second = platform::resolve_path(path + std::to_string(keys[1]) + ".msg");
  const std::string third = platform::resolve_path(path + std::to_string(keys[2]) + ".msg");
  ASSERT_TRUE(fs::remove(second));
  fs::rename(third, second);

  HeaderChange change;
  change.set = {Attribute::received};
  EXPECT_EQ(engine->update(keys[1], change).code(), StatusCode::kNotFound);
  EXPECT_EQ(engine->remove(keys[1]).code(), StatusCode::kNotFound);
  cursor->seek(keys[1]);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().subject, "letter 3");
  EXPECT_FALSE(cursor->header().attributes.has(Attribute::received));
  // Once read where it stands now, it is the message of that key.
  EXPECT_TRUE(engine->update(keys[1], change).ok());
}

// Cursors are walks of their own: two at once, one forward and one back,
// and changes made while they stand, never make either skip or repeat.
TEST_P(EngineContract, CursorsWalkOnTheirOwnWhileTheBaseChanges) {
  std::unique_ptr<Engine> engine = opened();
  std::vector<MessageKey> keys;
  for (int i = 0; i < 6; ++i) {
    MessageKey key = 0;
    ASSERT_TRUE(engine->append(letter("m" + std::to_string(i)), &key).ok());
    keys.push_back(key);
  }
  std::unique_ptr<Cursor> forward = engine->cursor();
  std::unique_ptr<Cursor> backward = engine->cursor();
  forward->seek(1);
  backward->seek_back(INT64_MAX);
  std::vector<MessageKey> up, down;
  while (forward->valid() || backward->valid()) {
    if (forward->valid()) {
      if (!forward->header().deleted) up.push_back(forward->header().key);
      StoredText text;
      ASSERT_TRUE(forward->read_text(&text).ok());
      forward->next();
    }
    if (backward->valid()) {
      if (!backward->header().deleted) down.push_back(backward->header().key);
      backward->prev();
    }
  }
  EXPECT_EQ(up, keys);
  EXPECT_EQ(down, std::vector<MessageKey>(keys.rbegin(), keys.rend()));

  // Removing the message a cursor stands on, and the one after it: the
  // walk goes on with the next that lives.
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(keys[1]);
  ASSERT_TRUE(cursor->valid());
  ASSERT_TRUE(engine->remove(keys[1]).ok());
  ASSERT_TRUE(engine->remove(keys[2]).ok());
  std::vector<MessageKey> rest;
  for (cursor->next(); cursor->valid(); cursor->next()) {
    if (!cursor->header().deleted) rest.push_back(cursor->header().key);
  }
  EXPECT_EQ(rest, (std::vector<MessageKey>{keys[3], keys[4], keys[5]}));
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineContract, ::testing::ValuesIn(message_formats()),
                         [](const ::testing::TestParamInfo<MessageFormat>& info) {
                           return std::string(info.param.key);
                         });

}  // namespace
}  // namespace morvalen::testing
