// The peer reads what we wrote: local netmail stored by the library in a JAM
// base and a *.MSG directory is exported by crashmail SCAN into a packet for
// its link. The packet must carry our names, subject, addresses, control
// lines and text, and the library must then see the SENT attribute that
// crashmail set on our messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/area.h"
#include "tests/interop/base_reading.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/interop/fido_packet.h"

namespace morvalen::testing {
namespace {

const NetAddress kOwn{2, 250, 1, 0};
const NetAddress kLink{2, 250, 2, 0};

struct LocalMail {
  NetAddress dest;
  std::string from, to, subject;
  bool crash;
  std::string msgid;
  std::vector<std::string> lines;
};

// Addressed to nodes behind the link, so crashmail routes them out. The
// header subfields stay below 128 bytes: crashmail on 64-bit hosts fails to
// read any JAM message with more ("Failed to read message"), even its own.
std::vector<LocalMail> local_mails() {
  return {
      {{2, 250, 7, 0}, "Our Sysop", "Remote Reader", "Gr\xFC\xDF" "e \xE9", false, "2:250/1 0badcafe",
       {"First line \xE4\xF6\xFC", "", "Third line, after an empty one"}},
      {{2, 250, 7, 3}, "Our Sysop", "Point Reader", "Crash mail", true, "2:250/1 0badcaff",
       {"To a point behind the link"}},
  };
}

void store_local_mails(const std::string& area_id) {
  AreaHandle base;
  ASSERT_TRUE(make_area_base(area_id, base));
  ASSERT_EQ(base->create_base(0, 0), 0);
  ASSERT_EQ(base->open_base(), 0);
  base->set_mail_type(kMailNet);
  for (const LocalMail& mail : local_mails()) {
    base->start_new_message();
    base->set_orig_address(kOwn);
    base->set_dest_address(mail.dest);
    base->set_from(mail.from);
    base->set_to(mail.to);
    base->set_subject(mail.subject);
    base->set_date("12-22-26");
    base->set_time("14:30");
    base->set_local(true);
    base->set_private(true);
    base->set_crash(mail.crash);
    base->put_kludge("\x01MSGID: " + mail.msgid);
    for (const std::string& line : mail.lines) base->put_line(line);
    ASSERT_EQ(base->write_message(), 0);
  }
  EXPECT_TRUE(close_area(base));
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

void expect_exported(const std::vector<Packet>& packets) {
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].orig, kOwn);
  EXPECT_EQ(packets[0].dest, kLink);
  std::vector<LocalMail> mails = local_mails();
  ASSERT_EQ(packets[0].messages.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE("message to " + mails[i].to);
    const PacketMessage& exported = packets[0].messages[i];
    EXPECT_EQ(exported.from, mails[i].from);
    EXPECT_EQ(exported.to, mails[i].to);
    EXPECT_EQ(exported.subject, mails[i].subject);
    EXPECT_EQ(exported.orig.net, kOwn.net);
    EXPECT_EQ(exported.orig.node, kOwn.node);
    EXPECT_EQ(exported.dest.net, mails[i].dest.net);
    EXPECT_EQ(exported.dest.node, mails[i].dest.node);
    EXPECT_EQ(exported.date_time, "22 Dec 26  14:30:00");
    // In transit the local bit is gone; private and crash travel.
    EXPECT_EQ(exported.attribute, kFtsPrivate | (mails[i].crash ? kFtsCrash : 0));
    std::vector<std::string> lines = split_lines(exported.text);
    EXPECT_EQ(text_lines(lines), mails[i].lines);
    std::vector<std::string> controls = control_lines(lines);
    EXPECT_TRUE(contains(controls, "MSGID: " + mails[i].msgid));
    NetAddress zone_only = mails[i].dest;
    zone_only.point = 0;
    EXPECT_TRUE(contains(controls, "INTL " + address_to_text(zone_only) + " 2:250/1"));
    if (mails[i].dest.point != 0) {
      EXPECT_TRUE(contains(controls, "TOPT " + std::to_string(mails[i].dest.point)));
    }
  }
}

void expect_marked_sent(const std::string& area_id) {
  std::vector<StoredMessage> stored = read_area(area_id);
  std::vector<LocalMail> mails = local_mails();
  ASSERT_EQ(stored.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) {
    EXPECT_EQ(stored[i].attribute,
              kFtsLocal | kFtsPrivate | kFtsSent | (mails[i].crash ? kFtsCrash : 0));
    EXPECT_EQ(stored[i].to, mails[i].to);
    EXPECT_EQ(stored[i].dest, mails[i].dest);
    EXPECT_EQ(text_lines(stored[i].lines), mails[i].lines);
  }
}

class PeerReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_program("crashmail").empty()) GTEST_SKIP() << kCrashmailMissing;
  }
};

TEST_F(PeerReadsTest, ExportsOurJamNetmail) {
  CrashmailTree tree("JAM", "JAM");
  std::string area_id = "J" + tree.netmail_path();
  store_local_mails(area_id);
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  expect_exported(tree.outbound_packets());
  expect_marked_sent(area_id);
}

TEST_F(PeerReadsTest, ExportsOurMsgDirectoryNetmail) {
  CrashmailTree tree("MSG", "MSG");
  std::string area_id = "F" + tree.netmail_path();
  store_local_mails(area_id);
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  expect_exported(tree.outbound_packets());
  expect_marked_sent(area_id);
}

}  // namespace
}  // namespace morvalen::testing
