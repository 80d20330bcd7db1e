// SPDX-License-Identifier: MIT
// Test support: FTS-0001 type-2+ packets, written and read byte by byte, so
// that the tests can hand a real tosser mail of their own making and decode
// what the tosser exports, without going through the library under test.
//
// Packet header (58 bytes, little-endian 16-bit fields):
//    0 orig node   2 dest node   4 year  6 month (0-11)  8 day  10 hour
//   12 minute     14 second     16 baud 18 packet type 2 20 orig net
//   22 dest net   24 product code low  25 revision major 26 password (8)
//   34 orig zone  36 dest zone  38 aux net  40 capability word, byte-swapped
//   42 product code high  43 revision minor  44 capability word (1 = 2+)
//   46 orig zone  48 dest zone  50 orig point  52 dest point  54 product data
// Packed message: 16-bit 2, orig node, dest node, orig net, dest net,
// attribute, cost (14 bytes), then the NUL-terminated date/time, to, from,
// subject and text. A 16-bit 0 ends the packet.
#ifndef MORVALEN_TESTS_INTEROP_FIDO_PACKET_H_
#define MORVALEN_TESTS_INTEROP_FIDO_PACKET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/core/net_address.h"

namespace morvalen::testing {

inline constexpr size_t kPacketHeaderSize = 58;
inline constexpr size_t kPackedMessageFixedSize = 14;

// FTS-0001 message attribute bits, as the packet and *.MSG headers hold them.
inline constexpr uint16_t kFtsPrivate = 0x0001;
inline constexpr uint16_t kFtsCrash = 0x0002;
inline constexpr uint16_t kFtsReceived = 0x0004;
inline constexpr uint16_t kFtsSent = 0x0008;
inline constexpr uint16_t kFtsFileAttach = 0x0010;
inline constexpr uint16_t kFtsKillSent = 0x0080;
inline constexpr uint16_t kFtsLocal = 0x0100;
inline constexpr uint16_t kFtsFileRequest = 0x0800;
inline constexpr uint16_t kFtsReceiptRequest = 0x1000;
inline constexpr uint16_t kFtsAuditRequest = 0x4000;

struct PacketMessage {
  // Only net and node travel in the packed message; zones and points go in
  // INTL, FMPT and TOPT control lines of the text.
  NetAddress orig;
  NetAddress dest;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date_time = "22 Dec 26  15:00:00";  // FTS-0001 form, 19 characters
  std::string to;
  std::string from;
  std::string subject;
  std::string text;  // lines end with CR
};

struct Packet {
  NetAddress orig;
  NetAddress dest;
  std::string password;  // at most 8 characters
  std::vector<PacketMessage> messages;
};

std::vector<uint8_t> encode_packet(const Packet& packet);
// Nothing when the bytes are not a type-2 packet or a message is cut short.
std::optional<Packet> decode_packet(const std::vector<uint8_t>& bytes);

// A message's text split at CR into lines (LF after CR dropped); a text that
// ends with CR has no empty last line.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_INTEROP_FIDO_PACKET_H_
