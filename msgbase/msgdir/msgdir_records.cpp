// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_records.h"

#include "msgbase/core/codec.h"
#include "msgbase/core/text.h"

namespace morvalen::msgdir {
namespace {

// The characters of `text` from 1-based `position`, `count` of them; the
// field is always padded, so the piece is always whole.
std::string piece(std::string_view text, size_t position, size_t count) {
  return std::string(text.substr(position - 1, count));
}

// 1 to 12 for "JAN" to "DEC" in any letter case, 0 for anything else.
int month_number(std::string_view name) {
  const std::string upper = upper_text(name);
  for (int month = 1; month <= 12; ++month) {
    if (upper == upper_text(month_name(month))) return month;
  }
  return 0;
}

std::string two_digit(int value) { return pad_left(std::to_string(value % 100), '0', 2); }

std::string zeros_for_spaces(std::string text) {
  for (char& c : text) {
    if (c == ' ') c = '0';
  }
  return text;
}

// A number of 0 to 65535, or false.
bool parse_u16(std::string_view text, uint16_t* value) {
  int32_t number = 0;
  if (!parse_number(text, &number) || number < 0 || number > 0xFFFF) return false;
  *value = static_cast<uint16_t>(number);
  return true;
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

}  // namespace

bool number_from_file_name(std::string_view file_name, int32_t* number) {
  int32_t value = 0;
  if (!parse_number(file_name.substr(0, file_name.find('.')), &value)) return false;
  if (value < kLowestNumber || value > kHighestNumber) return false;
  *number = value;
  return true;
}

std::string message_file_name(int32_t number) { return number_to_text(number) + kMessageExtension; }

bool parse_header_date(std::string_view field, std::string* date, std::string* time) {
  const std::string s = pad_right(field.substr(0, field.find('\0')), ' ', kDateTimeLength);
  std::string new_date, new_time;
  auto month_day_year = [&](size_t month_at, size_t day_at, size_t year_at) {
    return two_digit(month_number(piece(s, month_at, 3))) + "-" + piece(s, day_at, 2) + "-" +
           piece(s, year_at, 2);
  };
  if (s[2] == ' ' && s[10] == ' ') {  // DD Mon YY  HH:MM:SS
    new_time = piece(s, 12, 5);
    new_date = month_day_year(4, 1, 8);
  } else if (s[2] == ' ') {  // DD Mon YY HH:MM
    new_time = piece(s, 11, 5);
    new_date = month_day_year(4, 1, 8);
  } else if (s[3] == ' ') {  // Www DD Mon YY HH:MM
    new_time = piece(s, 15, 5);
    new_date = month_day_year(8, 5, 12);
  } else if (s[2] == '-') {  // DD-MM-YYYY HH:MM
    new_time = piece(s, 12, 5);
    new_date = piece(s, 4, 3) + piece(s, 1, 3) + piece(s, 9, 2);
  } else {
    return false;
  }
  if (new_date.size() != 8 || new_time.size() != 5) return false;
  *date = zeros_for_spaces(new_date);
  *time = zeros_for_spaces(new_time);
  return true;
}

std::string header_date_part(std::string_view date) {
  const std::string d = pad_right(date, ' ', 8);
  return piece(d, 4, 2) + " " + month_name(text_to_number(piece(d, 1, 2))) + " " + piece(d, 7, 2) +
         "  ";
}

PackedDateTime packed_from_texts(std::string_view date, std::string_view time) {
  const std::string d = pad_right(date, ' ', 8);
  const std::string t = pad_right(time, ' ', 5);
  int year = text_to_number(piece(d, 7, 2));
  year += year < 80 ? 2000 : 1900;
  DateTime value;
  value.year = static_cast<uint16_t>(year);
  value.month = static_cast<uint16_t>(text_to_number(piece(d, 1, 2)));
  value.day = static_cast<uint16_t>(text_to_number(piece(d, 4, 2)));
  value.hour = static_cast<uint16_t>(text_to_number(piece(t, 1, 2)));
  value.minute = static_cast<uint16_t>(text_to_number(piece(t, 4, 2)));
  return pack_date_time(value);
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
  values->dest_zone = zone_of(nth_word(line, 2));
  values->orig_zone = zone_of(nth_word(line, 3));
}

bool starts_with_control_keyword(std::string_view line) {
  return starts_with_keyword(line, "INTL") || starts_with_keyword(line, "TOPT") ||
         starts_with_keyword(line, "FMPT");
}

void parse_point_line(std::string_view line, ControlValues* values) {
  if (starts_with_keyword(line, "TOPT")) parse_u16(trim(nth_word(line, 2), ' '), &values->dest_point);
  if (starts_with_keyword(line, "FMPT")) parse_u16(trim(nth_word(line, 2), ' '), &values->orig_point);
}

}  // namespace morvalen::msgdir
