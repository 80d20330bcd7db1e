// SPDX-License-Identifier: MIT
// A message as mbtool shows it: a view of what the format's engine gives
// for one message (msgbase/core/engine.h): the header as its cursor reads
// it, and the text as stored, in one read. Nothing is gathered field by
// field; the texts mbtool prints (the date, the time as the format gives
// it, every control line in its stored order) are derived from those two
// once, and the parts of the text (control lines, body, trailer) are split
// by the rule every format shares (msgbase/core/message_text.h).
#ifndef MORVALEN_TOOLS_MBTOOL_MESSAGE_RECORD_H_
#define MORVALEN_TOOLS_MBTOOL_MESSAGE_RECORD_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/net_address.h"

namespace morvalen::mbtool {

// One message attribute as mbtool names it (in --attr lists, set commands
// and JSON), its flag letter in list output (0: none), and the attribute
// it stands for (none for "deleted", which is no attribute one sets).
struct AttributeInfo {
  const char* name;
  char letter;
  std::optional<Attribute> attribute;
};

inline constexpr size_t kAttributeCount = 13;
const std::array<AttributeInfo, kAttributeCount>& attributes();

// The attribute's index in attributes(), or nullopt for an unknown name.
std::optional<size_t> find_attribute(const std::string& name);

struct MessageRecord {
  int64_t number = 0;         // as shown to people (a Squish position)
  int64_t stored_number = 0;  // the key: the stored number, which never moves
  std::string from, to, subject;
  DateTime written;  // as the writer dated it, seconds where the format keeps them
  std::string date;  // MM-DD-YY
  std::string time;  // as the format gives it: "09:07", " 9:07", "09:07:00"
  NetAddress orig, dest;
  int64_t reply_to = 0;
  int64_t next_reply = 0;
  uint16_t cost = 0;
  Attributes attributes;
  bool deleted = false;  // marked deleted but still stored
  std::string text;      // the text bytes as stored
  // Every control line the format delivers, without 0x01: those it keeps
  // apart from the text (JAM's header subfields), then the text's own.
  std::vector<std::string> control_lines;
  // How many of them come first from apart from the text, in their stored
  // order; 0 in the formats that keep every line in the text.
  size_t lines_apart = 0;
  // The base could not give the whole text.
  bool text_incomplete = false;

  bool is(const AttributeInfo& attribute) const;
  // By name: "received", "deleted", ...
  bool is(const char* name) const;
  // The control lines the format keeps apart from the text.
  std::vector<std::string> header_control_lines() const {
    return {control_lines.begin(), control_lines.begin() + static_cast<std::ptrdiff_t>(lines_apart)};
  }
  // The message split once: control lines (those kept apart first), the
  // body, the SEEN-BY/PATH trailer. The body views `text`: keep the record
  // alive and unchanged while it is used.
  TextParts parts() const;
};

// The record of the message `cursor` stands on, in a base whose format has
// `rules`; with `with_text` its text is read too (one read).
MessageRecord read_record(Cursor& cursor, const FormatRules& rules, bool with_text);
// The same into `record`, whose buffers are used again (a walk of many
// messages makes its strings once).
void read_record(Cursor& cursor, const FormatRules& rules, bool with_text, MessageRecord* record);

// The message as the engine stores it: the header and the text split into
// control lines, body and trailer (for copies into another base).
MessageValue value_of(const MessageRecord& record);

// A line of a text as mbox output takes it: lines end at CR; an LF right
// after a CR, and NUL bytes, belong to no line. Control lines begin with
// 0x01, which `text` keeps.
struct TextLine {
  std::string text;
  bool is_control() const { return !text.empty() && text[0] == '\x01'; }
};
std::vector<TextLine> split_text(const std::string& text);

// A SEEN-BY line, which FTS mail keeps as an ordinary text line.
bool is_seen_by(const std::string& line);

// A control line kept apart from the text as the other formats hold it in a
// text: with its 0x01, except SEEN-BY, which stands there without one.
std::string control_line_in_text(const std::string& line);

// Fills in what the header's addresses lack from the text's address
// control lines: a point from FMPT (origin) or TOPT (destination) when the
// address has none, a zone from INTL when the address has none. Formats
// whose headers have no room for points keep them only in such lines.
void complete_addresses(MessageRecord& message);

// HH:MM from any of the formats' time texts (" 9:05", "09:05:30", "9:05").
std::string normalise_time(const std::string& time);

// The keyword of a control line (without its 0x01), as used in X-FTN-
// headers: the characters before the first ":" or space.
std::string control_keyword(const std::string& line);
// The value after the keyword, its ":" and spaces.
std::string control_value(const std::string& line);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_MESSAGE_RECORD_H_
