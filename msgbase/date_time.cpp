/*
 * Converts between split calendar fields, a 32-bit packed stamp and display text. The stamp holds
 * the date in its upper 16 bits and the time in the lower 16, so later moments compare greater.
 * Both packed text functions unpack first and print two digits a field, while format_date works
 * from unpacked fields and overlays them on a template whose length never changes.
 */
#include "msgbase/date_time.h"

#include "msgbase/text.h"
#include "platform/platform.h"

namespace morvalen {

PackedDateTime pack_date_time(const DateTime& d) {
  // Seven bits hold the year's distance from 1980, so 1980 to 2107 survive; 5 January 1996 gives
  // 16, 1 and 5, or 0x2025.
  uint32_t date = ((static_cast<uint32_t>(d.year - 1980) & 0x7F) << 9) | ((d.month & 0x0F) << 5) |
                  (d.day & 0x1F);
  // Five bits cannot hold 59, so seconds are halved: 59 is stored as 29 and unpacks as 58.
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

std::string two_digits(unsigned value) { return pad_left(std::to_string(value % 100), '0', 2); }

}  // namespace

std::string packed_date_text(PackedDateTime packed) {
  DateTime d = unpack_date_time(packed);
  return two_digits(d.month) + "-" + two_digits(d.day) + "-" + two_digits(d.year);
}

std::string packed_time_text(PackedDateTime packed) {
  DateTime d = unpack_date_time(packed);
  return two_digits(d.hour) + ":" + two_digits(d.minute) + ":" + two_digits(d.second);
}

std::string format_date(const DateTime& d, std::string_view template_text) {
  // The cut to 15 characters keeps every index inside upper.
  std::string result(template_text.substr(0, 15));
  char upper[15];
  for (size_t i = 0; i < result.size(); ++i) {
    const char c = result[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  // Codes are looked up in this copy, which place never changes, so letters written by a month
  // name are not taken for codes.
  const std::string_view codes(upper, result.size());
  // Each code is replaced where it first stands; a value is made only for
  // the codes the template holds (headers are dated by the thousand).
  auto place = [&](std::string_view code, auto value_of) {
    const size_t at = codes.find(code);
    if (at == std::string_view::npos) return;
    const std::string value = value_of();
    for (size_t i = 0; i < value.size() && at + i < result.size(); ++i) result[at + i] = value[i];
  };
  const bool four_digit_year = codes.find("YYYY") != std::string_view::npos;
  place("DD", [&] { return pad_left(std::to_string(d.day), '0', 2); });
  // "YY" is also found at the start of "YYYY"; the flag then selects four digits to cover the
  // whole run.
  place("YY", [&] {
    return four_digit_year ? pad_left(std::to_string(d.year), '0', 4) : two_digits(d.year);
  });
  place("MM", [&] { return pad_left(std::to_string(d.month), '0', 2); });
  place("HH", [&] { return pad_left(std::to_string(d.hour), ' ', 2); });
  place("SS", [&] { return pad_left(std::to_string(d.second), '0', 2); });
  place("II", [&] { return pad_left(std::to_string(d.minute), '0', 2); });
  place("NNN", [&] { return month_name(d.month); });
  return result;
}

std::string month_name(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return (month >= 1 && month <= 12) ? kNames[month - 1] : "???";
}

}  // namespace morvalen
