// SPDX-License-Identifier: MIT
// mbtool copy next to crashmail: a JAM base that crashmail tossed from a
// packet keeps every kludge of the packet when it is copied to each other
// format and back to JAM, and copy reports no control line lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/interop/peer_mail.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

using CopyPeerTest = PeerTest;

bool is_address_line(const std::string& line) {
  return line.rfind("INTL", 0) == 0 || line.rfind("FMPT", 0) == 0 || line.rfind("TOPT", 0) == 0;
}

// The control lines of every message of the area, through the library,
// without the address lines that formats write for their headers' zones
// and points.
std::vector<std::vector<std::string>> area_control_lines(const std::string& area_id) {
  std::vector<std::vector<std::string>> all;
  AreaHandle base;
  EXPECT_TRUE(open_area(area_id, base)) << area_id;
  if (!base) return all;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    base->read_header();
    std::vector<std::string> lines;
    for (const std::string& line : base->get_control_lines()) {
      if (!is_address_line(line)) lines.push_back(line);
    }
    all.push_back(lines);
  }
  close_area(base);
  return all;
}

Packet kludge_packet() {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  packet.messages.push_back(netmail(kLink, kOwn, "Alice", "Bob", "First", kFtsPrivate,
                                    "\x01MSGID: 2:250/2 1a2b3c4d\r\x01PID: Writer 1\r"
                                    "\x01TZUTC: 0100\r\x01"
                                    "CHRS: CP437 2\r"
                                    "\x01X-OTHER: other kludge\rHello \x82t\xE9\r"));
  packet.messages.push_back(netmail(kLink, kOwn, "Carol", "Alice", "Re: First", 0,
                                    "\x01MSGID: 2:250/2 1a2b3c4e\r\x01REPLY: 2:250/2 1a2b3c4d\r"
                                    "\x01PID: Writer 1\r\x01"
                                    "CHRS: CP866 2\r"
                                    "\x01"
                                    "FLAGS DIR\rReply text\r"));
  return packet;
}

TEST_F(CopyPeerTest, ATossedJamBaseKeepsEveryKludgeThroughEveryFormatAndBack) {
  CrashmailTree tree("JAM", "JAM");
  const Packet packet = kludge_packet();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  std::vector<std::vector<std::string>> expected;
  for (const PacketMessage& message : packet.messages) {
    std::vector<std::string> kludges;
    for (const std::string& line : split_lines(message.text)) {
      if (!line.empty() && line[0] == '\x01' && !is_address_line(line.substr(1))) {
        kludges.push_back(line.substr(1));
      }
    }
    expected.push_back(kludges);
  }
  const std::string tossed = "J" + tree.netmail_path();
  ASSERT_EQ(area_control_lines(tossed), expected);

  // The export of the tossed base: Message-ID, In-Reply-To and charset
  // from the kludges JAM keeps in its header; --utf8 as iconv decodes.
  RunResult mbox = mbtool({"export", tossed, "--format", "mbox"});
  RunResult mbox_utf8 = mbtool({"export", tossed, "--format", "mbox", "--utf8"});
  ASSERT_EQ(mbox.exit_code, 0) << mbox.err;
  ASSERT_EQ(mbox_utf8.exit_code, 0) << mbox_utf8.err;
  write_text(tree.path("bytes.mbox"), mbox.out);
  write_text(tree.path("utf8.mbox"), mbox_utf8.out);
  write_text(tree.path("body.cp437"), "Hello \x82t\xE9\n");
  RunResult iconv = run_process({"iconv", "-f", "CP437", "-t", "UTF-8", tree.path("body.cp437")});
  ASSERT_EQ(iconv.exit_code, 0) << iconv.err;
  write_text(tree.path("body.utf8"), iconv.out);
  RunResult checked =
      run_process({"python3", script_path("read_tossed_mbox.py"), tree.path("bytes.mbox"),
                   tree.path("utf8.mbox"), tree.path("body.utf8")});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err << mbox.out;

  for (char letter : built_formats()) {
    if (letter == 'J') continue;
    SCOPED_TRACE(std::string("through ") + letter);
    const std::string there = area_id(letter, tree.root(), 1);
    const std::string back = area_id('J', tree.root(), 10 + letter);
    for (const auto& [from, to] : {std::pair{tossed, there}, std::pair{there, back}}) {
      RunResult copied = mbtool({"copy", from, to, "--type", "net"});
      ASSERT_EQ(copied.exit_code, 0) << copied.err;
      EXPECT_EQ(copied.out.find("control line"), std::string::npos) << copied.out;
      EXPECT_EQ(copied.out.find("not read from the source"), std::string::npos) << copied.out;
      EXPECT_EQ(area_control_lines(to), expected) << copied.out;
    }
  }
}

}  // namespace
}  // namespace morvalen::testing

namespace morvalen::testing {
namespace {

// A *.MSG netmail copied into crashmail's JAM netmail area: crashmail reads
// the MSGID and REPLY subfields the copy wrote and exports them as the
// kludges of the packed message.
TEST_F(CopyPeerTest, ThePeerExportsTheKludgesOfACopyIntoJam) {
  CrashmailTree tree("JAM", "JAM");
  const std::string msgs = "F" + tree.path("msgs");
  ASSERT_EQ(mbtool({"create", msgs}).exit_code, 0);
  // Short names and kludges and a time of 05:01 keep every JAM field the
  // peer reads free of the bytes it misreads (peer_mail.h).
  RunResult posted = mbtool({"post",      msgs,
                             "--from",    "Me",
                             "--to",      "Far",
                             "--subject", "Out",
                             "--orig",    "2:250/1",
                             "--dest",    "2:250/2",
                             "--date",    "12-22-26",
                             "--time",    "05:01",
                             "--type",    "net",
                             "--attr",    "local",
                             "--kludge",  "MSGID: 2:250/1 cafe",
                             "--kludge",  "REPLY: 2:250/2 1234"},
                            "Goes out through the peer\n");
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
  RunResult copied = mbtool({"copy", msgs, "J" + tree.netmail_path(), "--type", "net"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_NE(copied.out.find("kept every field of every message"), std::string::npos) << copied.out;

  ASSERT_EQ(tree.scan(), 0) << tree.last_output();
  std::vector<Packet> packets = tree.outbound_packets();
  ASSERT_EQ(packets.size(), 1u) << tree.last_output();
  ASSERT_EQ(packets[0].messages.size(), 1u);
  std::vector<std::string> kludges;
  for (const std::string& line : split_lines(packets[0].messages[0].text)) {
    if (!line.empty() && line[0] == '\x01') kludges.push_back(line.substr(1));
  }
  for (const char* wanted : {"MSGID: 2:250/1 cafe", "REPLY: 2:250/2 1234"}) {
    EXPECT_NE(std::find(kludges.begin(), kludges.end(), wanted), kludges.end())
        << wanted << " in " << ::testing::PrintToString(kludges);
  }
}

}  // namespace
}  // namespace morvalen::testing
