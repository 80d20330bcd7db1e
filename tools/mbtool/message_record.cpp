// SPDX-License-Identifier: MIT
#include "tools/mbtool/message_record.h"

#include <algorithm>

#include "msgbase/core/date_time.h"
#include "msgbase/core/engine_base.h"
#include "tools/common/control_lines.h"

namespace morvalen::mbtool {

// Turns the message a cursor stands on into a MessageRecord, and a record back into a MessageValue
// for storing. read_record copies the header, derives the date and time texts from it and, on
// request, reads the text once. Its control lines then stand in one list, those kept apart from
// the text first, with lines_apart as the border; parts() relies on that order, and value_of goes
// through parts(). The attribute table answers questions by name, and the remaining functions pick
// text lines, addresses and times apart.
bool is_seen_by(const std::string& line) { return line.rfind("SEEN-BY:", 0) == 0; }

std::string control_line_in_text(const std::string& line) {
  return is_seen_by(line) ? line : "\x01" + line;
}

const std::array<AttributeInfo, kAttributeCount>& attributes() {
  // The row count must match kAttributeCount: a row too many does not compile, but a row too few
  // leaves an entry with a null name, which find_attribute would then compare with a string.
  static const std::array<AttributeInfo, kAttributeCount> table = {{
      {"received", 'R', Attribute::received},
      {"deleted", 'D', std::nullopt},
      {"private", 'P', Attribute::private_},
      {"local", 'L', Attribute::local},
      {"sent", 'S', Attribute::sent},
      {"crash", 'C', Attribute::crash},
      {"kill-sent", 'K', Attribute::kill_sent},
      {"file-attach", 'A', Attribute::file_attach},
      {"file-request", 'F', Attribute::file_request},
      {"receipt-request", 'Q', Attribute::receipt_request},
      {"audit-request", 'U', Attribute::audit_request},
      {"is-receipt", 'T', Attribute::is_receipt},
      // Whether the mail processor still has to export the message; what the
      // format keeps for it differs, so list shows no letter for it.
      {"echoed", 0, Attribute::echoed},
  }};
  return table;
}

std::optional<size_t> find_attribute(const std::string& name) {
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (name == attributes()[i].name) return i;
  }
  return std::nullopt;
}

bool MessageRecord::is(const AttributeInfo& info) const {
  // A row without an attribute is answered from `deleted`, whatever its name, so a second such row
  // would need a case of its own.
  return info.attribute ? attributes.has(*info.attribute) : deleted;
}

bool MessageRecord::is(const char* name) const {
  std::optional<size_t> index = find_attribute(name);
  // An unknown name gives false, not an error, so a misspelt one looks like an attribute that is
  // not set. The qualifier is needed because the member `attributes` hides the function.
  return index && is(mbtool::attributes()[*index]);
}

TextParts MessageRecord::parts() const {
  TextParts parts;
  // This is the shared splitter, where LF ends a line as CR does, not the split_text further down,
  // which breaks at CR alone.
  morvalen::split_text(text, header_control_lines(), &parts);
  return parts;
}

namespace {

// Every 0x01 line of a stored text, without its mark, in order. A text
// without 0x01 is passed over in one search, which is most of them.
void add_text_control_lines(std::string_view text, std::vector<std::string>* lines) {
  for (size_t at = text.find(kControlMark); at != std::string_view::npos; at = text.find(kControlMark, at + 1)) {
    // A 0x01 in the middle of a line is an ordinary byte; it marks a control line just at the
    // start of the text or right after a line end.
    if (at != 0 && !ends_text_line(static_cast<uint8_t>(text[at - 1]))) continue;
    size_t end = at + 1;
    while (end < text.size() && !ends_text_line(static_cast<uint8_t>(text[end]))) ++end;
    lines->emplace_back(text.substr(at + 1, end - at - 1));
    // The search goes on at the line end itself. In "\x01PID: x\rHi" the mark is at 0 and `end` is
    // 7, so "PID: x" is stored and the next search starts at 7.
    at = end - 1;
  }
}

}  // namespace

void read_record(Cursor& cursor, const FormatRules& rules, bool with_text, MessageRecord* record) {
  const Header& header = cursor.header();
  record->number = header.shown;
  record->stored_number = header.key;
  record->from.assign(header.from);
  record->to.assign(header.to);
  record->subject.assign(header.subject);
  record->written = header.written;
  record->date = month_day_year_text(header.written);
  record->time = time_text_of(header.written, rules.time_text);
  record->orig = header.orig;
  record->dest = header.dest;
  record->reply_to = header.reply_to;
  record->next_reply = header.next_reply;
  record->cost = rules.has_cost ? header.cost : 0;
  record->attributes = header.attributes;
  record->deleted = header.deleted;
  // Emptied before the early returns, because a reused record would otherwise still show the
  // previous message's text and control lines.
  record->text.clear();
  record->control_lines.clear();
  record->lines_apart = 0;
  record->text_incomplete = false;
  if (!with_text) return;
  StoredText stored;
  if (!cursor.read_text(&stored).ok()) {
    record->text_incomplete = true;
    return;
  }
  record->text.assign(stored.bytes);
  // Counted before the move empties the source and before the text's own lines are appended;
  // parts() takes this many from the front.
  record->lines_apart = stored.apart.size();
  record->control_lines = std::move(stored.apart);
  add_text_control_lines(record->text, &record->control_lines);
  record->text_incomplete = stored.incomplete;
}

MessageRecord read_record(Cursor& cursor, const FormatRules& rules, bool with_text) {
  MessageRecord record;
  read_record(cursor, rules, with_text, &record);
  return record;
}

MessageValue value_of(const MessageRecord& record) {
  // The two numbers and the deleted mark are not carried over, so those header fields keep their
  // defaults.
  MessageValue value;
  Header& h = value.header;
  h.from = record.from;
  h.to = record.to;
  h.subject = record.subject;
  h.orig = record.orig;
  h.dest = record.dest;
  h.written = record.written;
  h.reply_to = record.reply_to;
  h.next_reply = record.next_reply;
  h.cost = record.cost;
  h.attributes = record.attributes;
  TextParts parts = record.parts();
  value.control_lines = std::move(parts.control_lines);
  value.body.assign(parts.body);
  value.trailer = std::move(parts.trailer);
  value.text_incomplete = record.text_incomplete;
  return value;
}

std::vector<TextLine> split_text(const std::string& text) {
  std::vector<TextLine> lines;
  std::string current;
  bool after_cr = false;
  bool open_line = false;
  for (char c : text) {
    if (c == '\r') {
      // An empty line counts too: "\r\r" gives two lines.
      lines.push_back({current});
      current.clear();
      open_line = false;
      after_cr = true;
      continue;
    }
    if (c == '\n' && after_cr) {
      // One LF belongs to the CR; in "\r\n\n" the second LF becomes a byte of the next line.
      after_cr = false;
      continue;
    }
    after_cr = false;
    if (c == '\0') continue;
    current.push_back(c);
    open_line = true;
  }
  if (open_line) lines.push_back({current});
  return lines;
}

void complete_addresses(MessageRecord& message) {
  std::vector<std::string> lines;
  for (const TextLine& line : split_text(message.text)) {
    // Lines without the mark are left out, so body text that happens to begin with FMPT cannot
    // change an address.
    if (line.is_control()) lines.push_back(line.text);
  }
  common::complete_addresses(lines, &message.orig, &message.dest);
}

std::string normalise_time(const std::string& time) {
  std::string t = time;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  // Padding comes before the cut: "9:05:30" becomes "09:05:30" and then "09:05", while cutting
  // first would leave "9:05:".
  if (t.size() >= 2 && t[1] == ':') t.insert(t.begin(), '0');
  if (t.size() > 5) t.resize(5);
  return t;
}

std::string control_keyword(const std::string& line) { return std::string(common::control_keyword(line)); }

std::string control_value(const std::string& line) { return std::string(common::control_value(line)); }

}  // namespace morvalen::mbtool
