// SPDX-License-Identifier: MIT
#include "tools/mbtool/message_record.h"

#include <algorithm>
#include <cstring>

namespace morvalen::mbtool {
namespace {

// Past the longest text a format writes (Hudson: 65535 blocks of 255
// characters); a damaged base whose reader never reaches its end must not
// make the tool run forever.
constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;

}  // namespace

bool is_seen_by(const std::string& line) { return line.rfind("SEEN-BY:", 0) == 0; }

bool is_trailing_control(const std::string& line) {
  const std::string keyword = control_keyword(line);
  return keyword == "SEEN-BY" || keyword == "PATH" || keyword == "Via";
}

std::string control_line_in_text(const std::string& line) {
  return is_seen_by(line) ? line : "\x01" + line;
}

namespace {

// The control lines that are not the text's own: get_control_lines gives
// those a format keeps apart first and the text's 0x01 lines after them.
std::vector<std::string> lines_apart_from_text(const std::vector<std::string>& control,
                                               const std::string& text) {
  std::vector<std::string> in_text;
  for (const TextLine& line : split_text(text)) {
    if (line.is_control()) in_text.push_back(line.text.substr(1));
  }
  if (in_text.size() <= control.size() &&
      std::equal(in_text.begin(), in_text.end(),
                 control.end() - static_cast<ptrdiff_t>(in_text.size()))) {
    return {control.begin(), control.end() - static_cast<ptrdiff_t>(in_text.size())};
  }
  // A format that mixes the two: every line the text does not hold.
  std::vector<std::string> apart;
  for (const std::string& line : control) {
    auto found = std::find(in_text.begin(), in_text.end(), line);
    if (found == in_text.end()) {
      apart.push_back(line);
    } else {
      in_text.erase(found);
    }
  }
  return apart;
}

}  // namespace

const std::array<AttributeInfo, kAttributeCount>& attributes() {
  static const std::array<AttributeInfo, kAttributeCount> table = {{
      {"received", 'R', &MessageBase::is_received, &MessageBase::set_received},
      {"deleted", 'D', &MessageBase::is_deleted, nullptr},
      {"private", 'P', &MessageBase::is_private, &MessageBase::set_private},
      {"local", 'L', &MessageBase::is_local, &MessageBase::set_local},
      {"sent", 'S', &MessageBase::is_sent, &MessageBase::set_sent},
      {"crash", 'C', &MessageBase::is_crash, &MessageBase::set_crash},
      {"kill-sent", 'K', &MessageBase::is_kill_sent, &MessageBase::set_kill_sent},
      {"file-attach", 'A', &MessageBase::is_file_attach, &MessageBase::set_file_attach},
      {"file-request", 'F', &MessageBase::is_file_request, &MessageBase::set_file_request},
      {"receipt-request", 'Q', &MessageBase::is_receipt_request, &MessageBase::set_receipt_request},
      {"audit-request", 'U', &MessageBase::is_audit_request, &MessageBase::set_audit_request},
      {"is-receipt", 'T', &MessageBase::is_receipt, &MessageBase::set_is_receipt},
      // Whether the mail processor still has to export the message; what the
      // format keeps for it differs, so list shows no letter for it.
      {"echoed", 0, &MessageBase::is_echoed, &MessageBase::set_echoed},
  }};
  return table;
}

std::optional<size_t> find_attribute(const std::string& name) {
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (name == attributes()[i].name) return i;
  }
  return std::nullopt;
}

bool MessageRecord::is(const char* name) const {
  std::optional<size_t> index = find_attribute(name);
  return index && attribute[*index];
}

std::string read_text_bytes(MessageBase& base) {
  base.start_text();
  std::string text;
  uint8_t block[4096];
  while (text.size() < kMaxTextBytes) {
    const size_t n = base.get_text_block(block, std::min(sizeof block, kMaxTextBytes - text.size()));
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(block), n);
  }
  // The read that finds nothing left gives a 0 and ends the text; a format
  // may leave that 0 out of its blocks.
  if (!text.empty() && text.back() == 0 && base.end_of_text()) text.pop_back();
  return text;
}

MessageRecord read_current_message(MessageBase& base, bool with_text) {
  MessageRecord record;
  base.read_header();
  record.number = base.get_message_number();
  record.stored_number = base.get_stored_number();
  record.from = base.get_from();
  record.to = base.get_to();
  record.subject = base.get_subject();
  record.date = base.get_date();
  record.time = base.get_time();
  base.get_orig_address(record.orig);
  base.get_dest_address(record.dest);
  record.reply_to = base.get_reply_to();
  record.next_reply = base.get_next_reply();
  record.cost = base.get_cost();
  for (size_t i = 0; i < kAttributeCount; ++i) {
    record.attribute[i] = (base.*attributes()[i].get)();
  }
  if (with_text) {
    // get_control_lines reads the text itself; the text is read after it.
    record.control_lines = base.get_control_lines();
    record.text = read_text_bytes(base);
    record.header_control_lines = lines_apart_from_text(record.control_lines, record.text);
  }
  return record;
}

std::vector<TextLine> split_text(const std::string& text) {
  std::vector<TextLine> lines;
  std::string current;
  bool after_cr = false;
  bool open_line = false;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back({current});
      current.clear();
      open_line = false;
      after_cr = true;
      continue;
    }
    if (c == '\n' && after_cr) {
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

namespace {

// The n-th word (from 1) of a control line's value; words are separated by
// spaces.
std::string value_word(const std::string& value, int n) {
  size_t start = 0;
  for (int i = 1;; ++i) {
    start = value.find_first_not_of(' ', start);
    if (start == std::string::npos) return {};
    size_t end = value.find(' ', start);
    if (i == n) return value.substr(start, end == std::string::npos ? end : end - start);
    if (end == std::string::npos) return {};
    start = end;
  }
}

bool small_number(const std::string& text, uint16_t* value) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 0xFFFF) return false;
  *value = static_cast<uint16_t>(n);
  return true;
}

// The zone of an address text zone:net/node, or false.
bool zone_of(const std::string& address, uint16_t* zone) {
  size_t colon = address.find(':');
  return colon != std::string::npos && small_number(address.substr(0, colon), zone);
}

}  // namespace

void complete_addresses(MessageRecord& message) {
  for (const TextLine& line : split_text(message.text)) {
    if (!line.is_control()) continue;
    std::string keyword = control_keyword(line.text);
    std::string value = control_value(line.text);
    uint16_t number = 0;
    if (keyword == "FMPT" && message.orig.point == 0 &&
        small_number(value_word(value, 1), &number)) {
      message.orig.point = number;
    } else if (keyword == "TOPT" && message.dest.point == 0 &&
               small_number(value_word(value, 1), &number)) {
      message.dest.point = number;
    } else if (keyword == "INTL") {
      if (message.dest.zone == 0 && zone_of(value_word(value, 1), &number))
        message.dest.zone = number;
      if (message.orig.zone == 0 && zone_of(value_word(value, 2), &number))
        message.orig.zone = number;
    }
  }
}

std::string normalise_time(const std::string& time) {
  std::string t = time;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  if (t.size() >= 2 && t[1] == ':') t.insert(t.begin(), '0');
  if (t.size() > 5) t.resize(5);
  return t;
}

std::string control_keyword(const std::string& line) {
  size_t start = (!line.empty() && line[0] == '\x01') ? 1 : 0;
  size_t end = line.find_first_of(": ", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string control_value(const std::string& line) {
  size_t start = (!line.empty() && line[0] == '\x01') ? 1 : 0;
  size_t end = line.find_first_of(": ", start);
  if (end == std::string::npos) return {};
  if (line[end] == ':') ++end;
  while (end < line.size() && line[end] == ' ') ++end;
  return line.substr(end);
}

}  // namespace morvalen::mbtool
