// SPDX-License-Identifier: MIT
// A message as mbtool sees it through MessageBase: every header field, the
// attributes, and the raw text bytes. Reading and writing go through the
// interface only, so every format is handled alike.
#ifndef MORVALEN_TOOLS_MBTOOL_MESSAGE_RECORD_H_
#define MORVALEN_TOOLS_MBTOOL_MESSAGE_RECORD_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/core/message_base.h"
#include "msgbase/core/net_address.h"

namespace morvalen::mbtool {

// One message attribute: its name (in --attr lists, set commands and JSON),
// its flag letter in list output (0: none), and its interface operations.
struct AttributeInfo {
  const char* name;
  char letter;
  bool (MessageBase::*get)();
  void (MessageBase::*set)(bool);  // null: not settable (deleted)
};

inline constexpr size_t kAttributeCount = 13;
const std::array<AttributeInfo, kAttributeCount>& attributes();

// The attribute's index in attributes(), or nullopt for an unknown name.
std::optional<size_t> find_attribute(const std::string& name);

struct MessageRecord {
  int32_t number = 0;         // as shown to people (get_message_number)
  int32_t stored_number = 0;  // the numbering seek_first uses
  std::string from, to, subject;
  std::string date;  // MM-DD-YY
  std::string time;  // as the format gives it
  NetAddress orig, dest;
  int32_t reply_to = 0;
  int32_t next_reply = 0;
  uint16_t cost = 0;
  std::array<bool, kAttributeCount> attribute{};
  std::string text;  // the text bytes as stored
  // Every control line the format delivers (get_control_lines, without
  // 0x01): those it keeps apart from the text, then the text's own.
  std::vector<std::string> control_lines;
  // The first of them that the format keeps apart from the text (JAM's
  // header subfields), in their stored order; empty in the formats that
  // keep every control line in the text.
  std::vector<std::string> header_control_lines;

  bool is(const char* name) const;
};

// Reads the current message: read_header, the getters, and (when `with_text`)
// the control lines and the text.
MessageRecord read_current_message(MessageBase& base, bool with_text);

// The current message's text bytes, from start_text to end_of_text.
std::string read_text_bytes(MessageBase& base);

// A line of a text: lines end at CR; an LF right after a CR, and NUL bytes,
// belong to no line. Control lines begin with 0x01, which `text` keeps.
struct TextLine {
  std::string text;
  bool is_control() const { return !text.empty() && text[0] == '\x01'; }
};
std::vector<TextLine> split_text(const std::string& text);

// Control lines that FTS mail carries after the text rather than before
// it: SEEN-BY (a text line, without 0x01), PATH and Via.
bool is_trailing_control(const std::string& line);
// A SEEN-BY line, which FTS mail keeps as an ordinary text line.
bool is_seen_by(const std::string& line);

// A control line of header_control_lines as the other formats hold it in a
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
