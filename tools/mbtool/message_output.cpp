// SPDX-License-Identifier: MIT
#include "tools/mbtool/message_output.h"

#include <cstdio>

#include "msgbase/core/net_address.h"
#include "tools/mbtool/json_writer.h"
#include "tools/mbtool/mbox_writer.h"

namespace morvalen::mbtool {
namespace {

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Header texts stand on one line: a line end in them is escaped too.
std::string printable(const std::string& text) { return visible_text(text, false, false); }

void append_escape(std::string& out, unsigned value) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 0x0F];
  out += kHex[value & 0x0F];
}

}  // namespace

// Mail from strangers must not drive the terminal: ESC starts sequences
// that retitle, recolour or clear it, other C0 bytes move the cursor or
// ring, and C1 bytes (0x9B is a CSI of its own) do the same on terminals
// that take 8-bit controls. Each becomes \xHH; TAB and, where allowed, LF
// stay. In UTF-8 text the C1 controls are the code points U+0080 to
// U+009F, written C2 80 to C2 9F.
std::string visible_text(std::string_view text, bool utf8, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\t' || (c == '\n' && keep_line_ends)) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
    } else if (!utf8 && c >= 0x80 && c <= 0x9F) {
      append_escape(out, c);
    } else if (utf8 && c == 0xC2 && i + 1 < text.size() &&
               static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      append_escape(out, static_cast<uint8_t>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string flag_letters(const MessageRecord& message) {
  std::string flags;
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (message.attribute[i] && attributes()[i].letter != 0) flags += attributes()[i].letter;
  }
  return flags.empty() ? "-" : flags;
}

std::vector<std::string> attribute_names(const MessageRecord& message) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (message.attribute[i]) names.push_back(attributes()[i].name);
  }
  return names;
}

std::string list_line(const MessageRecord& message) {
  char number[16];
  std::snprintf(number, sizeof number, "%6d", message.number);
  return std::string(number) + "  " + pad(flag_letters(message), 5) + " " +
         printable(message.date) + " " + printable(normalise_time(message.time)) + "  " +
         pad(printable(message.from), 20) + "  " + pad(printable(message.to), 20) + "  " +
         printable(message.subject) + "\n";
}

std::string json_line(const MessageRecord& message, bool with_controls, bool with_text,
                      const std::string& utf8_charset) {
  JsonObject json(!utf8_charset.empty());
  json.add("number", int64_t{message.number})
      .add("stored_number", int64_t{message.stored_number})
      .add("from", message.from)
      .add("to", message.to)
      .add("subject", message.subject)
      .add("date", message.date)
      .add("time", message.time)
      .add("orig", address_to_text(message.orig))
      .add("dest", address_to_text(message.dest))
      .add("reply_to", int64_t{message.reply_to})
      .add("next_reply", int64_t{message.next_reply})
      .add("cost", int64_t{message.cost})
      .add("attributes", attribute_names(message));
  if (!utf8_charset.empty()) json.add("charset", utf8_charset);
  if (with_controls) json.add("control_lines", message.control_lines);
  if (with_text) json.add("text", message.text);
  // "date" and "time" stay as the base gives them, for the scripts that
  // read them; "datetime" is ISO 8601 with the four-digit year (and the
  // TZUTC offset), last so that no field moves.
  json.add("datetime", iso8601_date_of(message));
  return json.str() + "\n";
}

std::string read_view(const MessageRecord& message, bool utf8) {
  auto header_text = [utf8](const std::string& text) { return visible_text(text, utf8, false); };
  std::string view;
  view += "Number:     " + std::to_string(message.number);
  if (message.stored_number != message.number) {
    view += " (stored as " + std::to_string(message.stored_number) + ")";
  }
  view += "\n";
  view += "From:       " + header_text(message.from) + " (" + address_to_text(message.orig) + ")\n";
  view += "To:         " + header_text(message.to) + " (" + address_to_text(message.dest) + ")\n";
  view += "Subject:    " + header_text(message.subject) + "\n";
  view += "Date:       " + header_text(message.date) + " " +
          header_text(normalise_time(message.time)) + "\n";
  std::string names;
  for (const std::string& name : attribute_names(message))
    names += (names.empty() ? "" : " ") + name;
  view += "Attributes: " + names + "\n";
  if (message.reply_to != 0) view += "Reply to:   " + std::to_string(message.reply_to) + "\n";
  if (message.next_reply != 0) view += "Next reply: " + std::to_string(message.next_reply) + "\n";
  if (message.cost != 0) view += "Cost:       " + std::to_string(message.cost) + "\n";
  view += "\n";
  // The control lines kept apart from the text stand where FTS mail has
  // them: kludges before the text, SEEN-BY, PATH and Via after it.
  std::string tail;
  for (const std::string& line : message.header_control_lines) {
    std::string shown = control_line_in_text(line);
    if (shown[0] == '\x01') shown[0] = '@';
    (is_trailing_control(line) ? tail : view) += visible_text(shown, utf8, true) + "\n";
  }
  for (const TextLine& line : split_text(message.text)) {
    std::string text = line.text;
    if (line.is_control()) text[0] = '@';
    view += visible_text(text, utf8, true) + "\n";
  }
  return view + tail;
}

}  // namespace morvalen::mbtool
