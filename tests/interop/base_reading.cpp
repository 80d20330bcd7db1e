// SPDX-License-Identifier: MIT
#include "tests/interop/base_reading.h"

#include <gtest/gtest.h>

#include "msgbase/areas/area.h"
#include "tests/interop/fido_packet.h"

namespace morvalen::testing {

// Turns the messages of an area into plain StoredMessage values and sorts their lines into text
// and control lines by a leading 0x01. read_area opens the area, walks it from message 1 and
// passes the base to read_current at each stop, then closes it. read_current loads the header
// before it asks the getters, and takes the text last, line by line.
uint16_t fts_attributes(MessageBase& base) {
  uint16_t bits = 0;
  // The bits add up: a private, local message gives 0x0001 | 0x0100 = 0x0101.
  auto set = [&bits](bool on, uint16_t bit) {
    if (on) bits |= bit;
  };
  set(base.is_private(), kFtsPrivate);
  set(base.is_crash(), kFtsCrash);
  set(base.is_received(), kFtsReceived);
  set(base.is_sent(), kFtsSent);
  set(base.is_file_attach(), kFtsFileAttach);
  set(base.is_kill_sent(), kFtsKillSent);
  set(base.is_local(), kFtsLocal);
  set(base.is_file_request(), kFtsFileRequest);
  set(base.is_receipt_request(), kFtsReceiptRequest);
  set(base.is_audit_request(), kFtsAuditRequest);
  return bits;
}

StoredMessage read_current(MessageBase& base) {
  StoredMessage message;
  base.read_header();
  message.number = base.get_message_number();
  message.from = base.get_from();
  message.to = base.get_to();
  message.subject = base.get_subject();
  message.date = base.get_date();
  message.time = base.get_time();
  base.get_orig_address(message.orig);
  base.get_dest_address(message.dest);
  message.attribute = fts_attributes(base);
  message.deleted = base.is_deleted();
  // Every line, the last one included: a call that finds nothing left comes
  // back empty, wrapped and at the end.
  base.start_text();
  for (;;) {
    std::string line = base.get_line(255);
    bool at_end = base.end_of_text();
    // An empty line that was not wrapped is a real blank line and is kept, even at the end.
    if (at_end && line.empty() && base.line_was_wrapped()) break;
    message.lines.push_back(line);
    if (at_end) break;
  }
  message.incomplete = base.text_incomplete();
  return message;
}

std::vector<StoredMessage> read_area(const std::string& area_id) {
  std::vector<StoredMessage> messages;
  AreaHandle base;
  // A failed EXPECT_TRUE does not return, so the null check below is what ends the call.
  EXPECT_TRUE(open_area(area_id, base)) << area_id;
  if (!base) return messages;
  for (base->seek_first(1); base->seek_found(); base->seek_next()) {
    messages.push_back(read_current(*base));
  }
  close_area(base);
  return messages;
}

std::vector<std::string> text_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    // Blank lines count as text.
    if (line.empty() || line[0] != '\x01') result.push_back(line);
  }
  return result;
}

std::vector<std::string> control_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    // A line of 0x01 followed by "PID: Writer 1" is returned as "PID: Writer 1".
    if (!line.empty() && line[0] == '\x01') result.push_back(line.substr(1));
  }
  return result;
}

}  // namespace morvalen::testing
