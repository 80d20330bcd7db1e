// SPDX-License-Identifier: MIT
#include "msgbase/core/net_address.h"

#include "msgbase/core/text.h"

namespace morvalen {

std::string address_to_text(const NetAddress& address) {
  // Appended piece by piece into one string: a chain of operator+ on
  // temporaries builds and copies a new string at each step (and GCC 12,
  // inlining those, warns of an overlapping copy that cannot happen).
  std::string text = std::to_string(address.zone);
  text += ':';
  text += std::to_string(address.net);
  text += '/';
  text += std::to_string(address.node);
  if (address.point != 0) {
    text += '.';
    text += std::to_string(address.point);
  }
  return text;
}

namespace {

// Where `c` first stands in `s`, or npos (a loop: these texts are short
// and a library search costs more than it saves).
size_t index_of(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

// One number of an address; its low 16 bits are kept.
bool read_part(std::string_view piece, uint16_t* part) {
  int32_t value = 0;
  bool ok = parse_number(piece, &value);
  *part = ok ? static_cast<uint16_t>(value) : 0;
  return ok;
}

// The digits from `at` to the first non-digit, `at` moved past them; false
// when there are none, or more than nine (which could leave 32 bits).
bool read_digits(const char*& at, const char* end, uint32_t* value) {
  const char* first = at;
  uint32_t number = 0;
  while (at != end && static_cast<unsigned char>(*at - '0') < 10) {
    number = number * 10 + static_cast<uint32_t>(*at - '0');
    ++at;
  }
  *value = number;
  return at != first && at - first <= 9;
}

// The common shape, "zone:net/node" or "zone:net/node.point" in digits
// only, read in one pass; false for any other shape (then the general
// reading below applies, which gives the same answer for this shape).
bool parse_plain_address(std::string_view text, NetAddress* address) {
  const char* at = text.data();
  const char* const end = at + text.size();
  uint32_t zone = 0, net = 0, node = 0, point = 0;
  if (!read_digits(at, end, &zone) || at == end || *at++ != ':') return false;
  if (!read_digits(at, end, &net) || at == end || *at++ != '/') return false;
  if (!read_digits(at, end, &node)) return false;
  if (at != end && (*at++ != '.' || !read_digits(at, end, &point) || at != end)) return false;
  address->zone = static_cast<uint16_t>(zone);
  address->net = static_cast<uint16_t>(net);
  address->node = static_cast<uint16_t>(node);
  address->point = static_cast<uint16_t>(point);
  return true;
}

}  // namespace

// Letter case does not matter: only digits and the hexadecimal letters
// (either case) make numbers. Works on views of `text`, without copies:
// every header read parses two addresses.
bool parse_address(std::string_view text, const NetAddress& fallback, NetAddress* address) {
  if (parse_plain_address(text, address)) return true;
  std::string_view s = trim_view(text, ' ');
  bool ok = true;
  *address = fallback;
  address->point = 0;

  if (size_t colon = index_of(s, ':'); colon != std::string_view::npos) {
    ok &= read_part(s.substr(0, colon), &address->zone);
    s.remove_prefix(colon + 1);
  }
  if (size_t slash = index_of(s, '/'); slash != std::string_view::npos) {
    ok &= read_part(s.substr(0, slash), &address->net);
    s.remove_prefix(slash + 1);
  }
  if (size_t dot = index_of(s, '.'); dot != std::string_view::npos) {
    read_part(s.substr(dot + 1), &address->point);  // a bad point is just 0
    s = s.substr(0, dot);
  }
  if (std::string_view node = trim_view(s, ' '); !node.empty()) ok &= read_part(node, &address->node);
  return ok;
}

}  // namespace morvalen
