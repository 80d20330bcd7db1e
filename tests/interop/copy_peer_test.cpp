// mbtool copy next to crashmail: a JAM base that crashmail tossed from a
// packet keeps every kludge of the packet when it is copied to each other
// format and back to JAM, and copy reports no control line lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/area.h"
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
                                    "\x01TZUTC: 0100\r\x01" "CHRS: CP437 2\r"
                                    "\x01X-OTHER: other kludge\rHello \x82t\xE9\r"));
  packet.messages.push_back(netmail(kLink, kOwn, "Carol", "Alice", "Re: First", 0,
                                    "\x01MSGID: 2:250/2 1a2b3c4e\r\x01REPLY: 2:250/2 1a2b3c4d\r"
                                    "\x01PID: Writer 1\r\x01" "CHRS: CP866 2\r"
                                    "\x01" "FLAGS DIR\rReply text\r"));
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
