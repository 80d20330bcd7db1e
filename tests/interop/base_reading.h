// SPDX-License-Identifier: MIT
// Test support: everything the library reports about the messages of one
// area, read through the MessageBase interface, so that the peer tests can
// compare it field by field with what went into the peer.
#ifndef MORVALEN_TESTS_INTEROP_BASE_READING_H_
#define MORVALEN_TESTS_INTEROP_BASE_READING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/message_base.h"
#include "msgbase/core/net_address.h"

namespace morvalen::testing {

struct StoredMessage {
  int32_t number = 0;
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::string time;
  NetAddress orig;
  NetAddress dest;
  uint16_t attribute = 0;  // the FTS-0001 bits of the attribute getters
  bool deleted = false;
  std::vector<std::string> lines;  // the text, by get_line (255)
  bool incomplete = false;         // text_incomplete after the last line
};

// The attribute getters as FTS-0001 attribute bits (fido_packet.h).
uint16_t fts_attributes(MessageBase& base);

// The current message, header and text.
StoredMessage read_current(MessageBase& base);

// Every message of the area, in ascending order; fails the calling test
// when the area cannot be opened.
std::vector<StoredMessage> read_area(const std::string& area_id);

// The lines of a message that are not control lines (0x01 first).
std::vector<std::string> text_lines(const std::vector<std::string>& lines);
// The control lines, without their 0x01.
std::vector<std::string> control_lines(const std::vector<std::string>& lines);

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_INTEROP_BASE_READING_H_
