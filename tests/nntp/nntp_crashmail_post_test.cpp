// SPDX-License-Identifier: MIT
// Posting through mbnntpd beside Debian's crashmail: while crashmail tosses
// packets into a JAM echomail area and a *.MSG netmail directory, articles
// are posted into both through the server; afterwards every tossed message
// and every post is in its base once, crashmail's SCAN exports the posts it
// can read once and nothing it tossed, and a second SCAN exports nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/interop/peer_mail.h"
#include "tests/nntp/inetd_session.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr int kPackets = 12;
constexpr int kPosts = 8;

Packet tossed_packet(int p) {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  const std::string n = std::to_string(p);
  packet.messages.push_back(netmail(kLink, kOwn, "Alice Sender", "Eva Lindqvist", "tossed net " + n, 0,
                                    "\x01MSGID: 2:250/2 1000" + n + "\rnetmail body " + n + "\r"));
  PacketMessage echo;
  echo.orig = kLink;
  echo.dest = kOwn;
  echo.from = "Echo Writer";
  echo.to = "All";
  echo.subject = "tossed echo " + n;
  echo.text = std::string("AREA:") + CrashmailTree::kEchoTag + "\r\x01MSGID: 2:250/2 2000" + n +
              "\recho body " + n + "\r--- PacketWriter\r * Origin: Test link (2:250/2)\r"
              "SEEN-BY: 250/1 2\r\x01PATH: 250/2\r";
  packet.messages.push_back(echo);
  return packet;
}

std::string article(int i) {
  const bool echo = i % 2 == 0;
  std::string text = "From: eva <eva@example.org>\n";
  text += echo ? "Newsgroups: fido.echo\n" : "Newsgroups: fido.netmail\n";
  text += "Subject: nntp post " + std::to_string(i) + "\n";
  if (!echo) text += "X-Comment-To: Link Sysop <2:250/2>\n";
  text += "\nposted through the server, number " + std::to_string(i) + "\n";
  return text;
}

std::map<std::string, int> subjects_in(const std::string& area_id) {
  std::map<std::string, int> count;
  for (const StoredMessage& message : read_area(area_id)) {
    if (!message.deleted) ++count[message.subject];
  }
  return count;
}

class NntpCrashmailPostTest : public PeerTest {};

TEST_F(NntpCrashmailPostTest, PostsWhileCrashmailTossesAreExportedAndTossedMailIsThereOnce) {
  CrashmailTree tree("MSG", "JAM");
  // The bases exist before the server is asked about them.
  tree.put_inbound(tossed_packet(0));
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  const std::string echo_id = "J" + tree.echo_path();
  const std::string net_id = "F" + tree.netmail_path();
  const std::string config = tree.path("mbnntpd.conf");
  write_text(config, "GROUP fido.echo \"" + echo_id + "\" ECHO " + CrashmailTree::kOwnAddress +
                         " \"Morvalen beside crashmail\"\n"
                         "GROUP fido.netmail \"" + net_id + "\" NET " + CrashmailTree::kOwnAddress +
                         " \"\"\n"
                         "USER eva \"Eva Lindqvist\" " + kTestPasswordHash + " *\n"
                         "SERIALFILE \"" + tree.path("msgid.serial") + "\"\n");

  pid_t tosser = fork();
  ASSERT_GE(tosser, 0);
  if (tosser == 0) {
    for (int p = 1; p < kPackets; ++p) {
      tree.put_inbound(tossed_packet(p));
      if (tree.toss() != 0) _exit(1);
    }
    _exit(0);
  }
  for (int i = 0; i < kPosts; ++i) {
    InetdSession session(config, tree.path("mbnntpd.err"));
    ASSERT_EQ(session.read_line().substr(0, 3), "200");
    ASSERT_EQ(session.login("eva", kTestPassword).substr(0, 3), "281");
    std::string response = session.post(article(i));
    ASSERT_EQ(response.substr(0, 3), "240") << response << "\n" << read_text(tree.path("mbnntpd.err"));
    session.command("QUIT");
  }
  int status = 0;
  ASSERT_EQ(waitpid(tosser, &status, 0), tosser);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tree.last_output();

  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  const std::string scan_output = tree.last_output();
  std::map<std::string, int> exported;
  for (const Packet& packet : tree.outbound_packets()) {
    for (const PacketMessage& message : packet.messages) ++exported[message.subject];
  }
  // crashmail's JAM reader (64-bit Debian build) sign-extends the bytes of
  // every field (peer_mail.h): a message whose subfields take 128 to 255
  // bytes, as any with MSGID, PID, CHRS and TZUTC does, or whose header
  // offset has such a byte, it misreads ("Failed to read message #N", or
  // another message's header) and leaves alone. So of the JAM posts the
  // peer can only be held to exporting none twice; the *.MSG posts it reads
  // correctly must each go out once.
  std::map<std::string, int> echo = subjects_in(echo_id);
  std::map<std::string, int> net = subjects_in(net_id);
  for (int i = 0; i < kPosts; ++i) {
    const std::string subject = "nntp post " + std::to_string(i);
    if (i % 2 == 0) {
      EXPECT_EQ(echo[subject], 1) << subject;
      EXPECT_LE(exported[subject], 1) << subject;
    } else {
      EXPECT_EQ(net[subject], 1) << subject;
      EXPECT_EQ(exported[subject], 1) << subject << "\n" << scan_output;
    }
  }
  for (int p = 0; p < kPackets; ++p) {
    EXPECT_EQ(echo["tossed echo " + std::to_string(p)], 1) << p;
    EXPECT_EQ(net["tossed net " + std::to_string(p)], 1) << p;
    // Mail that came in is not sent out again.
    EXPECT_EQ(exported.count("tossed echo " + std::to_string(p)), 0u) << p;
    EXPECT_EQ(exported.count("tossed net " + std::to_string(p)), 0u) << p;
  }
  EXPECT_EQ(echo.size(), static_cast<size_t>(kPackets + kPosts / 2));
  EXPECT_EQ(net.size(), static_cast<size_t>(kPackets + kPosts / 2));

  // What went out is marked sent: a second scan sends nothing again.
  const size_t packets_before = tree.outbound_packets().size();
  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  size_t messages_after = 0;
  for (const Packet& packet : tree.outbound_packets()) messages_after += packet.messages.size();
  size_t messages_before = 0;
  for (const auto& [subject, count] : exported) messages_before += static_cast<size_t>(count);
  EXPECT_EQ(messages_after, messages_before) << packets_before << "\n" << tree.last_output();
}

}  // namespace
}  // namespace morvalen::testing
