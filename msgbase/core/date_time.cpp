// SPDX-License-Identifier: MIT
#include "msgbase/core/date_time.h"

#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen {

// Turns dates between DateTime fields, a packed 32-bit value, Unix seconds and text. Packing and
// unpacking mirror each other in two-second steps; the Unix side runs through a day count made by
// days_from_civil, which also serves weekday_name, and undone by civil_from_days. The text writers
// share put_number, so padding and cutting work alike. Out-of-range fields are masked when packed
// and cut to width when printed. No function here keeps state between calls.
PackedDateTime pack_date_time(const DateTime& d) {
  // Seven bits of year reach from 1980 to 2107; 2108 wraps, as 128 & 0x7F is 0 and reads back as
  // 1980.
  uint32_t date = ((static_cast<uint32_t>(d.year - 1980) & 0x7F) << 9) | ((d.month & 0x0F) << 5) |
                  (d.day & 0x1F);
  uint32_t time = ((d.hour & 0x1F) << 11) | ((d.minute & 0x3F) << 5) | ((d.second / 2) & 0x1F);
  return (date << 16) | time;
}

DateTime unpack_date_time(PackedDateTime packed) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  DateTime d;
  d.year = static_cast<uint16_t>(1980 + (date >> 9));
  d.month = static_cast<uint16_t>((date >> 5) & 0x0F);
  d.day = static_cast<uint16_t>(date & 0x1F);
  d.hour = static_cast<uint16_t>(time >> 11);
  d.minute = static_cast<uint16_t>((time >> 5) & 0x3F);
  d.second = static_cast<uint16_t>((time & 0x1F) * 2);
  return d;
}

PackedDateTime now_packed() {
  platform::LocalTime now = platform::local_now();
  return pack_date_time({now.year, now.month, now.day, now.hour, now.minute, now.second});
}

namespace {

// The decimal digits of `value` right-justified in `width` characters with
// `fill`, or its first `width` digits when it has more (as pad_left of its
// decimal text). Headers are dated by the thousand: no strings are made.
void put_number(unsigned value, char fill, size_t width, char* out) {
  // Ten digits are enough for the largest 32-bit value, 4294967295.
  char reversed[10];
  size_t digits = 0;
  do {
    reversed[digits++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const size_t pad = digits < width ? width - digits : 0;
  for (size_t i = 0; i < pad; ++i) out[i] = fill;
  // The digits were stored last first. For 12345 in width 4, i = 0 reads reversed[4] and the
  // result is 1234; for 7 in width 2 the pad is 1 and reversed[0] follows it.
  for (size_t i = pad; i < width; ++i) out[i] = reversed[digits - 1 - (i - pad)];
}

// put_number(value, fill, 2, out), the digits of nearly every date field
// written in place.
inline void put_two_digits(unsigned value, char fill, char* out) {
  // Two places cannot hold it: 100 / 10 added to '0' would give a colon.
  if (value >= 100) {
    put_number(value, fill, 2, out);
    return;
  }
  out[0] = value < 10 ? fill : static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

std::string two_digits(unsigned value) {
  char digits[2];
  // The remainder keeps the last two digits, so 1996 gives 96; without it put_two_digits would
  // write the first two, 19.
  put_two_digits(value % 100, '0', digits);
  return std::string(digits, 2);
}

}  // namespace

std::string packed_date_text(PackedDateTime packed) {
  DateTime d = unpack_date_time(packed);
  return two_digits(d.month) + "-" + two_digits(d.day) + "-" + two_digits(d.year);
}

std::string packed_time_text(PackedDateTime packed) {
  DateTime d = unpack_date_time(packed);
  return two_digits(d.hour) + ":" + two_digits(d.minute) + ":" + two_digits(d.second);
}

std::string month_day_year_text(const DateTime& d) {
  char text[8] = {0, 0, '-', 0, 0, '-', 0, 0};
  put_two_digits(d.month, '0', text);
  put_two_digits(d.day, '0', text + 3);
  put_two_digits(d.year % 100u, '0', text + 6);
  return std::string(text, sizeof text);
}

std::string hour_minute_text(const DateTime& d) {
  char text[5] = {0, 0, ':', 0, 0};
  put_two_digits(d.hour, ' ', text);
  put_two_digits(d.minute, '0', text + 3);
  return std::string(text, sizeof text);
}

std::string format_date(const DateTime& d, std::string_view template_text) {
  // The cut also keeps indexes within codes below, and leaves 15 free to mean not found in kNone.
  std::string result(template_text.substr(0, 15));
  const size_t n = result.size();
  char codes[15];
  for (size_t i = 0; i < n; ++i) {
    const char c = result[i];
    codes[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  // Where each code first stands, found in one pass over the template.
  constexpr size_t kNone = 15;
  size_t day = kNone, year = kNone, month = kNone, hour = kNone, second = kNone, minute = kNone,
         month_text = kNone;
  bool four_digit_year = false;
  auto first = [](size_t& where, size_t at) {
    if (where == kNone) where = at;
  };
  for (size_t at = 0; at + 1 < n; ++at) {
    const char c = codes[at];
    if (c == 'N') {
      if (at + 2 < n && codes[at + 1] == 'N' && codes[at + 2] == 'N') first(month_text, at);
      continue;
    }
    if (codes[at + 1] != c) continue;
    switch (c) {
      case 'D': first(day, at); break;
      case 'Y':
        first(year, at);
        if (at + 3 < n && codes[at + 2] == 'Y' && codes[at + 3] == 'Y') four_digit_year = true;
        break;
      case 'M': first(month, at); break;
      case 'H': first(hour, at); break;
      case 'S': first(second, at); break;
      case 'I': first(minute, at); break;
      default: break;
    }
  }
  // Each code is replaced where it first stands, cut at the end of the text.
  auto place = [&](size_t at, const char* value, size_t length) {
    for (size_t i = 0; i < length && at + i < n; ++i) result[at + i] = value[i];
  };
  auto place_number = [&](size_t at, unsigned value, char fill, size_t width) {
    if (at == kNone) return;
    char digits[4];
    put_number(value, fill, width, digits);
    place(at, digits, width);
  };
  // All places were found before the first write, so letters put in by the month name cannot be
  // taken for a code.
  place_number(day, d.day, '0', 2);
  if (four_digit_year) {
    place_number(year, d.year, '0', 4);
  } else {
    place_number(year, d.year % 100u, '0', 2);
  }
  place_number(month, d.month, '0', 2);
  place_number(hour, d.hour, ' ', 2);
  place_number(second, d.second, '0', 2);
  place_number(minute, d.minute, '0', 2);
  if (month_text != kNone) {
    const std::string name = month_name(d.month);
    place(month_text, name.data(), name.size());
  }
  return result;
}

std::string month_name(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fallback has three characters too, so it fills NNN like a real name.
  return (month >= 1 && month <= 12) ? kNames[month - 1] : "???";
}

std::optional<int> tzutc_minutes(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  int sign = 1;
  if (value.front() == '-' || value.front() == '+') {
    sign = value.front() == '-' ? -1 : 1;
    value.remove_prefix(1);
  }
  if (value.size() != 4) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int hours = (value[0] - '0') * 10 + (value[1] - '0');
  const int minutes = (value[2] - '0') * 10 + (value[3] - '0');
  if (hours > 14 || minutes > 59) return std::nullopt;
  // The sign covers hours and minutes together: -0330 gives -(3 * 60 + 30) = -210.
  return sign * (hours * 60 + minutes);
}

// Five days before 1 January 1970, (-5 + 4) % 7 is -1; adding 7 gives 6, Sat.
std::string weekday_name(int64_t year, int64_t month, int64_t day) {
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // 1 January 1970 was a Thursday; the remainder is made positive for
  // dates before it.
  const int64_t weekday = ((days_from_civil(year, month, day) + 4) % 7 + 7) % 7;
  return kNames[weekday];
}

// ---- The calendar ----

uint16_t full_year(int two_digit_year) {
  if (two_digit_year < 0) return 0;
  if (two_digit_year >= 100) return static_cast<uint16_t>(two_digit_year);
  // The century turns at 80: 79 becomes 2079 and 80 becomes 1980.
  return static_cast<uint16_t>(two_digit_year >= 80 ? 1900 + two_digit_year : 2000 + two_digit_year);
}

// Howard Hinnant's algorithms: exact over the whole proleptic Gregorian
// calendar, with no table and no time zone.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // January and February count as the end of the year before, which puts the leap day last, out of
  // the month formula's way.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; year_of_era
  // then stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 is the days before month m: 0, 31 and 61 for
  // March, April and May.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 1 January 1970 counts as part of 1969, era 4: 4 * 146097 + 135080 = 719468, so the offset
  // makes that day 0.
  return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Takes out the leap days before dividing. On the last day of an era, 146096, the sum is 145999
  // and the year 399; without the last term it would be 146000 and give 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil; 10 and 11 are January and February, which belong
  // to the next year.
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * month_index + 2) / 5 + 1;
  *month = month_index < 10 ? month_index + 3 : month_index - 9;
  *year = year_of_era + era * 400 + (*month <= 2);
}

int64_t unix_seconds_of(const DateTime& d) {
  return days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

DateTime date_time_of_unix_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // For -1 the division gives day 0 and rest -1; the step back makes it day -1, second 86399, or
  // 31 December 1969 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0, month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  DateTime d;
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint16_t>(month);
  d.day = static_cast<uint16_t>(day);
  d.hour = static_cast<uint16_t>(rest / 3600);
  d.minute = static_cast<uint16_t>(rest / 60 % 60);
  d.second = static_cast<uint16_t>(rest % 60);
  return d;
}

namespace {

// The number of `count` digits at `at` (a space counts as a leading 0), or
// -1 when they are not there.
int digits_at(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    // Lets an hour padded with a space, such as " 9:07" from hour_minute_text, be read back.
    if (c == ' ') c = '0';
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool parse_date_text(std::string_view text, DateTime* d) {
  const int month = digits_at(text, 0, 2), day = digits_at(text, 3, 2), year = digits_at(text, 6, 2);
  // Nothing is stored unless all three numbers are there, so a failure leaves d untouched.
  if (month < 0 || day < 0 || year < 0) return false;
  d->month = static_cast<uint16_t>(month);
  d->day = static_cast<uint16_t>(day);
  d->year = full_year(year);
  return true;
}

bool parse_time_text(std::string_view text, DateTime* d) {
  const int hour = digits_at(text, 0, 2), minute = digits_at(text, 3, 2);
  if (hour < 0 || minute < 0) return false;
  d->hour = static_cast<uint16_t>(hour);
  d->minute = static_cast<uint16_t>(minute);
  // Seconds are optional: 09:05 and an unreadable seconds field both give 0.
  const int second = text.size() >= 8 ? digits_at(text, 6, 2) : -1;
  d->second = static_cast<uint16_t>(second < 0 ? 0 : second);
  return true;
}

}  // namespace morvalen
