// SPDX-License-Identifier: MIT
// The Ezycom engine against hand-made areas: records and texts as other
// Ezycom programs write them read back field by field, whole messages
// stored byte for byte as they write them, updates by deltas that refuse
// what the record cannot hold, and keys followed across a pack.
#include "msgbase/ezycom/ezycom_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "msgbase/areas/area.h"
#include "msgbase/core/base_pack.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/message_text.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::get16;
using ezycom::testing::get32;
using ezycom::testing::get_prefixed;
using ezycom::testing::HeaderFields;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

constexpr size_t kRecord = 186;

std::unique_ptr<EzycomEngine> opened(const AreaFixture& fixture, int area,
                                     OpenMode mode = OpenMode::kReadWrite) {
  auto engine = std::make_unique<EzycomEngine>();
  engine->set_path(fixture.area_id(area).substr(1));
  const Status status = engine->open(mode);
  EXPECT_TRUE(status.ok()) << status.to_string();
  return engine;
}

HeaderFields letter(const std::string& to, const std::string& subject, uint8_t msg_attr = 0) {
  HeaderFields f;
  f.to = to;
  f.from = "Joe User";
  f.subject = subject;
  f.msg_attr = msg_attr;
  return f;
}

std::string text_of(Cursor& cursor, bool* incomplete = nullptr) {
  StoredText text;
  const Status status = cursor.read_text(&text);
  EXPECT_TRUE(status.ok()) << status.to_string();
  if (incomplete != nullptr) *incomplete = text.incomplete;
  return std::string(text.bytes);
}

TEST(EzycomEngineRead, HeadersAndTextsAsOtherProgramsWriteThem) {
  AreaFixture fixture;
  HeaderFields first = letter("Sysop", "Hello there", 0x40 | 0x08 | 0x20);
  first.net_attr = 0x08 | 0x40 | 0x80;  // crash, audit request, is a receipt
  first.prev_reply = 7;
  first.next_reply = 65535;
  first.dest[0] = 2, first.dest[1] = 280, first.dest[2] = 5555, first.dest[3] = 7;
  first.orig[0] = 1, first.orig[1] = 2, first.orig[2] = 3;
  first.cost = 42;
  first.post = 0x202548E5;  // 5 January 1996, 9:07:10
  first.second = 0x12345678;
  HeaderFields gone = letter("Someone", "deleted", 0x01 | 0x10);
  const std::string texts[] = {std::string("\x01MSGID: 1:2/3 cafe\rHello\r\0after", 30),
                               std::string("Gone\r", 6)};
  fixture.write_area(7, {first, gone}, {texts[0], texts[1]});

  auto engine = opened(fixture, 7);
  engine->set_area_kind(AreaKind::kEcho);
  EXPECT_EQ(engine->count(), 2);
  EXPECT_EQ(engine->highest(), 2);
  EXPECT_EQ(engine->board(), 7);
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  const Header& h = cursor->header();
  EXPECT_EQ(h.key, 1);
  EXPECT_EQ(h.shown, 1);
  EXPECT_EQ(h.to, "Sysop");
  EXPECT_EQ(h.from, "Joe User");
  EXPECT_EQ(h.subject, "Hello there");
  EXPECT_EQ(h.dest, (NetAddress{2, 280, 5555, 7}));
  EXPECT_EQ(h.orig, (NetAddress{1, 2, 3, 0}));
  EXPECT_EQ(h.written, (DateTime{1996, 1, 5, 9, 7, 10}));
  EXPECT_FALSE(h.arrived);
  EXPECT_EQ(h.reply_to, 7);
  EXPECT_EQ(h.next_reply, 65535);
  EXPECT_EQ(h.cost, 42);
  EXPECT_EQ(h.attributes, (Attributes{Attribute::local, Attribute::private_, Attribute::echoed,
                                      Attribute::crash, Attribute::audit_request,
                                      Attribute::is_receipt}));
  EXPECT_FALSE(h.deleted);
  bool incomplete = true;
  EXPECT_EQ(text_of(*cursor, &incomplete), "\x01MSGID: 1:2/3 cafe\rHello\r");  // up to the NUL
  EXPECT_FALSE(incomplete);

  cursor->next();
  ASSERT_TRUE(cursor->valid());
  EXPECT_TRUE(cursor->header().deleted);  // the walk stands on deleted records too
  EXPECT_TRUE(cursor->header().attributes.has(Attribute::received));
  EXPECT_EQ(text_of(*cursor), "Gone\r");
  cursor->next();
  EXPECT_FALSE(cursor->valid());
  EXPECT_TRUE(cursor->status().ok());
  cursor->seek_back(INT64_MAX);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 2);
  cursor->prev();
  cursor->prev();
  EXPECT_FALSE(cursor->valid());

  // In a netmail area the export bit is 0x02, which this record lacks.
  engine->set_area_kind(AreaKind::kNet);
  cursor->seek(1);
  EXPECT_FALSE(cursor->header().attributes.has(Attribute::echoed));
}

// Texts one read of the text file serves, a long one read on its own, and
// one the file cuts short.
TEST(EzycomEngineRead, TextsFollowingEachOtherAndOneCutShort) {
  AreaFixture fixture;
  std::vector<HeaderFields> headers;
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    headers.push_back(letter("Sysop", std::to_string(i)));
    texts.push_back("Text " + std::to_string(i) + std::string(static_cast<size_t>(i * 97 % 3000), 'x') +
                    "\r" + std::string(1, '\0'));
  }
  headers.push_back(letter("Sysop", "long"));
  texts.push_back(std::string(200000, 'L') + "\r" + std::string(1, '\0'));
  HeaderFields cut = letter("Sysop", "cut");
  cut.text_length = 5000;
  headers.push_back(cut);
  texts.push_back("Only this\r");
  fixture.write_area(7, headers, texts);

  auto engine = opened(fixture, 7);
  std::unique_ptr<Cursor> cursor = engine->cursor();
  size_t n = 0;
  for (cursor->seek(1); cursor->valid(); cursor->next(), ++n) {
    bool incomplete = false;
    const std::string read = text_of(*cursor, &incomplete);
    ASSERT_LT(n, texts.size());
    const std::string& stored = texts[n];
    if (n + 1 < texts.size()) {
      EXPECT_TRUE(read == stored.substr(0, stored.size() - 1)) << n;
      EXPECT_FALSE(incomplete) << n;
    } else {
      EXPECT_EQ(read, stored);
      EXPECT_TRUE(incomplete);
    }
  }
  EXPECT_EQ(n, texts.size());
}

// A whole message is stored as Ezycom writers store it: control lines as
// 0x01 lines, the body, the trailer after it, a CR closing the last line
// and one NUL; the points in the header's addresses, no INTL or FMPT.
TEST(EzycomEngineWrite, AWholeMessageByteForByte) {
  AreaFixture fixture;
  { auto create = opened(fixture, 7); }
  auto engine = opened(fixture, 7);
  engine->set_area_kind(AreaKind::kNet);
  MessageValue m;
  m.header.from = "Eva Lindqvist";
  m.header.to = "Sysop";
  m.header.subject = "Greetings";
  m.header.orig = {2, 201, 100, 5};
  m.header.dest = {1, 2, 3, 4};
  m.header.written = {2026, 12, 24, 23, 59, 31};  // the odd second is stored as 30
  m.header.reply_to = 0x12345;                   // the low 16 bits
  m.header.cost = 9;
  m.header.attributes = {Attribute::private_, Attribute::local, Attribute::echoed,
                         Attribute::kill_sent, Attribute::file_request};
  m.control_lines = {"MSGID: 2:201/100.5 1a2b3c4d", "PID: test"};
  m.body = "Hello\rWorld";
  m.trailer = {"SEEN-BY: 201/100", "PATH: 201/100"};
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  EXPECT_EQ(key, 1);

  const std::string expected_text =
      "\x01MSGID: 2:201/100.5 1a2b3c4d\r\x01PID: test\rHello\rWorld\rSEEN-BY: 201/100\r"
      "\x01PATH: 201/100\r" + std::string(1, '\0');
  const std::vector<uint8_t> text = read_bytes(fixture.area_file("msgt007.bbs"));
  EXPECT_EQ(std::string(text.begin(), text.end()), expected_text);
  const std::vector<uint8_t> h = read_bytes(fixture.area_file("msgh007.bbs"));
  ASSERT_EQ(h.size(), kRecord);
  EXPECT_EQ(get16(h, 0), 0x2345);
  EXPECT_EQ(get32(h, 4), 0u);
  EXPECT_EQ(get32(h, 8), expected_text.size());
  EXPECT_EQ(get16(h, 12), 1);
  EXPECT_EQ(get16(h, 18), 4);
  EXPECT_EQ(get16(h, 20), 2);
  EXPECT_EQ(get16(h, 26), 5);
  EXPECT_EQ(get16(h, 28), 9);
  EXPECT_EQ(h[30], 0x40 | 0x08 | 0x02);  // local, private, netmail waiting for export
  EXPECT_EQ(h[31], 0x01 | 0x10);
  // 24 December 2026: (46 << 9) | (12 << 5) | 24; 23:59:30: (23 << 11) | (59 << 5) | 15.
  EXPECT_EQ(get32(h, 33), 0x5D98BF6Fu);
  EXPECT_EQ(get32(h, 37), 0x5D98BF6Fu);
  EXPECT_EQ(get_prefixed(h, 41), "Sysop");
  EXPECT_EQ(get_prefixed(h, 77), "Eva Lindqvist");
  EXPECT_EQ(get_prefixed(h, 113), "Greetings");
  EXPECT_EQ(read_bytes(fixture.base_file("msgexprt.bbs"))[6], 1);

  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().written, (DateTime{2026, 12, 24, 23, 59, 30}));
  TextParts parts;
  StoredText stored;
  ASSERT_TRUE(cursor->read_text(&stored).ok());
  split_text(stored.bytes, stored.apart, &parts);
  EXPECT_EQ(parts.control_lines, m.control_lines);
  EXPECT_EQ(std::string(parts.body), "Hello\rWorld\r");
  EXPECT_EQ(parts.trailer, m.trailer);
}

// The DOS packed date keeps seconds in two-second steps: posted through the
// library, even seconds come back as written and an odd one as the second
// before; an update of the date keeps them the same way.
TEST(EzycomEngineWrite, SecondsAreKeptInTwoSecondSteps) {
  AreaFixture fixture;
  Result<Area> area = Area::create(fixture.area_id(7));
  ASSERT_TRUE(area) << area.error().message();
  Message even;
  even.to = "Sysop";
  even.written = {2026, 3, 1, 10, 20, 10};
  Message odd = even;
  odd.written = {2026, 3, 1, 11, 0, 7};
  Result<int64_t> even_key = area->append(even), odd_key = area->append(odd);
  ASSERT_TRUE(even_key && odd_key);
  Result<Message> read = area->message(*even_key);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->written, (DateTime{2026, 3, 1, 10, 20, 10}));
  read = area->message(*odd_key);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->written, (DateTime{2026, 3, 1, 11, 0, 6}));
  const std::vector<uint8_t> h = read_bytes(fixture.area_file("msgh007.bbs"));
  EXPECT_EQ(get32(h, 33) & 0xFFFF, (10u << 11) | (20u << 5) | 5u);
  EXPECT_EQ(get32(h, kRecord + 33) & 0xFFFF, (11u << 11) | 3u);
  ASSERT_TRUE(area->close());

  auto engine = opened(fixture, 7);
  HeaderChange redated;
  redated.written = DateTime{1999, 12, 31, 23, 59, 59};
  ASSERT_TRUE(engine->update(1, redated).ok());
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(1);
  EXPECT_EQ(cursor->header().written, (DateTime{1999, 12, 31, 23, 59, 58}));
  EXPECT_EQ(get32(read_bytes(fixture.area_file("msgh007.bbs")), 37),
            get32(read_bytes(fixture.area_file("msgh007.bbs")), 33));
}

TEST(EzycomEngineWrite, ANulInTheTextIsRefusedAndNothingStored) {
  AreaFixture fixture;
  auto engine = opened(fixture, 7);
  MessageValue m;
  m.body = std::string("before\0after\r", 13);
  MessageKey key = 0;
  EXPECT_EQ(engine->append(m, &key).number(), kErrorNulInText);
  EXPECT_TRUE(read_bytes(fixture.area_file("msgh007.bbs")).empty());
  EXPECT_TRUE(read_bytes(fixture.area_file("msgt007.bbs")).empty());
}

// Deltas over the record as the file holds it now: another writer's change
// since this one read stays. What the record cannot hold is refused, with
// the field named, and nothing is written.
TEST(EzycomEngineUpdate, DeltasOverTheRecordAndFieldsItCannotHold) {
  AreaFixture fixture;
  HeaderFields f = letter("Sysop", "first", 0x84);  // bits 0x04 and 0x80 are not interpreted
  f.spare = 0x5A;
  fixture.write_area(7, {f, letter("Other", "second")}, {"a", "b"});
  auto mine = opened(fixture, 7), theirs = opened(fixture, 7);
  mine->set_area_kind(AreaKind::kEcho);
  HeaderChange subject;
  subject.subject = "edited";
  subject.set = {Attribute::private_};
  ASSERT_TRUE(theirs->update(1, subject).ok());
  HeaderChange received;
  received.set = {Attribute::received, Attribute::echoed};
  received.clear = {Attribute::local};  // not set: nothing to clear
  ASSERT_TRUE(mine->update(1, received).ok());
  std::vector<uint8_t> h = read_bytes(fixture.area_file("MsgH007.BBS"));
  EXPECT_EQ(h[30], 0x84 | 0x08 | 0x10 | 0x20);
  EXPECT_EQ(h[32], 0x5A);
  EXPECT_EQ(get_prefixed(h, 113), "edited");

  const std::vector<uint8_t> before = h;
  HeaderChange link;
  link.reply_to = 70000;
  link.subject = "not stored";
  Status refused = mine->update(1, link);
  EXPECT_EQ(refused.code(), StatusCode::kInvalid);
  EXPECT_EQ(refused.number(), ezycom::kErrorFieldNotKept);
  EXPECT_EQ(refused.path(), "field reply_to");
  HeaderChange echoed;
  echoed.set = {Attribute::echoed};
  refused = theirs->update(1, echoed);  // a local area keeps no export bit
  EXPECT_EQ(refused.path(), "field echoed");
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")), before);

  EXPECT_EQ(mine->update(3, received).code(), StatusCode::kNotFound);
  ASSERT_TRUE(mine->remove(2).ok());
  EXPECT_EQ(mine->remove(2).code(), StatusCode::kNotFound);
  EXPECT_EQ(mine->update(2, received).code(), StatusCode::kNotFound);
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS"))[kRecord + 30], 0x01);
  EXPECT_EQ(mine->unlock().number(), ezycom::kErrorNotLocked);
}

// Message 5 read through the engine before another program packed the
// area is message 3 after it: the change lands there, and the cursor moves
// with it. The cursor of a message the pack dropped stands between its
// neighbours.
TEST(EzycomEngineUpdate, AKeyReadBeforeAPackIsChangedWhereThePackMovedIt) {
  AreaFixture fixture;
  fixture.write_area(7,
                     {letter("A", "one"), letter("B", "two", 0x01), letter("C", "three"),
                      letter("D", "four", 0x01), letter("E", "five")},
                     {"1\r", "2\r", "3\r", "4\r", "5\r"});
  write_bytes(fixture.base_file("MsgExprt.Bbs"), std::vector<uint8_t>(1024, 0));
  write_bytes(fixture.base_file("MsgCount.Bbs"), std::vector<uint8_t>(2048, 0));
  write_bytes(fixture.base_file("MsgFast.Bbs"), {});
  auto engine = opened(fixture, 7);
  std::unique_ptr<Cursor> on_five = engine->cursor(), on_four = engine->cursor();
  on_five->seek(5);
  on_four->seek(4);
  ASSERT_EQ(on_five->header().subject, "five");
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(fixture.area_id(7).substr(1), PackOptions{}, &report))
      << report.failure;

  // Its text has moved; it is not read through the replaced header file.
  StoredText text;
  EXPECT_EQ(on_five->read_text(&text).number(), ezycom::kErrorAreaPacked);
  EXPECT_TRUE(text.incomplete);

  HeaderChange sent;
  sent.set = {Attribute::sent};
  ASSERT_TRUE(engine->update(5, sent).ok());
  std::vector<uint8_t> h = read_bytes(fixture.area_file("MsgH007.BBS"));
  ASSERT_EQ(h.size(), 3 * kRecord);
  EXPECT_EQ(get_prefixed(h, 2 * kRecord + 113), "five");
  EXPECT_EQ(h[2 * kRecord + 31], 0x02);
  ASSERT_TRUE(on_five->valid());
  EXPECT_EQ(on_five->header().key, 3);
  EXPECT_EQ(on_five->header().subject, "five");
  EXPECT_EQ(text_of(*on_five), "5\r");

  EXPECT_FALSE(on_four->valid());
  EXPECT_EQ(on_four->status().number(), ezycom::kErrorMessageGone);
  on_four->next();
  ASSERT_TRUE(on_four->valid());
  EXPECT_EQ(on_four->header().subject, "five");
  on_four->seek(2);
  on_four->prev();
  ASSERT_TRUE(on_four->valid());
  EXPECT_EQ(on_four->header().subject, "one");
}

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// A header file of other bytes (random ones: a record count that is not
// whole, names longer than their fields, texts outside the text file) is
// not opened: every program would show random names from it. The format's
// error says what is wrong, through the engine, the interface and the
// library's Area alike.
TEST(EzycomEngineOpen, AHeaderFileOfOtherBytesIsRefused) {
  const struct {
    size_t size;
    uint32_t seed;
  } cases[] = {{10 * kRecord + 77, 1}, {8 * kRecord, 2}, {kRecord, 3}, {100, 4}};
  for (const auto& c : cases) {
    AreaFixture fixture;
    const std::vector<uint8_t> junk = random_bytes(c.size, c.seed);
    write_bytes(fixture.area_file("MsgH007.BBS"), junk);
    write_bytes(fixture.area_file("MsgT007.BBS"), std::vector<uint8_t>(5000, 'T'));
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite}) {
      EzycomEngine engine;
      engine.set_path(fixture.area_id(7).substr(1));
      const Status status = engine.open(mode);
      EXPECT_EQ(status.code(), StatusCode::kDamaged) << c.size << " " << status.to_string();
      EXPECT_EQ(status.number(), ezycom::kErrorNotEzycom) << c.size;
    }
    AreaHandle handle;
    EXPECT_FALSE(open_area(fixture.area_id(7), handle)) << c.size;
    Result<Area> area = Area::open(fixture.area_id(7), Access::read_only);
    ASSERT_FALSE(area) << c.size;
    EXPECT_EQ(area.error().number, ezycom::kErrorNotEzycom);
    EXPECT_NE(area.error().message().find("not an Ezycom header file"), std::string::npos);
    EXPECT_EQ(read_bytes(fixture.area_file("MsgH007.BBS")), junk);  // nothing was changed
  }
}

// Damage is not other bytes: a first record gone wrong beside good ones, or
// a stray partial record after whole ones (a writer cut short), still
// opens, and the good messages read.
TEST(EzycomEngineOpen, ADamagedRecordAmongGoodOnesStillOpens) {
  AreaFixture fixture;
  fixture.write_area(7, {letter("A", "one"), letter("B", "two")}, {"1\r", "2\r"});
  std::vector<uint8_t> headers = read_bytes(fixture.area_file("MsgH007.BBS"));
  headers[41] = 200;  // the first recipient's length beyond its field
  ezycom::testing::put32(headers, 4, 0x7FFFFFF0);  // its text far outside the file
  headers.resize(headers.size() + 90, 0xEE);
  write_bytes(fixture.area_file("MsgH007.BBS"), headers);
  auto engine = opened(fixture, 7);
  EXPECT_EQ(engine->count(), 2);
  std::unique_ptr<Cursor> cursor = engine->cursor();
  cursor->seek(2);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().subject, "two");
  EXPECT_EQ(text_of(*cursor), "2\r");
}

TEST(EzycomEngineOpen, AReadOnlyEngineCreatesNothing) {
  AreaFixture fixture;
  EzycomEngine engine;
  engine.set_path(fixture.area_id(7).substr(1));
  EXPECT_EQ(engine.open(OpenMode::kReadOnly).code(), StatusCode::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh007.bbs")));
  EXPECT_FALSE(std::filesystem::exists(fixture.base_file("msgcount.bbs")));
}

}  // namespace
}  // namespace morvalen
