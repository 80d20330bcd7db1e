// SPDX-License-Identifier: MIT
// JamBase next to crashmail: we read the JAM bases the peer tossed into, the
// peer exports the JAM netmail we stored, and the base lock at byte 0 of the
// header file excludes the peer while we hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/core/codec.h"
#include "msgbase/areas/format_catalog.h"
#include "tests/interop/peer_mail.h"

namespace morvalen::testing {
namespace {

using JamPeerTest = PeerTest;

// The JAM hash of a name: the reflected CRC-32 (0xEDB88320) of the name with
// A to Z lower-cased, initial 0xFFFFFFFF, not inverted.
uint32_t jam_name_crc(const std::string& name) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320 : 0);
  }
  return crc;
}

// One message of a JAM base as the files hold it, decoded here from the
// JAM record layout (not through the library).
struct RawJamMessage {
  uint32_t to_crc = 0;
  std::vector<uint8_t> fixed;  // the 76-byte fixed header
  std::vector<std::pair<uint16_t, std::string>> subfields;
  std::string text;

  uint32_t field(size_t offset) const { return decode_fixed32(&fixed[offset]); }
};

std::vector<RawJamMessage> raw_jam_messages(const std::string& base_path) {
  std::vector<uint8_t> jhr = read_bytes(base_path + ".jhr");
  std::vector<uint8_t> jdx = read_bytes(base_path + ".jdx");
  std::vector<uint8_t> jdt = read_bytes(base_path + ".jdt");
  std::vector<RawJamMessage> messages;
  for (size_t at = 0; at + 8 <= jdx.size(); at += 8) {
    RawJamMessage message;
    message.to_crc = decode_fixed32(&jdx[at]);
    uint32_t header = decode_fixed32(&jdx[at + 4]);
    EXPECT_LE(header + 76, jhr.size());
    if (header + 76 > jhr.size()) break;
    message.fixed.assign(jhr.begin() + header, jhr.begin() + header + 76);
    size_t p = header + 76;
    size_t end = p + message.field(8);
    while (p + 8 <= end && end <= jhr.size()) {
      uint32_t length = decode_fixed32(&jhr[p + 4]);
      message.subfields.emplace_back(decode_fixed16(&jhr[p]),
                                     std::string(jhr.begin() + p + 8, jhr.begin() + p + 8 + length));
      p += 8 + length;
    }
    std::sort(message.subfields.begin(), message.subfields.end());
    uint32_t offset = message.field(60);
    message.text.assign(jdt.begin() + offset, jdt.begin() + offset + message.field(64));
    messages.push_back(std::move(message));
  }
  return messages;
}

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
    EXPECT_FALSE(netmail[i].incomplete) << "message " << i + 1;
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

// The same netmail, once tossed by crashmail and once stored by us, gives
// the same records, field by field: all but the CRCs (crashmail's are wrong
// on 64-bit hosts, ours are JAM's), the moment of storing and the number.
TEST_F(JamPeerTest, OurRecordsMatchThePeersFieldByField) {
  CrashmailTree tree("JAM", "JAM");
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  packet.messages.push_back(netmail(kLink, kOwn, "Alice", "Bob Receiver", "Subj", kFtsPrivate,
                                    "\x01MSGID: 2:250/2 12345678\r\x01PID: Writer 1\r"
                                    "\x01X-OTHER: other kludge\rHello\rWorld\r"));
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  AreaHandle base;
  ASSERT_TRUE(open_area("J" + tree.netmail_path(), base));
  base->set_mail_type(kMailNet);
  base->start_new_message();
  base->set_orig_address(kLink);
  base->set_dest_address(kOwn);
  base->set_from("Alice");
  base->set_to("Bob Receiver");
  base->set_subject("Subj");
  base->set_date("12-22-26");
  base->set_time("15:00");
  base->set_private(true);
  base->set_sent(true);  // as the toss marks it
  base->put_kludge("\x01MSGID: 2:250/2 12345678");
  base->put_kludge("\x01PID: Writer 1");
  base->put_kludge("\x01X-OTHER: other kludge");
  base->put_line("Hello");
  base->put_line("World");
  ASSERT_EQ(base->write_message(), 0);
  EXPECT_TRUE(close_area(base));

  std::vector<RawJamMessage> messages = raw_jam_messages(tree.netmail_path());
  ASSERT_EQ(messages.size(), 2u);
  const RawJamMessage& peer = messages[0];
  const RawJamMessage& ours = messages[1];
  struct Field {
    const char* name;
    size_t offset;
  };
  for (Field field : {Field{"signature", 0}, Field{"revision, reserved", 4},
                      Field{"subfield_len", 8}, Field{"times_read", 12}, Field{"reply_crc", 20},
                      Field{"reply_to", 24}, Field{"reply_first", 28}, Field{"reply_next", 32},
                      Field{"date_written", 36}, Field{"date_received", 40},
                      Field{"attribute", 52}, Field{"attribute2", 56}, Field{"txt_len", 64},
                      Field{"password_crc", 68}, Field{"cost", 72}}) {
    EXPECT_EQ(ours.field(field.offset), peer.field(field.offset)) << field.name;
  }
  EXPECT_EQ(peer.field(48), 1u);  // msg_num
  EXPECT_EQ(ours.field(48), 2u);
  EXPECT_EQ(ours.field(60), peer.field(60) + peer.field(64));  // our text follows
  EXPECT_EQ(ours.subfields, peer.subfields);
  EXPECT_EQ(ours.text, peer.text);
  EXPECT_EQ(ours.text, "Hello\rWorld\r");
  EXPECT_EQ(jam_name_crc("aBc"), 0xCADBBE3Du);
  EXPECT_EQ(ours.to_crc, jam_name_crc("bob receiver"));
  EXPECT_EQ(ours.field(16), jam_name_crc("2:250/2 12345678"));  // msgid_crc
}

// The notifier's update on the peer's base: marking a message received
// changes the received bit of its header and nothing else.
TEST_F(JamPeerTest, MarkingPeerMailReceivedChangesOnlyThatBit) {
  CrashmailTree tree("JAM", "JAM");
  tree.put_inbound(mixed_packet());
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  const std::string path = tree.netmail_path();
  std::vector<uint8_t> jhr = read_bytes(path + ".jhr");
  std::vector<uint8_t> jdx = read_bytes(path + ".jdx");
  std::vector<uint8_t> jdt = read_bytes(path + ".jdt");

  AreaHandle base;
  ASSERT_TRUE(open_area("J" + path, base));
  base->seek_first(2);
  base->read_header();
  base->set_received(true);
  base->rewrite_header();
  EXPECT_TRUE(close_area(base));

  const size_t attribute = decode_fixed32(&jdx[8 + 4]) + 52;  // message 2's header
  jhr[attribute] |= 0x08;                                      // JAM's received bit
  EXPECT_EQ(read_bytes(path + ".jhr"), jhr);
  EXPECT_EQ(read_bytes(path + ".jdx"), jdx);
  EXPECT_EQ(read_bytes(path + ".jdt"), jdt);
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

// A file request keeps its subject (the files it asks for) where the peer
// exports it from: the SUBJECT subfield.
TEST_F(JamPeerTest, PeerExportsTheSubjectOfAFileRequest) {
  CrashmailTree tree("JAM", "JAM");
  const std::string area_id = "J" + tree.netmail_path();
  {
    AreaHandle base;
    ASSERT_TRUE(make_area_base(area_id, base));
    ASSERT_EQ(base->create_base(0, 0), 0);
    ASSERT_EQ(base->open_base(), 0);
    base->set_mail_type(kMailNet);
    base->start_new_message();
    base->set_orig_address(kOwn);
    base->set_dest_address(kLink);
    base->set_from("Our Sysop");
    base->set_to("Sysop");
    base->set_subject("NODELIST.ZIP FILES");
    base->set_local(true);
    base->set_file_request(true);
    base->put_line("Please send these.");
    ASSERT_EQ(base->write_message(), 0);
    EXPECT_TRUE(close_area(base));
  }
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  const std::vector<Packet> packets = tree.outbound_packets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].messages.size(), 1u);
  EXPECT_EQ(packets[0].messages[0].subject, "NODELIST.ZIP FILES");
}

// A packed base is an ordinary JAM base to the peer: with the first of two
// mails deleted and the base packed, crashmail exports the one left and
// marks it sent, and tosses new mail after it.
TEST_F(JamPeerTest, PeerExportsFromAndTossesIntoAPackedBase) {
  std::vector<LocalMail> mails = local_mails();
  ASSERT_GE(mails.size(), 2u);
  CrashmailTree tree("JAM", "JAM");
  std::string area_id = "J" + tree.netmail_path();
  store_local_mails(area_id, {mails[0], mails[1]});
  {
    AreaHandle base;
    ASSERT_TRUE(open_area(area_id, base));
    base->seek_first(1);
    ASSERT_TRUE(base->seek_found());
    base->read_header();
    base->delete_message();
    close_area(base);
  }
  PackReport report;
  ASSERT_TRUE(format_for_letter('J')->pack_base(area_path_of(area_id), {}, &report))
      << report.failure;
  ASSERT_FALSE(report.nothing_to_do);
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  expect_exported(tree.outbound_packets(), {mails[1]});
  auto live = [&area_id] {
    std::vector<StoredMessage> found;
    for (StoredMessage& message : read_area(area_id)) {
      if (!message.deleted) found.push_back(message);
    }
    return found;
  };
  std::vector<StoredMessage> left = live();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].to, mails[1].to);
  EXPECT_NE(left[0].attribute & kFtsSent, 0);

  tree.put_inbound(mixed_packet());
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  std::vector<StoredMessage> netmail = live();
  ASSERT_EQ(netmail.size(), 1 + kMixedNetmails);
  EXPECT_EQ(netmail[0].to, mails[1].to);
  EXPECT_EQ(netmail[1].lines, kept_text(mixed_packet().messages[0]));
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
