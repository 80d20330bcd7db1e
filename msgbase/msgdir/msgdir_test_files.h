// SPDX-License-Identifier: MIT
// Test support: *.MSG files made by hand, byte by byte, from the FTS-0001
// layout, so that the tests do not depend on the format's own encoders.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_TEST_FILES_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_TEST_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morvalen::msgdir::testing {

struct HandMadeMessage {
  std::string from = "Sender";
  std::string to = "Recipient";
  std::string subject = "Subject";
  std::string date_time = "05 Jan 96  09:07:00";
  uint16_t times_read = 0;
  uint16_t dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0;
  uint16_t reply_to = 0, attribute = 0, next_reply = 0;
  std::string text;       // everything after the header
  bool terminate = true;  // append the NUL that ends the text
};

inline void put_text(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

inline void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The 190-byte header at fixed offsets, then the text.
inline std::vector<uint8_t> message_bytes(const HandMadeMessage& m) {
  std::vector<uint8_t> bytes(190, 0);
  put_text(bytes, 0, m.from);
  put_text(bytes, 36, m.to);
  put_text(bytes, 72, m.subject);
  put_text(bytes, 144, m.date_time);
  put_u16(bytes, 164, m.times_read);
  put_u16(bytes, 166, m.dest_node);
  put_u16(bytes, 168, m.orig_node);
  put_u16(bytes, 170, m.cost);
  put_u16(bytes, 172, m.orig_net);
  put_u16(bytes, 174, m.dest_net);
  put_u16(bytes, 184, m.reply_to);
  put_u16(bytes, 186, m.attribute);
  put_u16(bytes, 188, m.next_reply);
  bytes.insert(bytes.end(), m.text.begin(), m.text.end());
  if (m.terminate) bytes.push_back(0);
  return bytes;
}

}  // namespace morvalen::msgdir::testing

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_TEST_FILES_H_
