// SPDX-License-Identifier: MIT
// MsgDirBase next to crashmail: we read the *.MSG files the peer tossed, and
// the peer exports the *.MSG netmail we stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/interop/peer_mail.h"

namespace morvalen::testing {
namespace {

using MsgDirPeerTest = PeerTest;

TEST_F(MsgDirPeerTest, ReadsWhatThePeerTossed) {
  CrashmailTree tree("MSG", "MSG");
  Packet packet = mixed_packet();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  std::vector<StoredMessage> netmail = read_area("F" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), kMixedNetmails) << tree.last_output();
  const NetAddress expected_orig[] = {kLink, kLinkPoint, kLink};
  const NetAddress expected_dest[] = {kOwn, kOwnPoint, kOwn};
  for (size_t i = 0; i < netmail.size(); ++i) {
    expect_tossed_header(netmail[i], packet.messages[i], expected_orig[i], expected_dest[i]);
    std::vector<std::string> kept = kept_text(packet.messages[i]);
    std::vector<std::string> read = text_lines(netmail[i].lines);
    // The long text (more than 64 KB) too comes back whole.
    if (i == kMixedLongText) {
      EXPECT_GT(kept.size(), 800u);
    }
    EXPECT_EQ(read, kept) << "message " << i + 1;
    EXPECT_FALSE(netmail[i].incomplete) << "message " << i + 1;
    // *.MSG keeps the control lines in the text.
    std::vector<std::string> controls = control_lines(netmail[i].lines);
    for (const std::string& line : control_lines(split_lines(packet.messages[i].text))) {
      EXPECT_TRUE(contains(controls, line)) << "message " << i + 1 << " lost " << line;
    }
  }

  std::vector<StoredMessage> echo = read_area("F" + tree.echo_path());
  ASSERT_EQ(echo.size(), 1u);
  const PacketMessage& sent = packet.messages[kMixedEcho];
  EXPECT_EQ(echo[0].from, sent.from);
  EXPECT_EQ(echo[0].to, sent.to);
  EXPECT_EQ(echo[0].subject, sent.subject);
  EXPECT_EQ(echo[0].attribute, kMarkedByToss);
  EXPECT_EQ(text_lines(echo[0].lines), kept_text(sent));
  EXPECT_TRUE(contains(control_lines(echo[0].lines), "MSGID: 2:250/2 cafe0001"));
}

// The notifier's update on the peer's files: marking a message received
// changes the received bit and nothing else, also in a file longer than
// the image our reader holds.
TEST_F(MsgDirPeerTest, MarkingPeerMailReceivedChangesOnlyThatBit) {
  CrashmailTree tree("MSG", "MSG");
  tree.put_inbound(mixed_packet());
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  std::vector<std::vector<uint8_t>> before;
  for (int number = 2; number <= 4; ++number) {
    before.push_back(read_bytes(tree.netmail_path() + "/" + std::to_string(number) + ".msg"));
  }
  ASSERT_GT(before[kMixedLongText].size(), 65536u);

  AreaHandle base;
  ASSERT_TRUE(open_area("F" + tree.netmail_path(), base));
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    base->set_received(true);
    base->rewrite_header();
  }
  EXPECT_TRUE(close_area(base));
  for (int number = 2; number <= 4; ++number) {
    std::vector<uint8_t> expected = before[number - 2];
    expected[186] |= kFtsReceived;
    EXPECT_EQ(read_bytes(tree.netmail_path() + "/" + std::to_string(number) + ".msg"), expected)
        << number << ".msg";
  }
}

TEST_F(MsgDirPeerTest, ReadsWhatCrashwriteWrote) {
  CrashmailTree tree("MSG", "MSG");
  write_text(tree.path("text.txt"), "First line \xE5\xE4\xF6\nSecond line\n\nLast line\n");
  ASSERT_EQ(run_program({find_program("crashwrite"), "DIR", tree.path("inbound"), "FROMNAME",
                         "Writer Name", "FROMADDR", "2:250/2", "TONAME", "Reader Name", "TOADDR",
                         "2:250/1", "SUBJECT", "Written by crashwrite", "TEXT",
                         tree.path("text.txt")},
                        tree.root(), tree.path("crashwrite.out"), 30000),
            0);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  std::vector<StoredMessage> netmail = read_area("F" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_EQ(netmail[0].from, "Writer Name");
  EXPECT_EQ(netmail[0].to, "Reader Name");
  EXPECT_EQ(netmail[0].subject, "Written by crashwrite");
  EXPECT_EQ(netmail[0].orig, kLink);
  EXPECT_EQ(netmail[0].dest, kOwn);
  EXPECT_EQ(text_lines(netmail[0].lines),
            (std::vector<std::string>{"First line \xE5\xE4\xF6", "Second line", "", "Last line"}));
}

TEST_F(MsgDirPeerTest, PeerExportsOurNetmail) {
  CrashmailTree tree("MSG", "MSG");
  std::string area_id = "F" + tree.netmail_path();
  store_local_mails(area_id, local_mails());
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  expect_exported(tree.outbound_packets(), local_mails());
  expect_marked_sent(area_id, local_mails());
}

// crashmail takes the zones of a *.MSG netmail from its INTL line and puts
// every address without one into its default zone (2 here). Mail stored
// with zone 3 in only one of its addresses leaves in zone 3 for both.
TEST_F(MsgDirPeerTest, PeerExportsTheZonesWeStored) {
  CrashmailTree tree("MSG", "MSG");
  std::string area_id = "F" + tree.netmail_path();
  {
    AreaHandle base;
    ASSERT_TRUE(make_area_base(area_id, base));
    ASSERT_EQ(base->create_base(0, 0), 0);
    ASSERT_EQ(base->open_base(), 0);
    base->set_mail_type(kMailNet);
    const std::pair<NetAddress, NetAddress> mails[] = {
        {{3, 633, 1, 0}, {0, 634, 7, 0}},  // the origin's zone only
        {{0, 633, 2, 0}, {3, 634, 8, 0}},  // the destination's zone only
    };
    for (const auto& [orig, dest] : mails) {
      base->start_new_message();
      base->set_dest_address(dest);
      base->set_orig_address(orig);
      base->set_from("Zoned Sender");
      base->set_to("Zone " + std::to_string(dest.node));
      base->set_subject("zones");
      base->set_date("12-22-26");
      base->set_time("05:01");
      base->set_local(true);
      base->put_line("Body");
      ASSERT_EQ(base->write_message(), 0);
    }
    EXPECT_TRUE(close_area(base));
  }
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  std::vector<std::string> intl;
  for (const Packet& packet : tree.outbound_packets()) {
    for (const PacketMessage& message : packet.messages) {
      for (const std::string& line : control_lines(split_lines(message.text))) {
        if (line.rfind("INTL ", 0) == 0) intl.push_back(message.to + ": " + line);
      }
    }
  }
  std::sort(intl.begin(), intl.end());
  EXPECT_EQ(intl, (std::vector<std::string>{"Zone 7: INTL 3:634/7 3:633/1",
                                            "Zone 8: INTL 3:634/8 3:633/2"}))
      << tree.last_output();
}

// An echo post (as the news server and `mbtool post --type echo` make one)
// carries no INTL line: INTL is a netmail line, and crashmail exports what
// the text holds inside the echomail packet. It used to get
// "INTL 2:0/0 2:250/1", a destination that names no node.
TEST_F(MsgDirPeerTest, PeerExportsOurEchoPostWithoutAnIntlLine) {
  CrashmailTree tree("MSG", "MSG");
  const char* bin = std::getenv("MORVALEN_BIN_DIR");
  const std::string mbtool =
      std::filesystem::absolute(std::string(bin != nullptr ? bin : "build/bin") + "/mbtool").string();
  const std::string post = "printf 'Hello echo\\n' | '" + mbtool + "' post 'F" + tree.echo_path() +
                           "' --from Sysop --to All --subject 'Echo post' --orig " +
                           CrashmailTree::kOwnAddress + " --type echo";
  ASSERT_EQ(run_program({"/bin/sh", "-c", post}, tree.root(), tree.path("post.out"), 20000), 0)
      << read_text(tree.path("post.out"));
  const std::string stored = read_text(tree.echo_path() + "/2.msg");
  ASSERT_GT(stored.size(), 190u);
  EXPECT_EQ(stored.find("\x01INTL"), std::string::npos) << stored.substr(190);
  EXPECT_NE(stored.find("Hello echo\r"), std::string::npos);

  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  // Echomail leaves as packets the outbound's file lists name.
  std::vector<Packet> packets;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    if (entry.path().extension() != ".pkt") continue;
    if (std::optional<Packet> packet = decode_packet(read_bytes(entry.path().string()))) {
      packets.push_back(std::move(*packet));
    }
  }
  size_t exported = 0;
  for (const Packet& packet : packets) {
    for (const PacketMessage& message : packet.messages) {
      ++exported;
      EXPECT_EQ(message.subject, "Echo post");
      EXPECT_EQ(message.text.find("INTL"), std::string::npos) << message.text;
      EXPECT_NE(message.text.find("AREA:TEST.ECHO"), std::string::npos) << message.text;
    }
  }
  EXPECT_EQ(exported, 1u) << tree.last_output();
}

}  // namespace
}  // namespace morvalen::testing
