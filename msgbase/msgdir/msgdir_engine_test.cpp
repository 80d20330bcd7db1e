// SPDX-License-Identifier: MIT
// The *.MSG engine on files made by hand as other programs write them: the
// header and the zones and points of the text in one read, the text as a
// view that ends at its NUL, and updates that write only the fields they
// change or refuse what the header cannot hold.
#include "msgbase/msgdir/msgdir_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/msgdir/msgdir_errors.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

class MsgDirEngineTest : public ::testing::Test {
 protected:
  MsgDirEngineTest() {
    engine_.set_path(dir_.path());
    EXPECT_TRUE(engine_.open(OpenMode::kReadWrite).ok());
  }
  // A netmail as a tosser stores it: its name in upper case, CR LF line
  // ends, the zones and points in control lines, and bytes after the NUL.
  std::vector<uint8_t> tossed(const std::string& name) {
    HandMadeMessage m;
    m.from = "Anna Sender";
    m.to = "Bert Recipient";
    m.subject = "Hello";
    m.date_time = "24 Dec 26  21:03:00";
    m.orig_net = 250;
    m.orig_node = 5;
    m.dest_net = 251;
    m.dest_node = 7;
    m.cost = 3;
    m.reply_to = 9;
    m.attribute = 0x0101 | 0x0200;  // private, local and a bit no one names
    m.text = "\x01INTL 3:251/7 2:250/5\r\n\x01" "FMPT 1\r\n\x01TOPT 2\r\n\x01MSGID: 2:250/5.1 1\r\nBody\r";
    m.terminate = true;
    std::vector<uint8_t> bytes = message_bytes(m);
    for (char c : std::string("junk after the NUL")) bytes.push_back(static_cast<uint8_t>(c));
    write_bytes(dir_.file(name), bytes);
    return bytes;
  }
  uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
  }

  TempDir dir_;
  MsgDirEngine engine_;
};

TEST_F(MsgDirEngineTest, AFileIsReadAsItsHeaderAndText) {
  tossed("12.MSG");
  std::unique_ptr<Cursor> cursor = engine_.cursor();
  cursor->seek(1);
  ASSERT_TRUE(cursor->valid());
  const Header& h = cursor->header();
  EXPECT_EQ(h.key, 12);
  EXPECT_EQ(h.shown, 12);
  EXPECT_EQ(h.from, "Anna Sender");
  EXPECT_EQ(h.to, "Bert Recipient");
  EXPECT_EQ(h.subject, "Hello");
  EXPECT_EQ(h.orig, (NetAddress{2, 250, 5, 1}));
  EXPECT_EQ(h.dest, (NetAddress{3, 251, 7, 2}));
  EXPECT_EQ(h.written, (DateTime{2026, 12, 24, 21, 3, 0}));
  EXPECT_EQ(h.cost, 3);
  EXPECT_EQ(h.reply_to, 9);
  EXPECT_EQ(h.attributes, (Attributes{Attribute::private_, Attribute::local, Attribute::echoed}));
  EXPECT_FALSE(h.deleted);
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  EXPECT_TRUE(text.apart.empty());  // everything is in the text
  EXPECT_FALSE(text.incomplete);
  EXPECT_EQ(text.bytes, "\x01INTL 3:251/7 2:250/5\r\n\x01" "FMPT 1\r\n\x01TOPT 2\r\n\x01MSGID: 2:250/5.1 1\r\nBody\r");
  cursor->next();
  EXPECT_FALSE(cursor->valid());
  EXPECT_TRUE(cursor->status().ok());
}

// Each field the header holds changes in place and alone: every other byte
// of the file, the foreign attribute bit and the text included, stays.
TEST_F(MsgDirEngineTest, AnUpdateWritesOnlyTheFieldsItChanges) {
  const std::vector<uint8_t> before = tossed("4.msg");
  struct Case {
    const char* what;
    HeaderChange change;
    size_t from, to;  // the bytes that may change
  };
  std::vector<Case> cases(6);
  cases[0] = {"received", {}, 186, 188};
  cases[0].change.set = {Attribute::received};
  cases[1] = {"subject", {}, 72, 144};
  cases[1].change.subject = "Changed";
  cases[2] = {"reply link", {}, 184, 186};
  cases[2].change.reply_to = 77;
  cases[3] = {"net and node", {}, 166, 176};
  cases[3].change.dest = NetAddress{3, 900, 1, 2};
  cases[4] = {"date", {}, 144, 180};
  cases[4].change.written = DateTime{2027, 1, 2, 3, 4, 0};
  cases[5] = {"cost", {}, 170, 172};
  cases[5].change.cost = 99;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir_.file("4.msg"), before);
    const Status status = engine_.update(4, c.change);
    ASSERT_TRUE(status.ok()) << status.to_string();
    const std::vector<uint8_t> after = read_bytes(dir_.file("4.msg"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (i < c.from || i >= c.to) {
        EXPECT_EQ(after[i], before[i]) << "byte " << i;
      }
    }
    std::unique_ptr<Cursor> cursor = engine_.cursor();
    cursor->seek(4);
    ASSERT_TRUE(cursor->valid());
    Header expected = cursor->header();
    c.change.apply_to(&expected);
    EXPECT_EQ(cursor->header(), expected);
  }
  write_bytes(dir_.file("4.msg"), before);
  HeaderChange received;
  received.set = {Attribute::received};
  ASSERT_TRUE(engine_.update(4, received).ok());
  EXPECT_EQ(u16_at(read_bytes(dir_.file("4.msg")), 186), 0x0101 | 0x0200 | 0x0004);
}

// What the header cannot hold is refused, naming the field, and nothing
// is written: a zone or point (they are control lines of the text), a
// link above 65535, and clearing echoed (every message counts as echoed).
TEST_F(MsgDirEngineTest, AnUpdateTheHeaderCannotHoldIsRefused) {
  const std::vector<uint8_t> before = tossed("4.msg");
  struct Case {
    const char* field;
    HeaderChange change;
  };
  std::vector<Case> cases(5);
  cases[0].field = "orig";
  cases[0].change.orig = NetAddress{1, 250, 5, 1};
  cases[1].field = "dest";
  cases[1].change.dest = NetAddress{3, 251, 7, 0};
  cases[2].field = "reply_to";
  cases[2].change.reply_to = 70000;
  cases[3].field = "next_reply";
  cases[3].change.next_reply = -1;
  cases[4].field = "echoed";
  cases[4].change.clear = {Attribute::echoed};
  for (Case& c : cases) {
    c.change.set = {Attribute::received};  // refused with the rest
    const Status status = engine_.update(4, c.change);
    EXPECT_EQ(status.code(), StatusCode::kInvalid) << c.field;
    EXPECT_EQ(status.path(), c.field);
    EXPECT_EQ(status.number(), kMsgDirCannotChange);
    EXPECT_EQ(read_bytes(dir_.file("4.msg")), before) << c.field;
  }
}

// A read-only engine refuses every change and the lock, and makes no file
// (not even the lock file).
TEST_F(MsgDirEngineTest, AReadOnlyEngineMakesNoLockFile) {
  tossed("4.msg");
  MsgDirEngine reader;
  reader.set_path(dir_.path());
  ASSERT_TRUE(reader.open(OpenMode::kReadOnly).ok());
  EXPECT_EQ(reader.lock().code(), StatusCode::kReadOnly);
  HeaderChange received;
  received.set = {Attribute::received};
  EXPECT_EQ(reader.update(4, received).code(), StatusCode::kReadOnly);
  EXPECT_EQ(reader.remove(4).code(), StatusCode::kReadOnly);
  EXPECT_FALSE(std::filesystem::exists(dir_.file(msgdir::kLockFileName)));
}

// A file under a number that is shorter than the 190-byte header is no
// message (a damaged base, or a file another program is writing at this
// moment): a walk passes over it both ways and shows nothing of it, an
// update of it is refused as damage, and mbtool check names it.
TEST_F(MsgDirEngineTest, AFileShorterThanAHeaderIsNoMessage) {
  tossed("1.msg");
  write_bytes(dir_.file("2.msg"), std::vector<uint8_t>{'S', 'h', 'o', 'r', 't'});
  write_bytes(dir_.file("3.msg"), {});
  write_bytes(dir_.file("4.msg"), std::vector<uint8_t>(189, 'x'));
  tossed("5.msg");
  std::unique_ptr<Cursor> cursor = engine_.cursor();
  std::vector<MessageKey> forward, backward;
  for (cursor->seek(1); cursor->valid(); cursor->next()) {
    forward.push_back(cursor->header().key);
    EXPECT_EQ(cursor->header().from, "Anna Sender");
  }
  EXPECT_TRUE(cursor->status().ok());
  for (cursor->seek_back(5); cursor->valid(); cursor->prev()) backward.push_back(cursor->header().key);
  EXPECT_EQ(forward, (std::vector<MessageKey>{1, 5}));
  EXPECT_EQ(backward, (std::vector<MessageKey>{5, 1}));
  cursor->seek(2);
  ASSERT_TRUE(cursor->valid());
  EXPECT_EQ(cursor->header().key, 5);

  HeaderChange received;
  received.set = {Attribute::received};
  const Status refused = engine_.update(2, received);
  EXPECT_EQ(refused.code(), StatusCode::kDamaged) << refused.to_string();
  EXPECT_EQ(refused.number(), kMsgDirNotAMessage);
  EXPECT_EQ(read_bytes(dir_.file("2.msg")), (std::vector<uint8_t>{'S', 'h', 'o', 'r', 't'}));

  Findings findings;
  msgdir::survey_base(dir_.path())->check(findings);
  ASSERT_EQ(findings.problems().size(), 3u);
  for (const std::string& problem : findings.problems()) {
    EXPECT_NE(problem.find("shorter than the 190-byte header"), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace morvalen
