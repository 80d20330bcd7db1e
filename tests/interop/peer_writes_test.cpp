// We read what the peer wrote: packets made here from the FTS-0001 layout
// and by crashwrite are tossed by crashmail into JAM and *.MSG areas, and the
// library must report every header field, address, attribute and text line
// as the packet held them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interop/base_reading.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/interop/fido_packet.h"

namespace morvalen::testing {
namespace {

const NetAddress kOwn{2, 250, 1, 0};
const NetAddress kOwnPoint{2, 250, 1, 4};
const NetAddress kLink{2, 250, 2, 0};
const NetAddress kLinkPoint{2, 250, 2, 3};

// What crashmail adds to every message it imports: it marks it sent, so
// that its own SCAN never exports it again.
constexpr uint16_t kMarkedByToss = kFtsSent;

// A text of more than 64 KB in short lines.
std::string long_text() {
  std::string text;
  for (int i = 0; text.size() <= 70000; ++i) {
    text += "Line " + std::to_string(100000 + i) + " of a long text, to pass 64 KB in the base\r";
  }
  return text;
}

PacketMessage netmail(const NetAddress& orig, const NetAddress& dest, const std::string& from,
                      const std::string& to, const std::string& subject, uint16_t attribute,
                      const std::string& body) {
  PacketMessage message;
  message.orig = orig;
  message.dest = dest;
  message.from = from;
  message.to = to;
  message.subject = subject;
  message.attribute = attribute;
  message.text = "\x01INTL " + address_to_text({dest.zone, dest.net, dest.node, 0}) + " " +
                 address_to_text({orig.zone, orig.net, orig.node, 0}) + "\r";
  if (orig.point != 0) message.text += "\x01" "FMPT " + std::to_string(orig.point) + "\r";
  if (dest.point != 0) message.text += "\x01TOPT " + std::to_string(dest.point) + "\r";
  message.text += body;
  return message;
}

// Three netmails to three recipients (8-bit names and text, control lines,
// points, attributes, a text over 64 KB) and one echomail.
Packet mixed_packet() {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  packet.messages.push_back(netmail(
      kLink, kOwn, "Alice \xC4sterberg", "Bob Receiver", "Gr\xFC\xDF" "e aus 8 bit",
      kFtsPrivate | kFtsCrash | kFtsKillSent | kFtsReceiptRequest,
      "\x01MSGID: 2:250/2 1a2b3c4d\r\x01PID: PacketWriter 1\r\x01TZUTC: 0100\r"
      "Hello Bob, \xE4\xF6\xFC and \x8E\x99\x9A.\r\rA line after an empty line.\r"));
  packet.messages.push_back(netmail(kLinkPoint, kOwnPoint, "Point Sender", "Carol Point",
                                    "To a point", kFtsAuditRequest,
                                    "\x01MSGID: 2:250/2.3 00000001\rFrom point to point\r"));
  packet.messages.push_back(
      netmail(kLink, kOwn, "Alice Sender", "Dave Long", "Long text", 0, long_text()));
  PacketMessage echo;
  echo.orig = kLink;
  echo.dest = kOwn;
  echo.from = "Echo Writer";
  echo.to = "All";
  echo.subject = "Echo subject";
  echo.text = std::string("AREA:") + CrashmailTree::kEchoTag +
              "\r\x01MSGID: 2:250/2 cafe0001\rEcho body line \xE9\r\r--- PacketWriter\r"
              " * Origin: Test link (2:250/2)\rSEEN-BY: 250/1 2\r\x01PATH: 250/2\r";
  packet.messages.push_back(echo);
  return packet;
}

// The text lines of a packed message that the tosser keeps as text: no
// control lines, no AREA line, no SEEN-BY lines (crashmail drops those
// unless told to import them).
std::vector<std::string> kept_text(const PacketMessage& message) {
  std::vector<std::string> lines;
  for (const std::string& line : text_lines(split_lines(message.text))) {
    if (line.rfind("AREA:", 0) == 0 || line.rfind("SEEN-BY:", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

void expect_header(const StoredMessage& stored, const PacketMessage& sent, const NetAddress& orig,
                   const NetAddress& dest) {
  SCOPED_TRACE("message " + std::to_string(stored.number) + " to " + sent.to);
  EXPECT_EQ(stored.from, sent.from);
  EXPECT_EQ(stored.to, sent.to);
  EXPECT_EQ(stored.subject, sent.subject);
  EXPECT_EQ(stored.date, "12-22-26");
  EXPECT_EQ(stored.time, "15:00");
  EXPECT_EQ(stored.orig, orig);
  EXPECT_EQ(stored.dest, dest);
  EXPECT_EQ(stored.attribute, sent.attribute | kMarkedByToss);
  EXPECT_FALSE(stored.deleted);
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

class PeerWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_program("crashmail").empty()) GTEST_SKIP() << kCrashmailMissing;
  }
};

TEST_F(PeerWritesTest, JamAreasHoldWhatThePacketHeld) {
  CrashmailTree tree("JAM", "JAM");
  Packet packet = mixed_packet();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  std::vector<StoredMessage> netmail = read_area("J" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), 3u) << tree.last_output();
  const NetAddress expected_orig[] = {kLink, kLinkPoint, kLink};
  const NetAddress expected_dest[] = {kOwn, kOwnPoint, kOwn};
  for (size_t i = 0; i < netmail.size(); ++i) {
    EXPECT_EQ(netmail[i].number, static_cast<int32_t>(i + 1));
    expect_header(netmail[i], packet.messages[i], expected_orig[i], expected_dest[i]);
    // JAM keeps control lines in the header: the text is the rest, exactly.
    EXPECT_EQ(netmail[i].lines, kept_text(packet.messages[i])) << "message " << i + 1;
  }

  std::vector<StoredMessage> echo = read_area("J" + tree.echo_path());
  ASSERT_EQ(echo.size(), 1u);
  const PacketMessage& sent = packet.messages[3];
  EXPECT_EQ(echo[0].from, sent.from);
  EXPECT_EQ(echo[0].to, sent.to);
  EXPECT_EQ(echo[0].subject, sent.subject);
  EXPECT_EQ(echo[0].orig, kLink);  // from the origin line
  EXPECT_EQ(echo[0].dest, (NetAddress{}));
  EXPECT_EQ(echo[0].attribute, kMarkedByToss);
  EXPECT_EQ(echo[0].lines, kept_text(sent));
}

TEST_F(PeerWritesTest, MsgDirectoriesHoldWhatThePacketHeld) {
  CrashmailTree tree("MSG", "MSG");
  Packet packet = mixed_packet();
  tree.put_inbound(packet);
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();

  std::vector<StoredMessage> netmail = read_area("F" + tree.netmail_path());
  ASSERT_EQ(netmail.size(), 3u) << tree.last_output();
  const NetAddress expected_orig[] = {kLink, kLinkPoint, kLink};
  const NetAddress expected_dest[] = {kOwn, kOwnPoint, kOwn};
  for (size_t i = 0; i < netmail.size(); ++i) {
    expect_header(netmail[i], packet.messages[i], expected_orig[i], expected_dest[i]);
    std::vector<std::string> kept = kept_text(packet.messages[i]);
    std::vector<std::string> read = text_lines(netmail[i].lines);
    if (i == 2) {
      // A *.MSG file is read as one image of 33001 bytes: of a longer text
      // only the lines that fit in it come back, the first ones, whole.
      ASSERT_LT(read.size(), kept.size());
      ASSERT_GT(read.size(), 400u);
      kept.resize(read.size() - 1);
      read.pop_back();  // the line at the cut may be cut itself
    }
    EXPECT_EQ(read, kept) << "message " << i + 1;
    // *.MSG keeps the control lines in the text.
    std::vector<std::string> controls = control_lines(netmail[i].lines);
    for (const std::string& line : control_lines(split_lines(packet.messages[i].text))) {
      EXPECT_TRUE(contains(controls, line)) << "message " << i + 1 << " lost " << line;
    }
  }

  std::vector<StoredMessage> echo = read_area("F" + tree.echo_path());
  ASSERT_EQ(echo.size(), 1u);
  const PacketMessage& sent = packet.messages[3];
  EXPECT_EQ(echo[0].from, sent.from);
  EXPECT_EQ(echo[0].to, sent.to);
  EXPECT_EQ(echo[0].subject, sent.subject);
  EXPECT_EQ(echo[0].attribute, kMarkedByToss);
  EXPECT_EQ(text_lines(echo[0].lines), kept_text(sent));
  EXPECT_TRUE(contains(control_lines(echo[0].lines), "MSGID: 2:250/2 cafe0001"));
}

// crashwrite, the peer's own packet writer, as the source.
TEST_F(PeerWritesTest, CrashwritePacketsReadBackInBothFormats) {
  if (find_program("crashwrite").empty()) GTEST_SKIP() << kCrashmailMissing;
  for (const char* kind : {"JAM", "MSG"}) {
    SCOPED_TRACE(kind);
    CrashmailTree tree(kind, kind);
    write_text(tree.path("text.txt"), "First line \xE5\xE4\xF6\nSecond line\n\nLast line\n");
    std::vector<std::string> argv = {find_program("crashwrite"), "DIR",     tree.path("inbound"),
                                     "FROMNAME", "Writer Name", "FROMADDR", "2:250/2",
                                     "TONAME",   "Reader Name", "TOADDR",   "2:250/1",
                                     "SUBJECT",  "Written by crashwrite",   "TEXT",
                                     tree.path("text.txt")};
    ASSERT_EQ(run_program(argv, tree.root(), tree.path("crashwrite.out"), 30000), 0);
    ASSERT_EQ(tree.toss(), 0) << tree.last_output();
    std::vector<StoredMessage> netmail =
        read_area(std::string(kind == std::string("JAM") ? "J" : "F") + tree.netmail_path());
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_EQ(netmail[0].from, "Writer Name");
    EXPECT_EQ(netmail[0].to, "Reader Name");
    EXPECT_EQ(netmail[0].subject, "Written by crashwrite");
    EXPECT_EQ(netmail[0].orig, kLink);
    EXPECT_EQ(netmail[0].dest, kOwn);
    EXPECT_EQ(text_lines(netmail[0].lines),
              (std::vector<std::string>{"First line \xE5\xE4\xF6", "Second line", "", "Last line"}));
  }
}

}  // namespace
}  // namespace morvalen::testing
