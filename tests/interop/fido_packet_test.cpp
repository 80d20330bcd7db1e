// SPDX-License-Identifier: MIT
// The test-side packet writer and reader against bytes laid out by hand
// from the FTS-0001 type-2+ tables, and against a packet made by crashwrite.
#include "tests/interop/fido_packet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/interop/base_reading.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

// Checks the packet writer and reader against one small packet held in two forms, and against a
// packet from a separate program. small_packet gives the values and small_packet_bytes the same
// packet as raw bytes, so the two must be changed together. The encoding and decoding tests
// compare one form with the other, and the cut test shortens the raw form. The last test runs
// crashwrite in a temporary directory and is skipped when that program is not installed.
Packet small_packet() {
  Packet packet;
  packet.orig = {2, 250, 2, 0};
  packet.dest = {2, 250, 1, 0};
  packet.password = "SECRET";
  PacketMessage message;
  message.orig = {2, 250, 2, 0};
  message.dest = {2, 250, 1, 0};
  message.attribute = kFtsPrivate | kFtsCrash;
  message.cost = 7;
  message.date_time = "01 Jan 26  00:00:00";
  message.to = "To";
  message.from = "Fr";
  message.subject = "S";
  message.text = "Hi\r";
  packet.messages.push_back(message);
  return packet;
}

// Repeats the layout with literal offsets and its own put16 instead of the writer's helpers, so a
// wrong offset in encode_packet shows up as a difference.
std::vector<uint8_t> small_packet_bytes() {
  std::vector<uint8_t> b(58, 0);
  auto put16 = [&b](size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, 2);      // orig node
  put16(2, 1);      // dest node
  // These four time values must equal the fixed ones in encode_packet; decode_packet does not look
  // at them.
  put16(4, 2026);   // year
  put16(6, 11);     // December
  put16(8, 22);
  put16(10, 15);
  put16(18, 2);     // packet type
  put16(20, 250);   // orig net
  put16(22, 250);   // dest net
  b[24] = 0xFE;
  const char password[] = "SECRET";
  // Copies the six letters without the literal's NUL. Bytes 32 and 33 stay zero from the fill
  // above, and the first of them ends the password for the decoder.
  for (int i = 0; i < 6; ++i) b[26 + i] = static_cast<uint8_t>(password[i]);
  put16(34, 2);
  put16(36, 2);
  put16(40, 0x0100);  // capability word, byte-swapped copy
  put16(44, 0x0001);  // capability word: type 2+
  put16(46, 2);
  put16(48, 2);
  // Seven words, low byte first: message type 2, nodes 2 and 1, net 250 twice, attribute 0x0001 |
  // 0x0002 = 3, and cost 7.
  const uint8_t message[] = {2, 0, 2, 0, 1, 0, 250, 0, 250, 0, 0x03, 0, 7, 0};
  b.insert(b.end(), message, message + sizeof message);
  // Each \0 is a single NUL because the letter after it is no octal digit. A field starting with 0
  // to 7 would be swallowed by the escape and need a split literal.
  const char texts[] = "01 Jan 26  00:00:00\0To\0Fr\0S\0Hi\r";
  b.insert(b.end(), texts, texts + sizeof texts);  // the final NUL comes with it
  b.push_back(0);
  b.push_back(0);
  return b;
}

TEST(FidoPacketTest, EncodesTheType2PlusLayout) {
  EXPECT_EQ(encode_packet(small_packet()), small_packet_bytes());
}

TEST(FidoPacketTest, DecodesHandMadeBytes) {
  std::optional<Packet> packet = decode_packet(small_packet_bytes());
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->orig, (NetAddress{2, 250, 2, 0}));
  EXPECT_EQ(packet->dest, (NetAddress{2, 250, 1, 0}));
  EXPECT_EQ(packet->password, "SECRET");
  ASSERT_EQ(packet->messages.size(), 1u);
  const PacketMessage& message = packet->messages[0];
  EXPECT_EQ(message.attribute, kFtsPrivate | kFtsCrash);
  EXPECT_EQ(message.cost, 7);
  EXPECT_EQ(message.date_time, "01 Jan 26  00:00:00");
  EXPECT_EQ(message.to, "To");
  EXPECT_EQ(message.from, "Fr");
  EXPECT_EQ(message.subject, "S");
  EXPECT_EQ(message.text, "Hi\r");
}

TEST(FidoPacketTest, RejectsCutPackets) {
  std::vector<uint8_t> bytes = small_packet_bytes();
  // The last six bytes are "Hi", CR, NUL and the two zero bytes that end the packet. Without them
  // the subject is still complete, but take_text finds no NUL for the text.
  bytes.resize(bytes.size() - 6);  // inside the text
  EXPECT_FALSE(decode_packet(bytes));
  // Shorter than the 58-byte header, so the size check alone rejects it.
  bytes.resize(40);
  EXPECT_FALSE(decode_packet(bytes));
}

TEST(FidoPacketTest, SplitsLinesAtCarriageReturns) {
  // The second CR closes an empty line and takes the LF with it, and "c" counts as a line although
  // no CR follows.
  EXPECT_EQ(split_lines("a\r\r\nb\rc"), (std::vector<std::string>{"a", "", "b", "c"}));
  EXPECT_EQ(split_lines("a\r"), (std::vector<std::string>{"a"}));
}

TEST(FidoPacketTest, ReadsWhatCrashwriteWrites) {
  std::string crashwrite = find_program("crashwrite");
  if (crashwrite.empty()) GTEST_SKIP() << kCrashmailMissing;
  TempDir dir;
  write_text(dir.file("text.txt"), "Line one\nLine two\n");
  ASSERT_EQ(run_program({crashwrite, "DIR", dir.path(), "FROMNAME", "From Name", "FROMADDR",
                         "2:250/2", "TONAME", "To Name", "TOADDR", "2:250/1", "SUBJECT",
                         "The subject", "TEXT", dir.file("text.txt"), "NOMSGID"},
                        dir.path(), dir.file("out.txt"), 30000),
            0);
  std::vector<Packet> packets;
  // The packet's name is not assumed; the extension tells it from the text and output files in the
  // same directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".pkt") {
      std::optional<Packet> packet = decode_packet(read_bytes(entry.path().string()));
      // A failed ASSERT leaves the test, so the dereference below has a value.
      ASSERT_TRUE(packet) << entry.path();
      packets.push_back(*packet);
    }
  }
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].orig, (NetAddress{2, 250, 2, 0}));
  EXPECT_EQ(packets[0].dest, (NetAddress{2, 250, 1, 0}));
  ASSERT_EQ(packets[0].messages.size(), 1u);
  const PacketMessage& message = packets[0].messages[0];
  // The zone is 0 here although the packet header says 2, because decode_packet fills only net and
  // node of a message's addresses.
  EXPECT_EQ(message.orig, (NetAddress{0, 250, 2, 0}));
  EXPECT_EQ(message.dest, (NetAddress{0, 250, 1, 0}));
  EXPECT_EQ(message.from, "From Name");
  EXPECT_EQ(message.to, "To Name");
  EXPECT_EQ(message.subject, "The subject");
  // split_lines cuts only at CR, so this also checks that the LF line ends of the input file
  // became CR in the packet. Control lines are filtered out before the comparison.
  EXPECT_EQ(text_lines(split_lines(message.text)), (std::vector<std::string>{"Line one", "Line two"}));
}

}  // namespace
}  // namespace morvalen::testing
