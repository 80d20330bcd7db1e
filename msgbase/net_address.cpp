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
  bool ok = parse_number(trim(piece, ' '), &value);
  *part = ok ? static_cast<uint16_t>(value) : 0;
  return ok;
}

}  // namespace

bool parse_address(std::string_view text, const NetAddress& fallback, NetAddress* address) {
  std::string s = trim(upper_text(text), ' ');
  bool ok = true;
  *address = fallback;
  address->point = 0;

  if (size_t colon = s.find(':'); colon != std::string::npos) {
    ok &= read_part(std::string_view(s).substr(0, colon), &address->zone);
    s = s.substr(colon + 1);
  }
  if (size_t slash = s.find('/'); slash != std::string::npos) {
    ok &= read_part(std::string_view(s).substr(0, slash), &address->net);
    s = s.substr(slash + 1);
  }
  if (size_t dot = s.find('.'); dot != std::string::npos) {
    read_part(std::string_view(s).substr(dot + 1), &address->point);  // a bad point is just 0
    s = s.substr(0, dot);
  }
  if (std::string node = trim(s, ' '); !node.empty()) ok &= read_part(node, &address->node);
  return ok;
}

}  // namespace morvalen
