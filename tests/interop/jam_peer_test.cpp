// JamBase next to crashmail: we read the JAM bases the peer tossed into, the
// peer exports the JAM netmail we stored, and the base lock at byte 0 of the
// header file excludes the peer while we hold it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/area.h"
#include "tests/interop/peer_mail.h"

namespace morvalen::testing {
namespace {

using JamPeerTest = PeerTest;

TEST_F(JamPeerTest, ReadsWhatThePeerTossed) {
  CrashmailTree tree("JAM", "JAM");
  Packet packet = mixed_packet();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  std::vector<StoredMessage> netmail = read_area("J" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), kMixedNetmails) << tree.last_output();
  const NetAddress expected_orig[] = {kLink, kLinkPoint, kLink};
  const NetAddress expected_dest[] = {kOwn, kOwnPoint, kOwn};
  for (size_t i = 0; i < netmail.size(); ++i) {
    EXPECT_EQ(netmail[i].number, static_cast<int32_t>(i + 1));
    // crashmail keeps no audit request in JAM (its CONFIRMREQ bit stays 0).
    expect_tossed_header(netmail[i], packet.messages[i], expected_orig[i], expected_dest[i],
                         kFtsAuditRequest);
    // JAM keeps the control lines in the header; the text is the rest, all
    // of it (the long one passes 64 KB in ".JDT").
    EXPECT_EQ(netmail[i].lines, kept_text(packet.messages[i])) << "message " << i + 1;
  }

  std::vector<StoredMessage> echo = read_area("J" + tree.echo_path());
  ASSERT_EQ(echo.size(), 1u);
  const PacketMessage& sent = packet.messages[kMixedEcho];
  EXPECT_EQ(echo[0].from, sent.from);
  EXPECT_EQ(echo[0].to, sent.to);
  EXPECT_EQ(echo[0].subject, sent.subject);
  EXPECT_EQ(echo[0].orig, kLink);  // crashmail takes it from the origin line
  EXPECT_EQ(echo[0].dest, (NetAddress{}));
  EXPECT_EQ(echo[0].attribute, kMarkedByToss);
  EXPECT_EQ(echo[0].lines, kept_text(sent));
}

TEST_F(JamPeerTest, ReadsWhatCrashwriteWrote) {
  CrashmailTree tree("JAM", "JAM");
  write_text(tree.path("text.txt"), "First line \xE5\xE4\xF6\nSecond line\n\nLast line\n");
  ASSERT_EQ(run_program({find_program("crashwrite"), "DIR", tree.path("inbound"), "FROMNAME",
                         "Writer Name", "FROMADDR", "2:250/2", "TONAME", "Reader Name", "TOADDR",
                         "2:250/1", "SUBJECT", "Written by crashwrite", "TEXT",
                         tree.path("text.txt")},
                        tree.root(), tree.path("crashwrite.out"), 30000),
            0);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  std::vector<StoredMessage> netmail = read_area("J" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_EQ(netmail[0].from, "Writer Name");
  EXPECT_EQ(netmail[0].to, "Reader Name");
  EXPECT_EQ(netmail[0].subject, "Written by crashwrite");
  EXPECT_EQ(netmail[0].orig, kLink);
  EXPECT_EQ(netmail[0].dest, kOwn);
  EXPECT_EQ(netmail[0].lines,
            (std::vector<std::string>{"First line \xE5\xE4\xF6", "Second line", "", "Last line"}));
}

// One message per base: the header of a second one would lie at an offset
// that the peer misreads (peer_mail.h).
TEST_F(JamPeerTest, PeerExportsOurNetmail) {
  for (const LocalMail& mail : local_mails()) {
    SCOPED_TRACE(mail.to);
    CrashmailTree tree("JAM", "JAM");
    std::string area_id = "J" + tree.netmail_path();
    store_local_mails(area_id, {mail});
    ASSERT_EQ(tree.scan(), 0) << tree.last_output();
    expect_exported(tree.outbound_packets(), {mail});
    expect_marked_sent(area_id, {mail});
  }
}

TEST_F(JamPeerTest, TossWaitsForOurBaseLock) {
  CrashmailTree tree("JAM", "JAM");
  std::string area_id = "J" + tree.netmail_path();
  AreaHandle base;
  ASSERT_TRUE(make_area_base(area_id, base));
  ASSERT_EQ(base->create_base(0, 0), 0);
  ASSERT_EQ(base->open_base(), 0);
  ASSERT_TRUE(base->lock_base());

  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  packet.messages.push_back(netmail(kLink, kOwn, "Peer One", "Sysop", "First by the peer", 0,
                                    "Tossed while the base was locked\r"));
  packet.messages.push_back(netmail(kLink, kOwn, "Peer Two", "Sysop", "Second by the peer", 0,
                                    "Tossed while the base was locked too\r"));
  tree.put_inbound(packet);
  ChildRun toss = tree.start_toss();

  // Ours goes in under the lock (write_message nests inside it).
  base->set_mail_type(kMailNet);
  base->start_new_message();
  base->set_orig_address(kOwn);
  base->set_dest_address(kOwn);
  base->set_from("Our Writer");
  base->set_to("Sysop");
  base->set_subject("Written under the lock");
  base->put_line("Ours");
  ASSERT_EQ(base->write_message(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(toss.running()) << "crashmail did not wait for the lock";
  EXPECT_EQ(read_bytes(tree.netmail_path() + ".jdx").size(), 8u);

  ASSERT_TRUE(base->unlock_base());
  EXPECT_EQ(toss.wait(60000), 0) << tree.last_output();
  EXPECT_TRUE(close_area(base));

  std::vector<StoredMessage> stored = read_area(area_id);
  ASSERT_EQ(stored.size(), 3u) << tree.last_output();
  std::set<int32_t> numbers;
  std::set<std::string> writers;
  for (const StoredMessage& message : stored) {
    numbers.insert(message.number);
    writers.insert(message.from);
  }
  EXPECT_EQ(numbers, (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(writers, (std::set<std::string>{"Our Writer", "Peer One", "Peer Two"}));
  EXPECT_EQ(stored[0].from, "Our Writer");
}

}  // namespace
}  // namespace morvalen::testing
