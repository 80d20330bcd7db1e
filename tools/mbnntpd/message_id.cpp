// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/message_id.h"

#include <cstdint>

namespace morvalen::nntpd {

std::string message_id_for_number(int64_t stored_number, std::string_view newsgroup) {
  // Appended piece by piece: GCC 12 misreports an overlap in inlined
  // "literal" + temporary chains at -O3.
  std::string id = "<";
  id += std::to_string(stored_number);
  id += '@';
  id += newsgroup;
  id += ".morvalen>";
  return id;
}

bool parse_number_id(std::string_view id, std::string* newsgroup, int64_t* number) {
  constexpr std::string_view kSuffix = ".morvalen>";
  // Beyond the suffix, '<', one digit, '@' and a one-letter group take four characters.
  if (id.size() < kSuffix.size() + 4 || id.front() != '<' ||
      id.substr(id.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const size_t at = id.find('@');
  // One to ten digits may stand before the '@', so value cannot overflow in the loop: 9999999999
  // fits int64_t and is refused by the range check after it.
  if (at == std::string_view::npos || at < 2 || at > 11) return false;
  int64_t value = 0;
  for (char c : id.substr(1, at - 1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The outputs are written only past this last check, so a refused id leaves them untouched.
  if (value > INT32_MAX) return false;
  *number = value;
  *newsgroup = std::string(id.substr(at + 1, id.size() - kSuffix.size() - at - 1));
  return true;
}

}  // namespace morvalen::nntpd
