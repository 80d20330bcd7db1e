// SPDX-License-Identifier: MIT
// One message, as every format reads and writes it through its engine
// (msgbase/core/engine.h): the header fields, the control lines, the body
// and the SEEN-BY/PATH trailer, split apart once. Where a format keeps each
// part is the format's business; this is what they all mean.
#ifndef MORVALEN_MSGBASE_CORE_MESSAGE_H_
#define MORVALEN_MSGBASE_CORE_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvalen/values.h"

namespace morvalen {

// A message's key: the number the base stores for it, which never moves
// while the message lives, whatever is deleted or appended around it (in
// Squish its unique number, in the other formats the number people see),
// until a pack that renumbers (engine.h). 0 and below name no message.
using MessageKey = int64_t;

struct Header {
  MessageKey key = 0;
  // The number shown to people: the key, except in Squish, which shows a
  // message's position in the base.
  int64_t shown = 0;
  std::string from;
  std::string to;
  std::string subject;
  NetAddress orig;
  NetAddress dest;
  // As the writer dated it, seconds included where the format keeps them.
  DateTime written;
  // When it reached this system, where the format keeps that.
  std::optional<DateTime> arrived;
  MessageKey reply_to = 0;    // the message this one answers; 0 none
  MessageKey next_reply = 0;  // the next answer to the same message; 0 none
  uint16_t cost = 0;
  Attributes attributes;
  // Marked deleted but still stored (formats that delete by marking); such
  // a message is passed over by everything but the format's own reader.
  bool deleted = false;

  friend bool operator==(const Header&, const Header&) = default;
};

// A whole message.
struct MessageValue {
  Header header;
  // The control lines ("kludges") that stand before the body, without their
  // 0x01 mark, in their stored order: "MSGID: 2:250/1 1a2b3c4d", "PID: x".
  std::vector<std::string> control_lines;
  // The text people read: lines ending in CR, every byte as stored.
  std::string body;
  // The lines that FidoNet mail carries after the body (see is_trailer_line):
  // "SEEN-BY: 250/1 2", "PATH: 250/1", "Via ...", without any 0x01 mark, in
  // their stored order.
  std::vector<std::string> trailer;
  // The base could not give the whole text (a damaged base, or a text
  // longer than the reader holds): do not move or delete mail on it.
  bool text_incomplete = false;

  friend bool operator==(const MessageValue&, const MessageValue&) = default;
};

// A change of a stored message's header: every field that is set changes,
// the others stay as stored. Attributes change by deltas, so that two
// programs that each set one attribute do not undo each other.
struct HeaderChange {
  Attributes set;
  Attributes clear;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<NetAddress> orig;
  std::optional<NetAddress> dest;
  std::optional<DateTime> written;
  std::optional<MessageKey> reply_to;
  std::optional<MessageKey> next_reply;
  std::optional<uint16_t> cost;

  bool empty() const {
    return set.empty() && clear.empty() && !from && !to && !subject && !orig && !dest &&
           !written && !reply_to && !next_reply && !cost;
  }
  // `header` as it is after the change.
  void apply_to(Header* header) const;
  // The change that turns `before` into `after` (only what differs).
  static HeaderChange between(const Header& before, const Header& after);
};

// The names of the attributes, as tools and files show them: "local",
// "received", "private", "crash", "kill-sent", "sent", "file-attach",
// "receipt-request", "audit-request", "is-receipt", "file-request",
// "echoed". One list for every format; each format keeps its own table of
// bits in its folder.
const char* attribute_text(Attribute attribute);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_MESSAGE_H_
