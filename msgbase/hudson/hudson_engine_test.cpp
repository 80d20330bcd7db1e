// SPDX-License-Identifier: MIT
// The Hudson engine against bases made by hand as other Hudson programs
// write them: whole addresses from the header and the FMPT, TOPT and INTL
// lines of the text, the text in one read, appends that write those lines,
// updates that change only what the header holds, and a walk that tells
// the records it cannot take for messages.
#include "msgbase/hudson/hudson_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::unique_ptr<HudsonEngine> open_engine(const std::string& dir, int board = 1,
                                          OpenMode mode = OpenMode::kReadWrite) {
  auto engine = std::make_unique<HudsonEngine>();
  engine->set_path(base_path(dir, board));
  const Status opened = engine->open(mode);
  EXPECT_TRUE(opened.ok()) << opened.to_string();
  return engine;
}

// The text of the message under the cursor.
std::string text_at(Cursor& cursor) {
  StoredText text;
  EXPECT_TRUE(cursor.read_text(&text).ok());
  return std::string(text.bytes);
}

// Netmail from 2:280/5555.12 to 1000:5020/1042.3 as a netmail editor stores
// it: the header's zones cut to 8 bits, the rest in INTL, FMPT and TOPT.
HandMadeBase netmail_from_a_point() {
  HandMadeBase files;
  files.add({.number = 1,
             .text = "\x01INTL 1000:5020/1042 2:280/5555\r\x01" "FMPT 12\r\x01TOPT 3\r"
                     "\x01MSGID: 2:280/5555.12 1a2b3c4d\rHello\r",
             .msg_attr = kAttrNetmail | kAttrLocal});
  put_u16(files.header, 12, 5020);
  put_u16(files.header, 14, 1042);
  put_u16(files.header, 16, 280);
  put_u16(files.header, 18, 5555);
  files.header[20] = 1000 & 0xFF;
  files.header[21] = 2;
  return files;
}

TEST(HudsonEngine, TheHeaderGivesTheWholeAddressesFromTheText) {
  TempDir dir;
  netmail_from_a_point().write(dir.path());
  auto engine = open_engine(dir.path());
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().orig, (NetAddress{2, 280, 5555, 12}));
  EXPECT_EQ(cursor->header().dest, (NetAddress{1000, 5020, 1042, 3}));
  EXPECT_EQ(cursor->header().written, (DateTime{1996, 5, 1, 12, 34, 0}));
  EXPECT_TRUE(cursor->header().attributes.has(Attribute::local));
  // The text as stored, address lines and all, in the same read.
  EXPECT_EQ(text_at(*cursor),
            "\x01INTL 1000:5020/1042 2:280/5555\r\x01" "FMPT 12\r\x01TOPT 3\r"
            "\x01MSGID: 2:280/5555.12 1a2b3c4d\rHello\r");
}

// What append stores for a message from and to points, with a zone beyond
// the header's 8 bits, in a netmail area: the header as every Hudson
// program reads it, the lines for what it cannot hold first in the text.
TEST(HudsonEngine, AppendWritesWhatTheHeaderCannotHoldAsLines) {
  TempDir dir;
  auto engine = open_engine(dir.path());
  engine->set_area_kind(AreaKind::kNet);
  MessageValue m;
  m.header.from = "Eva";
  m.header.to = "Sysop";
  m.header.subject = "Points";
  m.header.orig = {2, 280, 5555, 12};
  m.header.dest = {1000, 5020, 1042, 3};
  m.header.written = {2026, 12, 24, 23, 59, 30};
  // Address lines given as control lines are written once, from the
  // addresses.
  m.control_lines = {"TOPT 3", "MSGID: 2:280/5555.12 1a2b3c4d"};
  m.body = "Hello\r";
  m.trailer = {"PATH: 280/5555"};
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  EXPECT_EQ(key, 1);

  const std::vector<uint8_t> header = read_bytes(dir.file("msghdr.bbs"));
  EXPECT_EQ(header[20], 1000 & 0xFF);
  EXPECT_EQ(header[21], 2);
  EXPECT_EQ(u16_at(header, 12), 5020);
  EXPECT_EQ(prefixed_at(header, 27), "23:59");  // no seconds
  EXPECT_EQ(prefixed_at(header, 33), "12-24-26");
  EXPECT_EQ(header[24] & kAttrNetmail, kAttrNetmail);
  const std::vector<uint8_t> text = read_bytes(dir.file("msgtxt.bbs"));
  EXPECT_EQ(std::string(text.begin() + 1, text.begin() + 1 + text[0]),
            "\x01INTL 1000:5020/1042 2:280/5555\r\x01" "FMPT 12\r\x01TOPT 3\r"
            "\x01MSGID: 2:280/5555.12 1a2b3c4d\rHello\r\x01PATH: 280/5555\r");

  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().orig, m.header.orig);
  EXPECT_EQ(cursor->header().dest, m.header.dest);

  // In an echo area the same addresses get no INTL line.
  engine->set_area_kind(AreaKind::kEcho);
  ASSERT_TRUE(engine->append(m, &key).ok());
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(text_at(*cursor).rfind("\x01" "FMPT 12\r\x01TOPT 3\r\x01MSGID", 0), 0u) << text_at(*cursor);
}

// The time is "HH:MM": a message keeps no seconds, and the engine says so,
// for a copy to tell what it loses.
TEST(HudsonEngine, TimesAreKeptWithoutSeconds) {
  TempDir dir;
  auto engine = open_engine(dir.path());
  EXPECT_EQ(engine->rules().seconds_step, 0);
  MessageValue m;
  m.header.written = {2026, 12, 24, 23, 59, 31};
  m.body = "Hello\r";
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().written, (DateTime{2026, 12, 24, 23, 59, 0}));
  EXPECT_EQ(cursor->header().written, time_as_kept(engine->rules(), m.header.written));
  EXPECT_NE(time_as_kept(engine->rules(), m.header.written), m.header.written);
  // An update of the time keeps what the fields hold too.
  HeaderChange change;
  change.written = DateTime{2027, 1, 2, 3, 4, 5};
  ASSERT_TRUE(engine->update(key, change).ok());
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().written, time_as_kept(engine->rules(), *change.written));
  // The other steps of the rule: every second, even seconds.
  FormatRules every, even;
  even.seconds_step = 2;
  EXPECT_EQ(time_as_kept(every, m.header.written).second, 31);
  EXPECT_EQ(time_as_kept(even, m.header.written).second, 30);
}

TEST(HudsonEngine, UpdatesRefuseWhatOnlyTheTextHoldsAndWriteNothing) {
  TempDir dir;
  netmail_from_a_point().write(dir.path());
  auto engine = open_engine(dir.path());
  const std::vector<uint8_t> headers = read_bytes(dir.file("msghdr.bbs"));
  struct Case {
    const char* field;
    HeaderChange change;
  };
  std::vector<Case> cases(6);
  cases[0] = {"orig", {}};
  cases[0].change.orig = NetAddress{2, 280, 5555, 0};  // the point is in the text
  cases[1] = {"dest", {}};
  cases[1].change.dest = NetAddress{1001, 5020, 1042, 3};  // so is the zone
  cases[2] = {"echoed", {}};
  cases[2].change.set = {Attribute::echoed};
  cases[3] = {"reply_to", {}};
  cases[3].change.reply_to = 0x10000;
  cases[4] = {"next_reply", {}};
  cases[4].change.next_reply = -1;
  cases[5] = {"written", {}};
  cases[5].change.written = DateTime{1975, 1, 1, 0, 0, 0};
  for (Case& c : cases) {
    c.change.set.set(Attribute::received);  // would be written with it
    const Status refused = engine->update(1, c.change);
    EXPECT_EQ(refused.code(), StatusCode::kInvalid) << c.field;
    EXPECT_EQ(refused.path(), std::string("field ") + c.field);
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), headers) << c.field;
  }
  // What the header holds is changed in place: a node of the same net, the
  // date, the reply links, attributes.
  HeaderChange change;
  change.orig = NetAddress{2, 280, 5556, 12};
  change.written = DateTime{2027, 1, 2, 3, 4, 5};
  change.reply_to = 7;
  change.set = {Attribute::received};
  ASSERT_TRUE(engine->update(1, change).ok());
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().orig, (NetAddress{2, 280, 5556, 12}));
  EXPECT_EQ(cursor->header().dest, (NetAddress{1000, 5020, 1042, 3}));
  EXPECT_EQ(cursor->header().written, (DateTime{2027, 1, 2, 3, 4, 0}));
  EXPECT_EQ(cursor->header().reply_to, 7);
  EXPECT_TRUE(cursor->header().attributes.has(Attribute::received));
  EXPECT_EQ(prefixed_at(read_bytes(dir.file("msgtoidx.bbs")), 0), "* Received *");
}

TEST(HudsonEngine, RemovedMessagesAreGoneForChangesAndCountedOffOnce) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n = 1; n <= 3; ++n) files.add({.number = n});
  files.write(dir.path());
  auto engine = open_engine(dir.path());
  ASSERT_TRUE(engine->remove(2).ok());
  EXPECT_EQ(engine->count(), 2);
  HeaderChange sent;
  sent.set = {Attribute::sent};
  for (const Status& again : {engine->remove(2), engine->update(2, sent)}) {
    EXPECT_EQ(again.code(), StatusCode::kNotFound);
    EXPECT_EQ(again.number(), kErrorMessageGone);
  }
  EXPECT_EQ(engine->count(), 2);
  EXPECT_EQ(engine->update(2, HeaderChange()).code(), StatusCode::kNotFound);  // nothing to change, gone all the same
  EXPECT_TRUE(engine->update(1, HeaderChange()).ok());
  // Keys of another board, and keys no 16-bit number is, are not found.
  EXPECT_EQ(engine->remove(0x10001).code(), StatusCode::kNotFound);
  EXPECT_EQ(engine->remove(0).code(), StatusCode::kNotFound);
}

// A header record that is not the message its index record names (another
// number or board, random bytes), or missing behind the index, is no
// message: the walk passes over it, says so, and goes on.
TEST(HudsonEngine, AWalkTellsRecordsItCannotTakeForMessages) {
  struct Case {
    const char* what;
    void (*damage)(HandMadeBase&);
  };
  const Case cases[] = {
      {"another number", [](HandMadeBase& f) { put_u16(f.header, 187 + 0, 9); }},
      {"another board", [](HandMadeBase& f) { f.header[187 + 26] = 7; }},
      {"random bytes",
       [](HandMadeBase& f) {
         for (size_t i = 187; i < 2 * 187; ++i) f.header[i] = static_cast<uint8_t>(i * 131 + 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HandMadeBase files;
    for (uint16_t n = 1; n <= 3; ++n) files.add({.number = n, .text = "text " + std::to_string(n) + "\r"});
    c.damage(files);
    files.write(dir.path());
    auto engine = open_engine(dir.path(), 1, OpenMode::kReadOnly);
    std::unique_ptr<Cursor> cursor = engine->cursor();
    std::vector<MessageKey> keys;
    for (cursor->seek(1); cursor->valid(); cursor->next()) keys.push_back(cursor->header().key);
    EXPECT_EQ(keys, (std::vector<MessageKey>{1, 3}));
    EXPECT_EQ(cursor->status().code(), StatusCode::kDamaged);
    EXPECT_EQ(cursor->status().number(), kErrorInconsistent);
    for (cursor->seek_back(INT64_MAX), keys.clear(); cursor->valid(); cursor->prev()) {
      keys.push_back(cursor->header().key);
    }
    EXPECT_EQ(keys, (std::vector<MessageKey>{3, 1}));
    EXPECT_EQ(cursor->status().code(), StatusCode::kDamaged);
  }
}

// Numbers that stop rising along the board are out of order: the walk
// passes over them as the format's readers always have, and says so.
TEST(HudsonEngine, NumbersThatStopRisingAreTold) {
  TempDir dir;
  HandMadeBase files;
  for (uint16_t n : {1, 5, 3, 7}) files.add({.number = n});
  files.write(dir.path());
  auto engine = open_engine(dir.path(), 1, OpenMode::kReadOnly);
  std::unique_ptr<Cursor> cursor = engine->cursor();
  std::vector<MessageKey> keys;
  for (cursor->seek(1); cursor->valid(); cursor->next()) keys.push_back(cursor->header().key);
  EXPECT_EQ(keys, (std::vector<MessageKey>{1, 5, 7}));
  EXPECT_EQ(cursor->status().code(), StatusCode::kDamaged);
  // Below the first message found, numbers are only passed over.
  cursor->seek(4);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 5);
  EXPECT_TRUE(cursor->status().ok());
}

TEST(HudsonEngine, ReadOnlyEnginesCreateNothing) {
  TempDir dir;
  HudsonEngine engine;
  engine.set_path(base_path(dir.path(), 1));
  EXPECT_EQ(engine.open(OpenMode::kReadOnly).code(), StatusCode::kNotFound);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  HudsonEngine no_board;
  no_board.set_path(dir.path() + "/");
  const Status refused = no_board.open(OpenMode::kReadWrite);
  EXPECT_EQ(refused.number(), kErrorBadBoard);
  EXPECT_EQ(refused.code(), StatusCode::kInvalid);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace morvalen::hudson_test
