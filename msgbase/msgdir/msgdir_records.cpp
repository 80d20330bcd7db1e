// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_records.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "msgbase/core/codec.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/text.h"

namespace morvalen::msgdir {
namespace {

// 1 to 12 for "JAN" to "DEC" in any letter case, 0 for anything else.
int month_number(std::string_view name) {
  static constexpr const char* kMonths = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  if (name.size() != 3) return 0;
  char upper[3];
  for (size_t i = 0; i < 3; ++i) {
    upper[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
  }
  for (int month = 0; month < 12; ++month) {
    if (std::equal(upper, upper + 3, kMonths + 3 * month)) return month + 1;
  }
  return 0;
}

// A number of 0 to 65535, or false.
bool parse_u16(std::string_view text, uint16_t* value) {
  int32_t number = 0;
  if (!parse_number(text, &number) || number < 0 || number > 0xFFFF) return false;
  *value = static_cast<uint16_t>(number);
  return true;
}

// The n-th word of `line` as nth_word gives it, without a copy: words are
// runs of characters other than space, tab and ";", and a word that follows
// a ";" starts with it (so that it is no number).
std::string_view word_of(std::string_view line, int n) {
  auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
  size_t i = 0;
  for (int count = 1; i < line.size(); ++count) {
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    if (count == n) {
      if (start > 0 && line[start - 1] == ';') --start;
      return line.substr(start, i - start);
    }
  }
  return {};
}

// The zone of a word "zone:net/node": the part before its first ":".
uint16_t zone_of(std::string_view word) {
  size_t colon = word.find(':');
  uint16_t zone = 0;
  if (colon == std::string_view::npos || !parse_u16(trim(word.substr(0, colon), ' '), &zone)) {
    return 0;
  }
  return zone;
}

// `keyword` is in upper case; the line's letters count in either case.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char c = line[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) != keyword[i]) return false;
  }
  return true;
}

struct AttributeBit {
  Attribute attribute;
  uint16_t mask;
};

const std::array<AttributeBit, 11>& attribute_bits() {
  static constexpr std::array<AttributeBit, 11> kBits = {{
      {Attribute::private_, kAttrPrivate},
      {Attribute::crash, kAttrCrash},
      {Attribute::received, kAttrReceived},
      {Attribute::sent, kAttrSent},
      {Attribute::file_attach, kAttrFileAttach},
      {Attribute::kill_sent, kAttrKillSent},
      {Attribute::local, kAttrLocal},
      {Attribute::file_request, kAttrFileRequest},
      {Attribute::receipt_request, kAttrReceiptRequest},
      {Attribute::is_receipt, kAttrIsReceipt},
      {Attribute::audit_request, kAttrAuditRequest},
  }};
  return kBits;
}

}  // namespace

bool number_from_file_name(std::string_view file_name, int32_t* number) {
  int32_t value = 0;
  if (!parse_number(file_name.substr(0, file_name.find('.')), &value)) return false;
  if (value < kLowestNumber || value > kHighestNumber) return false;
  *number = value;
  return true;
}

std::string message_file_name(int32_t number) { return number_to_text(number) + kMessageExtension; }

bool parse_header_date(std::string_view field, DateTime* when) {
  char s[kDateTimeLength];
  const size_t length = std::min(field.find('\0'), kDateTimeLength);
  std::fill(std::copy_n(field.begin(), std::min(length, field.size()), s), s + kDateTimeLength, ' ');
  // 1-based positions of the form's pieces: time (HH:MM), day, month name
  // (or month digits), year.
  size_t time_at, day_at, month_at, year_at;
  bool month_by_name = true, with_seconds = false;
  if (s[2] == ' ' && s[10] == ' ') {  // DD Mon YY  HH:MM:SS
    time_at = 12, day_at = 1, month_at = 4, year_at = 8, with_seconds = true;
  } else if (s[2] == ' ') {  // DD Mon YY HH:MM
    time_at = 11, day_at = 1, month_at = 4, year_at = 8;
  } else if (s[3] == ' ') {  // Www DD Mon YY HH:MM
    time_at = 15, day_at = 5, month_at = 8, year_at = 12;
  } else if (s[2] == '-') {  // DD-MM-YYYY HH:MM
    time_at = 12, day_at = 1, month_at = 4, year_at = 9, month_by_name = false;
  } else {
    return false;
  }
  // Two characters as a number, a space counting as 0; a piece that is no
  // number is 0.
  auto two = [&s](size_t at) -> uint16_t {
    const char high = s[at - 1] == ' ' ? '0' : s[at - 1];
    const char low = s[at] == ' ' ? '0' : s[at];
    if (high < '0' || high > '9' || low < '0' || low > '9') return 0;
    return static_cast<uint16_t>((high - '0') * 10 + (low - '0'));
  };
  uint16_t month = 0;
  if (month_by_name) {
    month = static_cast<uint16_t>(month_number(std::string_view(s + month_at - 1, 3)));
  } else {
    month = two(month_at);
  }
  DateTime parsed;
  parsed.day = two(day_at);
  parsed.month = month;
  parsed.year = full_year(two(year_at));
  parsed.hour = two(time_at);
  parsed.minute = two(time_at + 3);
  // Only the FTS-0001 form has seconds; a field cut after the minutes (or
  // with other characters there) counts as second 0.
  parsed.second = with_seconds && s[time_at + 4] == ':' ? two(time_at + 6) : 0;
  *when = parsed;
  return true;
}

void put_header_date(const DateTime& when, uint8_t* field) {
  std::fill_n(field, kDateTimeLength, 0);
  if (when == DateTime{}) return;
  char text[kDateTimeLength + 8];
  std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", when.day % 100,
                month_name(when.month).c_str(), when.year % 100, when.hour % 100,
                when.minute % 100, when.second % 100);
  std::copy_n(text, std::min<size_t>(std::strlen(text), kDateTimeLength - 1), field);
}

void encode_dos_stamp(uint8_t* p, PackedDateTime value) {
  encode_fixed16(p, static_cast<uint16_t>(value >> 16));  // the date
  encode_fixed16(p + 2, static_cast<uint16_t>(value));    // the time
}

PackedDateTime decode_dos_stamp(const uint8_t* p) {
  return (static_cast<uint32_t>(decode_fixed16(p)) << 16) | decode_fixed16(p + 2);
}

void parse_intl_line(std::string_view line, ControlValues* values) {
  if (!starts_with_keyword(line, "INTL")) return;
  values->intl = true;
  values->dest_zone = zone_of(word_of(line, 2));
  values->orig_zone = zone_of(word_of(line, 3));
}

void parse_msgid_line(std::string_view line, ControlValues* values) {
  if (values->msgid || !starts_with_keyword(line, "MSGID:")) return;
  std::string_view word = word_of(line.substr(6), 1);
  word = word.substr(0, word.find_first_of(".@"));
  const size_t colon = word.find(':');
  const size_t slash = word.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return;
  NetAddress address;
  if (!parse_u16(word.substr(0, colon), &address.zone) ||
      !parse_u16(word.substr(colon + 1, slash - colon - 1), &address.net) ||
      !parse_u16(word.substr(slash + 1), &address.node)) {
    return;
  }
  values->msgid = true;
  values->msgid_address = address;
}

bool starts_with_control_keyword(std::string_view line) {
  return starts_with_keyword(line, "INTL") || starts_with_keyword(line, "TOPT") ||
         starts_with_keyword(line, "FMPT") || starts_with_keyword(line, "MSGI");
}

void zones_of_message(const ControlValues& values, uint16_t orig_net, uint16_t orig_node,
                      uint16_t default_zone, uint16_t* orig_zone, uint16_t* dest_zone) {
  if (values.intl) {
    *orig_zone = values.orig_zone;
    *dest_zone = values.dest_zone;
    return;
  }
  const NetAddress& id = values.msgid_address;
  const bool by_msgid = values.msgid && id.zone != 0 && id.net == orig_net && id.node == orig_node;
  *orig_zone = *dest_zone = by_msgid ? id.zone : default_zone;
}

void parse_point_line(std::string_view line, ControlValues* values) {
  if (starts_with_keyword(line, "TOPT")) parse_u16(word_of(line, 2), &values->dest_point);
  if (starts_with_keyword(line, "FMPT")) parse_u16(word_of(line, 2), &values->orig_point);
}

namespace {

// False when the text line at `at` cannot begin with a keyword that
// scan_control_lines takes: its first characters as get_line reads them,
// without line feeds and soft line ends, then without one leading 0x01.
// Most lines are told by their first letter.
bool may_start_control_line(std::string_view text, size_t at) {
  char start[kControlKeywordLength];
  size_t length = 0;
  bool mark_dropped = false;
  for (; at < text.size() && length < kControlKeywordLength; ++at) {
    const uint8_t c = static_cast<uint8_t>(text[at]);
    if (c == '\r') break;
    if (c == '\n' || c == 0x8D || c == 0) continue;
    if (c == static_cast<uint8_t>(kControlMark) && length == 0 && !mark_dropped) {
      mark_dropped = true;
      continue;
    }
    if (length == 0) {
      const uint8_t upper = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
      if (upper != 'I' && upper != 'T' && upper != 'F' && upper != 'M') return false;
    }
    start[length++] = static_cast<char>(c);
  }
  return starts_with_control_keyword(std::string_view(start, length));
}

}  // namespace

void scan_control_lines(std::string_view text, ControlValues* values) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t cr = text.find('\r', at);
    const size_t line_end = cr == std::string_view::npos ? text.size() : cr + 1;
    // Only an INTL, TOPT or FMPT line sets anything: any other line is
    // passed over without being read as a line.
    if (!may_start_control_line(text, at)) {
      at = line_end;
      continue;
    }
    // A line as it stands in the text is the line get_line gives when it
    // is short and holds nothing get_line drops; only other lines are read
    // through the display line reader.
    std::string_view raw = text.substr(at, line_end - at);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() < kControlLineMax &&
        raw.find_first_of(std::string_view("\n\x8d", 2)) == std::string_view::npos) {
      if (!raw.empty() && raw.front() == kControlMark) raw.remove_prefix(1);
      parse_intl_line(raw, values);
      parse_point_line(raw, values);
      parse_msgid_line(raw, values);
    } else {
      DisplayLineReader reader;
      reader.text = text;
      reader.position = at;
      std::string line = reader.next_line(kControlLineMax);
      std::string_view rest = line;
      if (!rest.empty() && rest.front() == kControlMark) rest.remove_prefix(1);
      parse_intl_line(rest, values);
      parse_point_line(rest, values);
      parse_msgid_line(rest, values);
      // A line too long for a control line: the rest of it is passed over.
    }
    at = line_end;
  }
}

Attributes attributes_of_word(uint16_t word) {
  Attributes attributes;
  for (const AttributeBit& bit : attribute_bits()) attributes.set(bit.attribute, (word & bit.mask) != 0);
  attributes.set(Attribute::echoed, true);
  return attributes;
}

uint16_t word_of_attributes(const Attributes& attributes, uint16_t word) {
  for (const AttributeBit& bit : attribute_bits()) {
    word = attributes.has(bit.attribute) ? static_cast<uint16_t>(word | bit.mask)
                                         : static_cast<uint16_t>(word & ~bit.mask);
  }
  return word;
}

}  // namespace morvalen::msgdir
