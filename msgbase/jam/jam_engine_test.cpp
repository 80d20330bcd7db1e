// SPDX-License-Identifier: MIT
// The JAM engine against bases made byte by byte as other JAM programs
// write them (a tosser keeps every control line in a subfield), and the
// bytes it leaves for them.
#include "msgbase/jam/jam_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "msgbase/core/base_survey.h"
#include "msgbase/core/message_text.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::FixtureMessage;
using testing::JamFixture;
using testing::get16;
using testing::get32;
using testing::plain_message;
using testing::read_bytes;
using testing::reference_name_crc;

// One subfield as found on disk.
struct Subfield {
  uint16_t kind;
  std::string data;
  friend bool operator==(const Subfield&, const Subfield&) = default;
};

// The fixed part, subfields and text of index record `slot`, decoded from
// the files by the offsets of the format.
struct Stored {
  std::vector<uint8_t> fixed;
  std::vector<Subfield> subfields;
  std::string text;
  uint32_t to_crc = 0;
};

Stored stored(const std::string& base, uint32_t slot) {
  const std::vector<uint8_t> jdx = read_bytes(base + ".jdx");
  const std::vector<uint8_t> jhr = read_bytes(base + ".jhr");
  const std::vector<uint8_t> jdt = read_bytes(base + ".jdt");
  Stored m;
  m.to_crc = get32(jdx, slot * 8);
  const uint32_t at = get32(jdx, slot * 8 + 4);
  m.fixed.assign(jhr.begin() + at, jhr.begin() + at + 76);
  for (uint32_t p = 0; p < get32(m.fixed, 8);) {
    const uint32_t length = get32(jhr, at + 76 + p + 4);
    const auto* data = reinterpret_cast<const char*>(&jhr[at + 76 + p + 8]);
    m.subfields.push_back({get16(jhr, at + 76 + p), std::string(data, length)});
    p += 8 + length;
  }
  m.text.assign(jdt.begin() + get32(m.fixed, 60), jdt.begin() + get32(m.fixed, 60) + get32(m.fixed, 64));
  return m;
}

class JamEngineTest : public ::testing::Test {
 protected:
  std::string base() const { return dir_.file("echo"); }

  void open(const JamFixture& fixture, OpenMode mode = OpenMode::kReadWrite) {
    fixture.write(base());
    engine_.set_path(base());
    const Status opened = engine_.open(mode);
    ASSERT_TRUE(opened.ok()) << opened.to_string();
  }

  void create() {
    engine_.set_path(base());
    ASSERT_TRUE(engine_.create(0, 0).ok());
    ASSERT_TRUE(engine_.open(OpenMode::kReadWrite).ok());
  }

  testing::TempDir dir_;
  JamEngine engine_;
};

// An echomail message as a tosser stores it: MSGID, PID and the other
// kludges, SEEN-BY and PATH all in subfields, the text only the body.
FixtureMessage tossed(const std::string& msgid, const std::string& body) {
  FixtureMessage m;
  m.subfields = {{4, msgid},           {7, "CrashMail II 1.7"},  {2000, "TZUTC: 0100"},
                 {2001, "250/1 2"},     {2002, "250/2"},           {3, "All"},
                 {2, "Eva Lindqvist"},  {6, "Greetings"},          {0, "2:250/2"}};
  m.text = body;
  m.date_written = 946684740 + 7;  // 31 December 1999, 23:59:07
  m.attribute = 0x01000000;        // an echo area's
  return m;
}

TEST_F(JamEngineTest, ATextComesInOnePassWithTheSubfieldsControlLinesInTheirOrder) {
  JamFixture fixture;
  fixture.add(tossed("2:250/2 1a2b3c4d", "Hello\r--- test\r * Origin: here (2:250/2)\r"));
  fixture.add(plain_message("Sysop", "Plain\r"));
  open(fixture);

  std::unique_ptr<Cursor> cursor = engine_.cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  const Header& h = cursor->header();
  EXPECT_EQ(h.key, 1);
  EXPECT_EQ(h.from, "Eva Lindqvist");
  EXPECT_EQ(h.to, "All");
  EXPECT_EQ(h.subject, "Greetings");
  EXPECT_EQ(h.orig, (NetAddress{2, 250, 2, 0}));
  EXPECT_EQ(h.written, (DateTime{1999, 12, 31, 23, 59, 7}));  // seconds kept
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_EQ(text.apart, (std::vector<std::string>{"MSGID: 2:250/2 1a2b3c4d", "PID: CrashMail II 1.7",
                                                  "TZUTC: 0100", "SEEN-BY: 250/1 2", "PATH: 250/2"}));
  EXPECT_EQ(text.bytes, "Hello\r--- test\r * Origin: here (2:250/2)\r");
  EXPECT_FALSE(text.incomplete);
  TextParts parts;
  split_text(text.bytes, text.apart, &parts);
  EXPECT_EQ(parts.control_lines,
            (std::vector<std::string>{"MSGID: 2:250/2 1a2b3c4d", "PID: CrashMail II 1.7", "TZUTC: 0100"}));
  EXPECT_EQ(parts.trailer, (std::vector<std::string>{"SEEN-BY: 250/1 2", "PATH: 250/2"}));
  EXPECT_EQ(parts.body, "Hello\r--- test\r * Origin: here (2:250/2)\r");

  // The same StoredText for the next message: nothing of the first stays.
  cursor->next();
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().to, "Sysop");
  EXPECT_EQ(cursor->header().orig, NetAddress{});
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_TRUE(text.apart.empty());
  EXPECT_EQ(text.bytes, "Plain\r");
  cursor->next();
  EXPECT_FALSE(cursor->valid());
  EXPECT_TRUE(cursor->status().ok());
}

TEST_F(JamEngineTest, AppendKeepsControlLinesAndTheTrailerInSubfieldsAsTossersDo) {
  create();
  engine_.set_area_kind(AreaKind::kEcho);
  MessageValue m;
  m.header.from = "Eva Lindqvist";
  m.header.to = "All";
  m.header.subject = "Greetings";
  m.header.orig = {2, 250, 2, 0};
  m.header.written = {2026, 12, 24, 23, 59, 30};
  m.header.attributes = {Attribute::local};
  m.control_lines = {"MSGID: 2:250/2 1a2b3c4d", "INTL 2:250/1 2:250/2", "PID: Morvalen", "CHRS: CP437 2"};
  m.trailer = {"SEEN-BY: 250/1 2", "PATH: 250/2"};
  m.body = "Hello\r";
  MessageKey key = 0;
  ASSERT_TRUE(engine_.append(m, &key).ok());
  EXPECT_EQ(key, 1);

  const Stored s = stored(base(), 0);
  EXPECT_EQ(s.subfields, (std::vector<Subfield>{{4, "2:250/2 1a2b3c4d"},
                                                {7, "Morvalen"},
                                                {2000, "CHRS: CP437 2"},
                                                {2001, "250/1 2"},
                                                {2002, "250/2"},
                                                {3, "All"},
                                                {2, "Eva Lindqvist"},
                                                {6, "Greetings"},
                                                {0, "2:250/2"}}));
  EXPECT_EQ(s.text, "Hello\r");  // nothing of the control lines in the text
  EXPECT_EQ(get32(s.fixed, 16), reference_name_crc("2:250/2 1a2b3c4d"));
  EXPECT_EQ(get32(s.fixed, 20), 0xFFFFFFFFu);  // no REPLY
  EXPECT_EQ(get32(s.fixed, 36), jam::datetime_to_unix({2026, 12, 24, 23, 59, 30}));
  EXPECT_EQ(get32(s.fixed, 48), 1u);
  EXPECT_EQ(get32(s.fixed, 52), 0x01000001u);  // local, in an echo area
  EXPECT_EQ(s.to_crc, reference_name_crc("All"));

  // And back, split the same way.
  std::unique_ptr<Cursor> cursor = engine_.cursor();
  cursor->seek(key);
  ASSERT_TRUE(cursor->valid());
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  TextParts parts;
  split_text(text.bytes, text.apart, &parts);
  EXPECT_EQ(parts.control_lines,
            (std::vector<std::string>{"MSGID: 2:250/2 1a2b3c4d", "PID: Morvalen", "CHRS: CP437 2"}));
  EXPECT_EQ(parts.trailer, m.trailer);
  EXPECT_EQ(parts.body, m.body);
}

// The index's hash of the recipient chooses which headers are read at all;
// the header's name then decides, as JAM readers search.
TEST_F(JamEngineTest, AddressedToGoesThroughTheIndexHashes) {
  JamFixture fixture;
  fixture.add(plain_message("Alpha One", "1\r"));
  FixtureMessage unhashed = plain_message("Alpha One", "2\r");
  unhashed.to_crc = reference_name_crc("Someone Else");  // the index says another name
  fixture.add(unhashed);
  FixtureMessage collision = plain_message("Beta Two", "3\r");
  collision.to_crc = reference_name_crc("alpha one");  // the index says Alpha One
  fixture.add(collision);
  FixtureMessage received = plain_message("ALPHA ONE", "4\r");
  received.attribute = 0x00000008;
  fixture.add(received);
  fixture.add(plain_message("alpha one", "5\r"));
  fixture.add(plain_message("The Handle", "6\r"));
  open(fixture);

  const auto found = [&](const std::string& name, const std::string& handle) {
    std::vector<MessageKey> keys;
    std::unique_ptr<Cursor> cursor = engine_.addressed_to(name, handle);
    EXPECT_NE(cursor, nullptr);
    for (; cursor->valid() && keys.size() < 10; cursor->next()) keys.push_back(cursor->header().key);
    EXPECT_TRUE(cursor->status().ok());
    return keys;
  };
  EXPECT_EQ(found("Alpha One", ""), (std::vector<MessageKey>{1, 5}));
  EXPECT_EQ(found("ALPHA ONE", "the handle"), (std::vector<MessageKey>{1, 5, 6}));
  EXPECT_EQ(found("Nobody", ""), (std::vector<MessageKey>{}));
}

// A MSGID is looked for through the hash in each header (no text is read
// for a header whose hash is another MSGID's); the facade reads the
// candidates and compares.
TEST_F(JamEngineTest, FindMsgidGoesThroughTheHeadersHashes) {
  JamFixture fixture;
  FixtureMessage first = tossed("2:250/2 aaaa0001", "first\r");
  fixture.add(first);
  // A writer that stores its MSGID in the text and hashes it.
  FixtureMessage in_text = plain_message("Sysop", "\x01MSGID: 2:250/2 bbbb0002\rsecond\r");
  fixture.add(in_text);
  // One that stores the subfield without hashing it.
  FixtureMessage unhashed = tossed("2:250/2 cccc0003", "third\r");
  fixture.add(unhashed);
  // Another message that says, in its text, the first one's MSGID, with
  // the hash of another: it is not the message looked for.
  FixtureMessage other = plain_message("Sysop", "\x01MSGID: 2:250/2 aaaa0001\rfourth\r");
  fixture.add(other);
  // Hashes, written into the fixed parts by hand.
  std::vector<uint8_t>& jhr = fixture.header_bytes();
  const std::vector<uint8_t>& jdx = fixture.index_bytes();
  testing::put32(jhr, get32(jdx, 0 * 8 + 4) + 16, reference_name_crc("2:250/2 aaaa0001"));
  testing::put32(jhr, get32(jdx, 1 * 8 + 4) + 16, reference_name_crc("2:250/2 bbbb0002"));
  testing::put32(jhr, get32(jdx, 3 * 8 + 4) + 16, reference_name_crc("2:250/2 dddd0004"));
  open(fixture);

  const auto candidates = [&](const std::string& msgid) {
    std::vector<MessageKey> keys;
    std::unique_ptr<Cursor> cursor = engine_.find_msgid(msgid);
    EXPECT_NE(cursor, nullptr);
    for (; cursor->valid() && keys.size() < 10; cursor->next()) keys.push_back(cursor->header().key);
    return keys;
  };
  EXPECT_EQ(candidates("2:250/2 aaaa0001"), (std::vector<MessageKey>{1}));
  EXPECT_EQ(candidates("2:250/2 bbbb0002"), (std::vector<MessageKey>{2}));
  EXPECT_EQ(candidates("2:250/2 cccc0003"), (std::vector<MessageKey>{3}));
  EXPECT_EQ(candidates("2:250/2 eeee0005"), (std::vector<MessageKey>{}));
  engine_.close();

  Result<Area> area = Area::open("J" + base(), Access::read_only);
  ASSERT_TRUE(area) << area.error().describe();
  for (const auto& [msgid, text] : {std::pair{"2:250/2 aaaa0001", "first\r"}, {"2:250/2 bbbb0002", "second\r"},
                                    {"2:250/2 cccc0003", "third\r"}}) {
    Result<std::optional<Message>> found = area->find_msgid(msgid);
    ASSERT_TRUE(found) << found.error().describe();
    ASSERT_TRUE(found->has_value()) << msgid;
    EXPECT_EQ((*found)->text, text);
  }
  Result<std::optional<Message>> none = area->find_msgid("2:250/2 eeee0005");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// JAM changes its fixed part in place; the names, subject and addresses
// are subfields, whose length a change would alter. Such a change is
// refused naming the field, with nothing written.
TEST_F(JamEngineTest, AnUpdateChangesTheFixedPartAndRefusesSubfieldsWritingNothing) {
  JamFixture fixture;
  fixture.add(tossed("2:250/2 1", "one\r"));
  fixture.add(plain_message("Sysop", "two\r"));
  open(fixture);
  const std::vector<uint8_t> before = read_bytes(base() + ".jhr");
  struct Case {
    const char* field;
    HeaderChange change;
  };
  std::vector<Case> cases(7);
  cases[0] = {"subject", {}};
  cases[0].change.subject = "Another";
  cases[1] = {"from", {}};
  cases[1].change.from = "Another";
  cases[2] = {"to", {}};
  cases[2].change.to = "Another";
  cases[3] = {"orig", {}};
  cases[3].change.orig = NetAddress{1, 2, 3, 4};
  cases[4] = {"dest", {}};
  cases[4].change.dest = NetAddress{1, 2, 3, 4};
  cases[5] = {"is-receipt", {}};
  cases[5].change.set = {Attribute::is_receipt};
  cases[6] = {"echoed", {}};
  cases[6].change.clear = {Attribute::echoed};
  for (Case& c : cases) {
    c.change.set = c.change.set | Attributes{Attribute::received};  // would change: must not either
    const Status refused = engine_.update(1, c.change);
    EXPECT_EQ(refused.code(), StatusCode::kInvalid) << c.field;
    EXPECT_EQ(refused.path(), c.field);
    EXPECT_EQ(read_bytes(base() + ".jhr"), before) << c.field;
  }
  // The same values are no change at all.
  HeaderChange same;
  same.subject = "Greetings";
  same.set = {Attribute::echoed};
  EXPECT_TRUE(engine_.update(1, same).ok());
  EXPECT_EQ(read_bytes(base() + ".jhr"), before);

  HeaderChange change;
  change.set = {Attribute::received, Attribute::sent};
  change.written = DateTime{2027, 1, 2, 3, 4, 5};
  change.reply_to = 2;
  change.cost = 7;
  ASSERT_TRUE(engine_.update(1, change).ok());
  std::vector<uint8_t> expected = before;
  const uint32_t at = get32(read_bytes(base() + ".jdx"), 4);
  testing::put32(expected, at + 52, 0x01000000u | 0x08u | 0x10u);
  testing::put32(expected, at + 36, jam::datetime_to_unix({2027, 1, 2, 3, 4, 5}));
  testing::put32(expected, at + 24, 2);
  testing::put32(expected, at + 72, 7);
  EXPECT_EQ(read_bytes(base() + ".jhr"), expected);
}

// Where the key's index record now leads to another message's header (a
// damaged index), the message a cursor read is gone: nothing is written.
TEST_F(JamEngineTest, AChangeOfAMessageWhoseRecordLeadsElsewhereIsRefused) {
  JamFixture fixture;
  for (int i = 1; i <= 3; ++i) fixture.add(plain_message("To " + std::to_string(i), "x\r"));
  open(fixture);
  std::unique_ptr<Cursor> cursor = engine_.cursor();
  cursor->seek(2);
  ASSERT_EQ(cursor->header().to, "To 2");
  std::vector<uint8_t> index = read_bytes(base() + ".jdx");
  std::copy_n(index.begin() + 16, 8, index.begin() + 8);  // 2 now leads to 3's header
  testing::write_bytes(base() + ".jdx", index);
  const std::vector<uint8_t> headers = read_bytes(base() + ".jhr");
  HeaderChange change;
  change.set = {Attribute::received};
  EXPECT_EQ(engine_.update(2, change).code(), StatusCode::kNotFound);
  EXPECT_EQ(engine_.remove(2).code(), StatusCode::kNotFound);
  EXPECT_EQ(read_bytes(base() + ".jhr"), headers);
  EXPECT_EQ(read_bytes(base() + ".jdx"), index);
}

// Under one holding of the lock a change finds its message once (the
// notifier marks a mail received, then deletes it): the delete keeps the
// mark. Under the next holding the message is read again, so a bit another
// program set in between stays too.
TEST_F(JamEngineTest, ChangesUnderOneLockBuildOnEachOtherAndTheNextLockReadsAgain) {
  JamFixture fixture;
  fixture.add(plain_message("Sysop", "one\r"));
  fixture.add(plain_message("Sysop", "two\r"));
  open(fixture);
  constexpr uint32_t kReceived = 0x08, kSent = 0x10, kDeleted = 0x80000000u, kOtherBit = 0x00040000u;
  const uint32_t first = get32(read_bytes(base() + ".jdx"), 4);  // the delete empties its index record
  HeaderChange received;
  received.set = {Attribute::received};
  ASSERT_TRUE(engine_.lock().ok());
  ASSERT_TRUE(engine_.update(1, received).ok());
  ASSERT_TRUE(engine_.remove(1).ok());
  ASSERT_TRUE(engine_.unlock().ok());
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), first + 52) & (kReceived | kDeleted), kReceived | kDeleted);

  HeaderChange sent;
  sent.set = {Attribute::sent};
  ASSERT_TRUE(engine_.lock().ok());
  ASSERT_TRUE(engine_.update(2, sent).ok());
  ASSERT_TRUE(engine_.unlock().ok());
  // Another program sets a bit of its own on message 2 meanwhile.
  std::vector<uint8_t> headers = read_bytes(base() + ".jhr");
  const uint32_t at = get32(read_bytes(base() + ".jdx"), 12);
  testing::put32(headers, at + 52, get32(headers, at + 52) | kOtherBit);
  testing::write_bytes(base() + ".jhr", headers);
  ASSERT_TRUE(engine_.lock().ok());
  ASSERT_TRUE(engine_.update(2, received).ok());
  ASSERT_TRUE(engine_.unlock().ok());
  EXPECT_EQ(get32(stored(base(), 1).fixed, 52) & (kReceived | kSent | kOtherBit), kReceived | kSent | kOtherBit);
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

// JAM keeps Unix seconds: a message's seconds go in and come out, through
// the facade and through the interface's time text alike.
TEST(JamSeconds, AreKeptThroughTheFacadeAndTheInterface) {
  testing::TempDir dir;
  const std::string base = dir.file("seconds");
  Result<Area> area = Area::create("J" + base);
  ASSERT_TRUE(area) << area.error().describe();
  Message message;
  message.from = "Eva Lindqvist";
  message.to = "Sysop";
  message.subject = "At seven seconds";
  message.written = {2026, 4, 1, 11, 0, 7};
  message.text = "Hi\r";
  Result<int64_t> key = area->append(message);
  ASSERT_TRUE(key) << key.error().describe();
  EXPECT_EQ(get32(stored(base, 0).fixed, 36), jam::datetime_to_unix({2026, 4, 1, 11, 0, 7}));
  Result<Message> back = area->message(*key);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->written, (DateTime{2026, 4, 1, 11, 0, 7}));
  ASSERT_TRUE(area->close());

  JamBase jam;
  jam.set_base_path(base);
  ASSERT_EQ(jam.open_base(), 0);
  jam.start_new_message();
  jam.set_to("Sysop");
  jam.set_date("04-01-26");
  jam.set_time("11:00:59");
  jam.put_line("second");
  ASSERT_EQ(jam.write_message(), 0);
  EXPECT_EQ(get32(stored(base, 1).fixed, 36), jam::datetime_to_unix({2026, 4, 1, 11, 0, 59}));
  jam.close_base();
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

std::vector<std::string> check_findings(const std::string& base, bool warnings) {
  Findings findings;
  jam::survey_base(base)->check(findings);
  return warnings ? findings.warnings() : findings.problems();
}

bool any_contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Bytes that are no JAM base are not read as one: its numbers and names
// would be whatever the bytes say.
TEST(JamForeignBase, ASignatureThatIsNotJamIsRefusedAndNamedByCheck) {
  testing::TempDir dir;
  const std::string base = dir.file("foreign");
  JamFixture fixture;
  fixture.add(plain_message("Sysop", "Hi\r"));
  std::copy_n("XXXX", 4, fixture.header_bytes().begin());
  fixture.write(base);

  JamEngine engine;
  engine.set_path(base);
  const Status opened = engine.open(OpenMode::kReadOnly);
  EXPECT_EQ(opened.code(), StatusCode::kDamaged);
  EXPECT_EQ(opened.number(), kJamNotJam);
  Result<Area> area = Area::open("J" + base, Access::read_only);
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error().number, kJamNotJam);
  EXPECT_NE(area.error().describe().find("JAM signature"), std::string::npos) << area.error().describe();
  EXPECT_TRUE(any_contains(check_findings(base, false), "JAM signature"));
}

// base_msg_num 0x7FFFFFFF: keys run on past the 32-bit range in 64 bits,
// through walks, appends, changes and the facade; check says so.
TEST(JamHighNumbers, KeysPastThe32BitRangeWalkAndChangeWithoutOverflow) {
  testing::TempDir dir;
  const std::string base = dir.file("high");
  constexpr int64_t kFirst = 0x7FFFFFFF;
  JamFixture fixture(static_cast<uint32_t>(kFirst));
  for (int i = 0; i < 3; ++i) fixture.add(plain_message("To " + std::to_string(i), "Text\r"));
  fixture.write(base);

  JamEngine engine;
  engine.set_path(base);
  ASSERT_TRUE(engine.open(OpenMode::kReadWrite).ok());
  const auto live_keys = [&] {
    std::vector<MessageKey> keys;
    std::unique_ptr<Cursor> cursor = engine.cursor();
    for (cursor->seek(1); cursor->valid(); cursor->next()) {
      if (!cursor->header().deleted) keys.push_back(cursor->header().key);
    }
    return keys;
  };
  EXPECT_EQ(live_keys(), (std::vector<MessageKey>{kFirst, kFirst + 1, kFirst + 2}));
  EXPECT_EQ(engine.highest(), kFirst + 2);
  MessageValue m;
  m.header.to = "New";
  m.body = "New\r";
  MessageKey key = 0;
  ASSERT_TRUE(engine.append(m, &key).ok());
  EXPECT_EQ(key, kFirst + 3);
  EXPECT_EQ(get32(stored(base, 3).fixed, 48), 0x80000002u);  // msg_num
  HeaderChange change;
  change.set = {Attribute::received};
  ASSERT_TRUE(engine.update(kFirst + 2, change).ok());
  ASSERT_TRUE(engine.remove(kFirst + 1).ok());
  EXPECT_EQ(live_keys(), (std::vector<MessageKey>{kFirst, kFirst + 2, kFirst + 3}));
  std::unique_ptr<Cursor> back = engine.cursor();
  back->seek_back(INT64_MAX);
  ASSERT_TRUE(back->valid());
  EXPECT_EQ(back->header().key, kFirst + 3);
  ASSERT_TRUE(engine.close().ok());

  Result<Area> area = Area::open("J" + base, Access::read_only);
  ASSERT_TRUE(area) << area.error().describe();
  std::vector<int64_t> keys;
  for (const Message& message : area->messages()) keys.push_back(message.stored_number);
  EXPECT_EQ(keys, (std::vector<int64_t>{kFirst, kFirst + 2, kFirst + 3}));
  Result<Message> received = area->message(kFirst + 2);
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->attributes.has(Attribute::received));
  EXPECT_EQ(*area->highest(), kFirst + 3);

  EXPECT_TRUE(check_findings(base, false).empty()) << check_findings(base, false).front();
  EXPECT_TRUE(any_contains(check_findings(base, true), "32-bit range"));
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

// `info` counts as control lines in header subfields exactly the lines the
// reader gives from them: one list of kinds for both.
TEST(JamControlSubfields, InfoCountsTheLinesTheReaderGives) {
  testing::TempDir dir;
  const std::string base = dir.file("kinds");
  JamFixture fixture;
  FixtureMessage m = tossed("2:250/2 1", "Body\r");  // MSGID, PID, a kludge, SEEN-BY, PATH
  m.subfields.push_back({2003, "DIR"});
  m.subfields.push_back({2004, "0100"});
  m.subfields.push_back({8, "2:250/2 @20270104"});
  m.subfields.push_back({5, "2:250/1 2"});
  fixture.add(m);
  fixture.write(base);

  JamEngine engine;
  engine.set_path(base);
  ASSERT_TRUE(engine.open(OpenMode::kReadOnly).ok());
  std::unique_ptr<Cursor> cursor = engine.cursor();
  cursor->seek(1);
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_EQ(text.apart.size(), 9u);
  std::string counted;
  for (const auto& [label, value] : jam::survey_base(base)->describe()) {
    if (label == "control lines in header subfields") counted = value;
  }
  EXPECT_EQ(counted, std::to_string(text.apart.size()));
}

}  // namespace
}  // namespace morvalen
