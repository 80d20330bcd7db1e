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

// One number of an address; its low 16 bits are kept.
bool read_part(std::string_view piece, uint16_t* part) {
  int32_t value = 0;
  bool ok = parse_number(piece, &value);
  *part = ok ? static_cast<uint16_t>(value) : 0;
  return ok;
}

}  // namespace

// Letter case does not matter: only digits and the hexadecimal letters
// (either case) make numbers. Works on views of `text`, without copies:
// every header read parses two addresses.
bool parse_address(std::string_view text, const NetAddress& fallback, NetAddress* address) {
  std::string_view s = trim_view(text, ' ');
  bool ok = true;
  *address = fallback;
  address->point = 0;

  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    ok &= read_part(s.substr(0, colon), &address->zone);
    s.remove_prefix(colon + 1);
  }
  if (size_t slash = s.find('/'); slash != std::string_view::npos) {
    ok &= read_part(s.substr(0, slash), &address->net);
    s.remove_prefix(slash + 1);
  }
  if (size_t dot = s.find('.'); dot != std::string_view::npos) {
    read_part(s.substr(dot + 1), &address->point);  // a bad point is just 0
    s = s.substr(0, dot);
  }
  if (std::string_view node = trim_view(s, ' '); !node.empty()) ok &= read_part(node, &address->node);
  return ok;
}

}  // namespace morvalen
