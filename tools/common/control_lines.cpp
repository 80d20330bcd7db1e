// SPDX-License-Identifier: MIT
#include "tools/common/control_lines.h"

#include <cstdint>

#include "msgbase/core/message_text.h"

namespace morvalen::common {
namespace {

// The n-th word (from 1) of a value; words are separated by spaces.
std::string_view value_word(std::string_view value, int n) {
  size_t start = 0;
  for (int i = 1;; ++i) {
    // A run of spaces counts as one separator, since each word is looked for at the next
    // non-space: in "  a  b" word 2 is "b". A value with too few words gives an empty view.
    start = value.find_first_not_of(' ', start);
    if (start == std::string_view::npos) return {};
    const size_t end = value.find(' ', start);
    if (i == n) return value.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) return {};
    start = end;
  }
}

// The five-character cap keeps the sum at 99999 or less, so the 32-bit total can't overflow before
// the 0xFFFF check. "65535" passes, "65536" and "" fail, and a failure leaves *value untouched.
bool small_number(std::string_view text, uint16_t* value) {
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

// The zone of an address text zone:net/node.
bool zone_of(std::string_view address, uint16_t* zone) {
  const size_t colon = address.find(':');
  return colon != std::string_view::npos && small_number(address.substr(0, colon), zone);
}

}  // namespace

namespace {

std::string_view without_marker(std::string_view line) {
  if (!line.empty() && line[0] == '\x01') line.remove_prefix(1);
  return line;
}

}  // namespace

std::string_view control_keyword(std::string_view line) {
  return morvalen::control_keyword(without_marker(line));
}

std::string_view control_value(std::string_view line) { return morvalen::control_value(without_marker(line)); }

// The keyword must match exactly, letter case included. The result is a view, not a copy, so
// `lines` has to stay alive and unchanged while it is used.
std::optional<std::string_view> control_value_of(const std::vector<std::string>& lines,
                                                 std::string_view keyword) {
  for (const std::string& line : lines) {
    if (control_keyword(line) == keyword) return control_value(line);
  }
  return std::nullopt;
}

// Only fields that are still 0 are filled, so a header's own value wins, and so does the first
// usable line over later ones.
void complete_addresses(const std::vector<std::string>& lines, NetAddress* orig, NetAddress* dest) {
  for (const std::string& line : lines) {
    const std::string_view keyword = control_keyword(line);
    const std::string_view value = control_value(line);
    uint16_t number = 0;
    if (keyword == "FMPT" && orig->point == 0 && small_number(value_word(value, 1), &number)) {
      orig->point = number;
    } else if (keyword == "TOPT" && dest->point == 0 && small_number(value_word(value, 1), &number)) {
      dest->point = number;
    } else if (keyword == "INTL") {
      // The destination comes first in INTL: "2:240/1 1:5020/3" offers zone 2 to dest and zone 1
      // to orig, each taken independently of the other.
      if (dest->zone == 0 && zone_of(value_word(value, 1), &number)) dest->zone = number;
      if (orig->zone == 0 && zone_of(value_word(value, 2), &number)) orig->zone = number;
    }
  }
}

}  // namespace morvalen::common
