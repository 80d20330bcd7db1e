// SPDX-License-Identifier: MIT
// Dates and times as the message bases keep them: the MS-DOS packed date and
// time, and the interface's texts "MM-DD-YY" and HH:MM.
#ifndef MORVALEN_MSGBASE_CORE_DATE_TIME_H_
#define MORVALEN_MSGBASE_CORE_DATE_TIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvalen/values.h"

namespace morvalen {

// DateTime itself is one of the public values (morvalen/values.h).

// MS-DOS packed date and time: the date in the high word (bits 0-4 day, 5-8
// month, 9-15 year - 1980), the time in the low word (bits 0-4 second / 2,
// 5-10 minute, 11-15 hour).
using PackedDateTime = uint32_t;

PackedDateTime pack_date_time(const DateTime& date_time);
DateTime unpack_date_time(PackedDateTime packed);

// The current local date and time, packed.
PackedDateTime now_packed();

std::string packed_date_text(PackedDateTime packed);  // MM-DD-YY
std::string packed_time_text(PackedDateTime packed);  // HH:MM:SS

// Fills a template of at most 15 characters: DD, MM, YY (YYYY for four
// digits), HH (hour, space-filled), II (minute), SS, NNN (month name).
std::string format_date(const DateTime& date_time, std::string_view template_text);

// format_date(date_time, "MM-DD-YY") and format_date(date_time, "HH:II"),
// written without reading a template: every JAM header read is dated with
// both, and the template costs more than the digits.
std::string month_day_year_text(const DateTime& date_time);
std::string hour_minute_text(const DateTime& date_time);

// The offset from UTC, in minutes east, that a TZUTC control line's value
// gives ("0100", "-0500", "+0530", blanks around it allowed): an optional
// sign and exactly four digits, at most 14 hours and 59 minutes; nothing
// for any other value.
std::optional<int> tzutc_minutes(std::string_view value);

// "Jan" ... "Dec", "???" for any other number.
std::string month_name(int month);
// "Sun" ... "Sat": the day of the week of a date of the Gregorian calendar,
// as Internet dates write it.
std::string weekday_name(int64_t year, int64_t month, int64_t day);

// ---- The calendar, once for every format and tool ----

// The full year of a two-digit year as FidoNet software reads one: 80 to
// 99 are 1980 to 1999, 0 to 79 are 2000 to 2079 (no DOS date lies before
// 1980). A year of more than two digits is returned as it is.
uint16_t full_year(int two_digit_year);

// Days since 1 January 1970 of a date of the Gregorian calendar (negative
// before), and back.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
void civil_from_days(int64_t days, int64_t* year, int64_t* month, int64_t* day);

// A date and time taken as UTC, in seconds since 1970, and back. The
// messages' dates are local times of their writers; these are for the
// formats that store Unix times (JAM) and for arithmetic on days.
int64_t unix_seconds_of(const DateTime& date_time);
DateTime date_time_of_unix_seconds(int64_t seconds);

// The interface's texts: "MM-DD-YY" and "HH:MM" or "HH:MM:SS" (an hour
// written with a space for its leading zero, as some formats do, is read
// too). Fields that are missing or not digits leave those of `date_time`
// as they are; false when the text has none of these forms.
bool parse_date_text(std::string_view text, DateTime* date_time);
bool parse_time_text(std::string_view text, DateTime* date_time);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_DATE_TIME_H_
