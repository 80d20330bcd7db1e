// SPDX-License-Identifier: MIT
#include "tests/interop/peer_mail.h"

#include "msgbase/areas/area.h"

namespace morvalen::testing {
namespace {

// A text of more than 64 KB in short lines.
std::string long_text() {
  std::string text;
  // The size is tested before each line is added, so the text ends with the first line that passes
  // 70000 bytes. Counting from 100000 keeps every number at six digits and every line at 54 bytes:
  // 1296 lines make 69984, so one more is added and the text ends at 70038 bytes.
  for (int i = 0; text.size() <= 70000; ++i) {
    text += "Line " + std::to_string(100000 + i) + " of a long text, to pass 64 KB in the base\r";
  }
  return text;
}

}  // namespace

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
  // INTL names the destination before the origin and has no room for points, so both are zeroed
  // here and follow in FMPT and TOPT. Mail from 2:250/2.3 to 2:250/1.4 gets "INTL 2:250/1
  // 2:250/2", "FMPT 3" and "TOPT 4".
  message.text = "\x01INTL " + address_to_text({dest.zone, dest.net, dest.node, 0}) + " " +
                 address_to_text({orig.zone, orig.net, orig.node, 0}) + "\r";
  // The literal is split after \x01 because F is a hex digit and would be read as part of the
  // escape; the T of TOPT is not, so that literal stays whole.
  if (orig.point != 0) message.text += "\x01" "FMPT " + std::to_string(orig.point) + "\r";
  if (dest.point != 0) message.text += "\x01TOPT " + std::to_string(dest.point) + "\r";
  message.text += body;
  return message;
}

Packet mixed_packet() {
  Packet packet;
  packet.orig = kLink;
  packet.dest = kOwn;
  // The order of the messages is fixed by kMixedLongText (2) and kMixedEcho (3) in the header,
  // which index into this packet.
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
  // Built by hand, since netmail() would put INTL first, while the AREA: line that marks a message
  // as echomail has to open the text.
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

std::vector<std::string> kept_text(const PacketMessage& message) {
  std::vector<std::string> lines;
  for (const std::string& line : text_lines(split_lines(message.text))) {
    // rfind with position 0 matches only at the start of a line, so body text that mentions
    // SEEN-BY: further on is kept.
    if (line.rfind("AREA:", 0) == 0 || line.rfind("SEEN-BY:", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

void expect_tossed_header(const StoredMessage& stored, const PacketMessage& sent,
                          const NetAddress& orig, const NetAddress& dest, uint16_t dropped) {
  SCOPED_TRACE("message " + std::to_string(stored.number) + " to " + sent.to);
  EXPECT_EQ(stored.from, sent.from);
  EXPECT_EQ(stored.to, sent.to);
  EXPECT_EQ(stored.subject, sent.subject);
  // Neither netmail() nor mixed_packet() sets a date, so one fixed date and time is expected of
  // every message.
  EXPECT_EQ(stored.date, "12-22-26");
  EXPECT_EQ(stored.time, "15:00");
  EXPECT_EQ(stored.orig, orig);
  EXPECT_EQ(stored.dest, dest);
  // The dropped bits are cleared before the toss mark is added, so a message sent with attribute 0
  // must come back with kFtsSent alone.
  EXPECT_EQ(stored.attribute, (sent.attribute & ~dropped) | kMarkedByToss);
  EXPECT_FALSE(stored.deleted);
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// Addressed to nodes behind the link, so crashmail routes them out. Short
// names and a time of 05:01 keep every JAM field that the peer reads free
// of bytes it misreads (peer_mail.h).
std::vector<LocalMail> local_mails() {
  // One normal and one crash mail, so that both routes in expect_exported() are taken. The
  // recipients must differ, because that check finds each mail by its recipient's name.
  return {
      {{2, 250, 7, 0}, "Our Sysop", "Remote Reader", "Gr\xFC\xDF" "e \xE9", false,
       "2:250/1 0badcafe", {"First line \xE4\xF6\xFC", "", "Third line, after an empty one"}},
      {{2, 250, 7, 3}, "Our Sysop", "Point Reader", "Crash mail", true, "2:250/1 0badcaff",
       {"To a point behind the link"}},
  };
}

void store_local_mails(const std::string& area_id, const std::vector<LocalMail>& mails) {
  AreaHandle base;
  // A failed ASSERT leaves only this helper, not the test that called it, which goes on with its
  // next statement.
  ASSERT_TRUE(make_area_base(area_id, base));
  ASSERT_EQ(base->create_base(0, 0), 0);
  ASSERT_EQ(base->open_base(), 0);
  base->set_mail_type(kMailNet);
  for (const LocalMail& mail : mails) {
    base->start_new_message();
    base->set_orig_address(kOwn);
    base->set_dest_address(mail.dest);
    base->set_from(mail.from);
    base->set_to(mail.to);
    base->set_subject(mail.subject);
    // expect_exported() looks for this date and time as "22 Dec 26  05:01:00"; change them
    // together.
    base->set_date("12-22-26");
    base->set_time("05:01");
    base->set_local(true);
    base->set_private(true);
    base->set_crash(mail.crash);
    // The kludge is stored with its leading \x01, but control_lines() gives it back without, which
    // is why the checks look for plain "MSGID: ".
    base->put_kludge("\x01MSGID: " + mail.msgid);
    for (const std::string& line : mail.lines) base->put_line(line);
    ASSERT_EQ(base->write_message(), 0);
  }
  EXPECT_TRUE(close_area(base));
}

void expect_exported(const std::vector<Packet>& packets, const std::vector<LocalMail>& mails) {
  // Normal mail is routed to the link; crash mail goes straight to its
  // node, in a packet of its own (a ".cut" file).
  std::vector<std::pair<const Packet*, const PacketMessage*>> messages;
  for (const Packet& packet : packets) {
    EXPECT_EQ(packet.orig, kOwn);
    // The pointers lead into `packets`, which outlives them; each message keeps its packet so that
    // the packet's destination can be checked too.
    for (const PacketMessage& message : packet.messages) messages.emplace_back(&packet, &message);
  }
  ASSERT_EQ(messages.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE("message to " + mails[i].to);
    const Packet* packet = nullptr;
    const PacketMessage* found = nullptr;
    // Found by recipient, not by position, since the mails are spread over several packets.
    for (const auto& [in, message] : messages) {
      if (message->to == mails[i].to) {
        packet = in;
        found = message;
      }
    }
    ASSERT_NE(found, nullptr);
    NetAddress node = mails[i].dest;
    node.point = 0;
    // For the crash mail to 2:250/7.3 the packet must go to 2:250/7; the normal mail to 2:250/7
    // must be in the packet for the link, 2:250/2.
    EXPECT_EQ(packet->dest, mails[i].crash ? node : kLink);
    const PacketMessage& exported = *found;
    EXPECT_EQ(exported.from, mails[i].from);
    EXPECT_EQ(exported.to, mails[i].to);
    EXPECT_EQ(exported.subject, mails[i].subject);
    // Only net and node are compared in the header; zone and point are checked through the INTL
    // and TOPT lines below.
    EXPECT_EQ(exported.orig.net, kOwn.net);
    EXPECT_EQ(exported.orig.node, kOwn.node);
    EXPECT_EQ(exported.dest.net, mails[i].dest.net);
    EXPECT_EQ(exported.dest.node, mails[i].dest.node);
    EXPECT_EQ(exported.date_time, "22 Dec 26  05:01:00");
    EXPECT_EQ(exported.attribute, kFtsPrivate | (mails[i].crash ? kFtsCrash : 0));
    std::vector<std::string> lines = split_lines(exported.text);
    EXPECT_EQ(text_lines(lines), mails[i].lines);
    std::vector<std::string> controls = control_lines(lines);
    // Single lines are looked for, not the whole list, because the peer adds a Via line of its
    // own.
    EXPECT_TRUE(contains(controls, "MSGID: " + mails[i].msgid));
    EXPECT_TRUE(contains(controls, "INTL " + address_to_text(node) + " 2:250/1"))
        << ::testing::PrintToString(controls);
    if (mails[i].dest.point != 0) {
      EXPECT_TRUE(contains(controls, "TOPT " + std::to_string(mails[i].dest.point)));
    }
  }
}

void expect_marked_sent(const std::string& area_id, const std::vector<LocalMail>& mails) {
  std::vector<StoredMessage> stored = read_area(area_id);
  ASSERT_EQ(stored.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) {
    // Here mails are matched by position, in the order they were stored. The whole attribute is
    // compared: the sent bit must be new and the local bit, absent from the exported copy, must
    // still be set.
    EXPECT_EQ(stored[i].attribute,
              kFtsLocal | kFtsPrivate | kFtsSent | (mails[i].crash ? kFtsCrash : 0));
    EXPECT_EQ(stored[i].from, mails[i].from);
    EXPECT_EQ(stored[i].to, mails[i].to);
    EXPECT_EQ(stored[i].subject, mails[i].subject);
    EXPECT_EQ(stored[i].dest, mails[i].dest);
    EXPECT_EQ(text_lines(stored[i].lines), mails[i].lines);
  }
}

}  // namespace morvalen::testing
