// SPDX-License-Identifier: MIT
#include "tests/interop/fido_packet.h"

namespace morvalen::testing {
namespace {

// Converts between Packet values and the bytes of a type-2+ packet. encode_packet fills a zeroed
// header by offset and appends the messages behind it, while decode_packet reads the same offsets
// and then moves one position through the messages. Both go through small helpers that keep 16-bit
// values low byte first and texts NUL-terminated. Zones and points of a message's own addresses
// are not encoded, so they do not survive a round trip. split_lines is a separate step for the
// decoded text.
constexpr uint16_t kPacketType2 = 2;
constexpr uint16_t kMessageType2 = 2;
constexpr uint16_t kCapabilityType2Plus = 0x0001;

// Overwrites two bytes that must already exist. The year 2026 is 0x07EA and is stored as EA 07.
void put16(std::vector<uint8_t>& out, size_t offset, uint16_t value) {
  out[offset] = static_cast<uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The text must hold no NUL of its own, or take_text would end there and read the rest as the next
// field.
void append_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Does no bounds check; callers compare the size first.
uint16_t get16(const std::vector<uint8_t>& in, size_t offset) {
  return static_cast<uint16_t>(in[offset] | (in[offset + 1] << 8));
}

// The NUL-terminated text at `pos`, moving `pos` past its NUL.
std::optional<std::string> take_text(const std::vector<uint8_t>& in, size_t& pos) {
  size_t end = pos;
  while (end < in.size() && in[end] != 0) ++end;
  // Without a NUL before the end the field is cut short, and pos stays where it was.
  if (end >= in.size()) return std::nullopt;
  std::string text(in.begin() + static_cast<std::ptrdiff_t>(pos),
                   in.begin() + static_cast<std::ptrdiff_t>(end));
  pos = end + 1;
  return text;
}

}  // namespace

std::vector<uint8_t> encode_packet(const Packet& packet) {
  std::vector<uint8_t> out(kPacketHeaderSize, 0);
  put16(out, 0, packet.orig.node);
  put16(out, 2, packet.dest.node);
  // The date and hour are fixed, so equal packets encode to equal bytes.
  put16(out, 4, 2026);
  put16(out, 6, 11);
  put16(out, 8, 22);
  put16(out, 10, 15);
  put16(out, 18, kPacketType2);
  put16(out, 20, packet.orig.net);
  put16(out, 22, packet.dest.net);
  out[24] = 0xFE;  // product code: none registered
  // A longer password is cut at 8 characters; a shorter one leaves zero bytes, which end it for
  // the decoder.
  for (size_t i = 0; i < packet.password.size() && i < 8; ++i) {
    out[26 + i] = static_cast<uint8_t>(packet.password[i]);
  }
  put16(out, 34, packet.orig.zone);
  put16(out, 36, packet.dest.zone);
  // The swapped copy is 0x0100, stored as 00 01, against 01 00 at offset 44.
  put16(out, 40, static_cast<uint16_t>(kCapabilityType2Plus << 8));
  put16(out, 44, kCapabilityType2Plus);
  put16(out, 46, packet.orig.zone);
  put16(out, 48, packet.dest.zone);
  put16(out, 50, packet.orig.point);
  put16(out, 52, packet.dest.point);
  for (const PacketMessage& message : packet.messages) {
    append16(out, kMessageType2);
    append16(out, message.orig.node);
    append16(out, message.dest.node);
    append16(out, message.orig.net);
    append16(out, message.dest.net);
    append16(out, message.attribute);
    append16(out, message.cost);
    append_text(out, message.date_time);
    append_text(out, message.to);
    append_text(out, message.from);
    append_text(out, message.subject);
    append_text(out, message.text);
  }
  append16(out, 0);
  return out;
}

std::optional<Packet> decode_packet(const std::vector<uint8_t>& in) {
  // The size test must come first, because get16 reads offset 18 unchecked.
  if (in.size() < kPacketHeaderSize || get16(in, 18) != kPacketType2) return std::nullopt;
  Packet packet;
  packet.orig = {get16(in, 46), get16(in, 20), get16(in, 0), get16(in, 50)};
  packet.dest = {get16(in, 48), get16(in, 22), get16(in, 2), get16(in, 52)};
  for (size_t i = 26; i < 34 && in[i] != 0; ++i) packet.password.push_back(static_cast<char>(in[i]));
  size_t pos = kPacketHeaderSize;
  // Any word other than 2 ends the loop, as does running out of bytes, so a packet without its
  // closing zero word still decodes.
  while (pos + 2 <= in.size() && get16(in, pos) == kMessageType2) {
    if (pos + kPackedMessageFixedSize > in.size()) return std::nullopt;
    PacketMessage message;
    message.orig.node = get16(in, pos + 2);
    message.dest.node = get16(in, pos + 4);
    message.orig.net = get16(in, pos + 6);
    message.dest.net = get16(in, pos + 8);
    message.attribute = get16(in, pos + 10);
    message.cost = get16(in, pos + 12);
    pos += kPackedMessageFixedSize;
    std::optional<std::string> fields[5];
    for (auto& field : fields) {
      field = take_text(in, pos);
      if (!field) return std::nullopt;
    }
    message.date_time = *fields[0];
    message.to = *fields[1];
    message.from = *fields[2];
    message.subject = *fields[3];
    message.text = *fields[4];
    packet.messages.push_back(std::move(message));
  }
  return packet;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.push_back(line);
      line.clear();
      // Only an LF right after a CR is dropped; a lone LF stays in its line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace morvalen::testing
