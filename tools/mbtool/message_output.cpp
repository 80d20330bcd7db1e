// SPDX-License-Identifier: MIT
#include "tools/mbtool/message_output.h"

#include <cstdio>

#include "msgbase/core/message_text.h"
#include "msgbase/core/net_address.h"
#include "tools/common/control_lines.h"
#include "tools/common/identity.h"
#include "tools/mbtool/json_writer.h"
#include "tools/mbtool/mbox_writer.h"

namespace morvalen::mbtool {
namespace {

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void append_escape(std::string& out, unsigned value) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(value >> 4) & 0x0F];
  out += kHex[value & 0x0F];
}

}  // namespace

namespace {

// The written moment by the rule the news server shows it (tools/common),
// with the TZUTC offset: taken from the header's date and time itself
// rather than from their texts, which an export would parse again for
// every message.
std::string datetime_of(const MessageRecord& message) {
  const DateTime& w = message.written;
  const common::CivilTime written{w.year, w.month, w.day, w.hour, w.minute, w.second};
  return common::iso8601_date(written, common::control_value_of(message.control_lines, "TZUTC").value_or(""));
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
  for (const AttributeInfo& info : attributes()) {
    if (info.letter != 0 && message.is(info)) flags += info.letter;
  }
  return flags.empty() ? "-" : flags;
}

std::vector<std::string> attribute_names(const MessageRecord& message) {
  std::vector<std::string> names;
  for (const AttributeInfo& info : attributes()) {
    if (message.is(info)) names.push_back(info.name);
  }
  return names;
}

std::string list_line(const MessageRecord& message, bool utf8) {
  // Header texts stand on one line: a line end in them is escaped too.
  auto printable = [utf8](const std::string& text) { return visible_text(text, utf8, false); };
  char number[16];
  std::snprintf(number, sizeof number, "%6lld", static_cast<long long>(message.number));
  return std::string(number) + "  " + pad(flag_letters(message), 5) + " " +
         printable(message.date) + " " + printable(normalise_time(message.time)) + "  " +
         pad(printable(message.from), 20) + "  " + pad(printable(message.to), 20) + "  " +
         printable(message.subject) + "\n";
}

std::string json_line(const MessageRecord& message, bool with_controls, bool with_text,
                      const std::string& utf8_charset, const std::string& area_tag) {
  OutBuffer line;
  append_json_line(line, message, with_controls, with_text, utf8_charset, area_tag);
  return std::string(line.view());
}

void append_json_line(OutBuffer& out, const MessageRecord& message, bool with_controls, bool with_text,
                      const std::string& utf8_charset, const std::string& area_tag) {
  JsonObject json(out, !utf8_charset.empty());
  if (!area_tag.empty()) json.add("area", area_tag);
  json.add("number", message.number)
      .add("stored_number", message.stored_number)
      .add("from", message.from)
      .add("to", message.to)
      .add("subject", message.subject)
      .add("date", message.date)
      .add("time", message.time)
      .add("orig", address_to_text(message.orig))
      .add("dest", address_to_text(message.dest))
      .add("reply_to", message.reply_to)
      .add("next_reply", message.next_reply)
      .add("cost", int64_t{message.cost});
  std::string_view names[kAttributeCount];
  size_t set = 0;
  for (const AttributeInfo& info : attributes()) {
    if (message.is(info)) names[set++] = info.name;
  }
  json.add("attributes", std::span<const std::string_view>(names, set));
  // The date and time again in ISO 8601, with the full year and the
  // writer's offset from UTC where a TZUTC line gives it, as the news
  // server's Date has it (null: not dated); after the old members, which
  // readers may take by position.
  if (message.written.year == 0) {
    json.add_raw("written", "null");
  } else {
    json.add("written", datetime_of(message));
  }
  if (!utf8_charset.empty()) json.add("charset", utf8_charset);
  if (with_controls) json.add("control_lines", message.control_lines);
  if (with_text) json.add("text", message.text);
  json.close();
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
  // Every format's message shows the same way: its control lines before
  // the body, its SEEN-BY/PATH trailer after it, wherever the format keeps
  // them (JAM in its header, the others in the text).
  const TextParts parts = message.parts();
  for (const std::string& line : parts.control_lines) view += visible_text("@" + line, utf8, true) + "\n";
  for (const TextLine& line : split_text(std::string(parts.body))) {
    view += visible_text(line.text, utf8, true) + "\n";
  }
  for (const std::string& line : parts.trailer) {
    std::string shown = control_line_in_text(line);
    if (shown[0] == '\x01') shown[0] = '@';
    view += visible_text(shown, utf8, true) + "\n";
  }
  return view;
}

}  // namespace morvalen::mbtool
