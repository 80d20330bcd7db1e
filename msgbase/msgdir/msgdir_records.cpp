// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_records.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Read into 32 bits first, so that 65536 is seen to be out of range instead of wrapping to 0. On
  // failure *value keeps what it held, which the point lines rely on.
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
  // "2:250/3" gives 2. No colon, or a part before it that is not a number, gives 0.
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

// The four characters of a keyword as one number, letters in upper case.
constexpr uint32_t word4(const char* k) {
  return static_cast<uint32_t>(static_cast<uint8_t>(k[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(k[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(k[2])) << 8 | static_cast<uint8_t>(k[3]);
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
  // Without a dot, find returns npos and the whole name is taken as the number. The extension
  // itself is not checked here.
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
  // 0x20CF4000 splits into 0x20CF, stored as CF 20, and 0x4000, stored as 00 40.
  encode_fixed16(p, static_cast<uint16_t>(value >> 16));  // the date
  encode_fixed16(p + 2, static_cast<uint16_t>(value));    // the time
}

PackedDateTime decode_dos_stamp(const uint8_t* p) {
  // Widened before the shift: a 16-bit value would be promoted to signed int, and a date word from
  // 0x8000 up would not fit.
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
  if (line.size() < kControlKeywordLength) return false;
  uint32_t start = 0;
  for (size_t i = 0; i < kControlKeywordLength; ++i) {
    const char c = line[i];
    start = start << 8 | static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return start == word4("INTL") || start == word4("TOPT") || start == word4("FMPT") ||
         start == word4("MSGI");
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

namespace {

// Reads the line at `at` (up to the CR at `cr`, or the text's end) as a
// control line, where it may be one.
void scan_line(std::string_view text, size_t at, size_t cr, ControlValues* values) {
  // Only an INTL, TOPT, FMPT or MSGID line sets anything: any other line is
  // passed over without being read as a line.
  if (!may_start_control_line(text, at)) return;
  // A line as it stands in the text is the line get_line gives when it is
  // short and holds nothing get_line drops; only other lines are read
  // through the display line reader.
  std::string_view raw = text.substr(at, cr - at);
  std::string line;
  const bool as_it_stands =
      raw.size() < kControlLineMax && std::none_of(raw.begin(), raw.end(), [](char c) {
        return c == '\n' || c == static_cast<char>(0x8D);
      });
  if (!as_it_stands) {
    DisplayLineReader reader;
    reader.text = text;
    reader.position = at;
    line = reader.next_line(kControlLineMax);
    // A line too long for a control line: the rest of it is passed over.
    raw = line;
  }
  if (!raw.empty() && raw.front() == kControlMark) raw.remove_prefix(1);
  parse_intl_line(raw, values);
  parse_point_line(raw, values);
  parse_msgid_line(raw, values);
}

}  // namespace

namespace {

// True for the bytes a line that may be a control line can begin with:
// the first letters of the keywords in either case, the 0x01 mark, and
// what get_line drops (LF, the soft line end). The other lines, nearly all,
// are told by their first byte.
constexpr std::array<bool, 256> kMayBeginControlLine = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("ITFMitfm\x01\n\x8d", 11)) table[static_cast<uint8_t>(c)] = true;
  return table;
}();

}  // namespace

size_t scan_control_lines(std::string_view text, ControlValues* values) {
  // Every line start: the text's, and the byte after each CR, up to the NUL
  // that ends the text. Both are found sixteen bytes at a time where the
  // machine compares that many at once: a search per line costs more than
  // the line on texts of short lines.
  size_t line_start = 0;
  size_t end = text.size();
  auto line_ends_at = [&](size_t cr) {
    if (line_start < cr && kMayBeginControlLine[static_cast<uint8_t>(text[line_start])]) {
      scan_line(text.substr(0, end), line_start, cr, values);
    }
    line_start = cr + 1;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  for (; i + 16 <= end; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
    const unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, nul)));
    if (nuls != 0) {
      end = i + static_cast<size_t>(__builtin_ctz(nuls));
      crs &= (nuls & -nuls) - 1;  // the CRs before the NUL
    }
    for (; crs != 0; crs &= crs - 1) line_ends_at(i + static_cast<size_t>(__builtin_ctz(crs)));
    if (nuls != 0) break;
  }
#endif
  for (; i < end; ++i) {
    if (text[i] == '\0') {
      end = i;
      break;
    }
    if (text[i] == '\r') line_ends_at(i);
  }
  if (line_start < end) line_ends_at(end);
  return end;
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
