#include "msgbase/net_address.h"

#include "msgbase/text.h"

namespace morvalen {

std::string address_to_text(const NetAddress& address) {
  std::string text = std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
                     std::to_string(address.node);
  if (address.point != 0) text += "." + std::to_string(address.point);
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

// The common shape, "zone:net/node" or "zone:net/node.point" in digits
// only, read in one pass; false for any other shape (then the general
// reading below applies, which gives the same answer for this shape).
bool parse_plain_address(std::string_view text, NetAddress* address) {
  constexpr char kSeparators[] = {':', '/', '.'};
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t part = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 9) return false;  // could leave the 32-bit range
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
    } else if (part < 3 && c == kSeparators[part] && digits > 0) {
      ++part;
      digits = 0;
    } else {
      return false;
    }
  }
  if (part < 2 || digits == 0) return false;
  address->zone = static_cast<uint16_t>(parts[0]);
  address->net = static_cast<uint16_t>(parts[1]);
  address->node = static_cast<uint16_t>(parts[2]);
  address->point = static_cast<uint16_t>(parts[3]);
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
