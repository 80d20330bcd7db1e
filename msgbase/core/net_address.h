// SPDX-License-Identifier: MIT
// FidoNet network addresses: zone:net/node.point.
#ifndef MORVALEN_MSGBASE_CORE_NET_ADDRESS_H_
#define MORVALEN_MSGBASE_CORE_NET_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "morvalen/values.h"

namespace morvalen {

// NetAddress itself is one of the public values (morvalen/values.h).

// zone:net/node, with ".point" only when the point is not 0.
std::string address_to_text(const NetAddress& address);

// Reads an address in any of its partial forms ("1:2/3.4", "251/7", "7",
// ".3"); missing zone, net and node come from `fallback`, a missing point is
// 0. False when a zone, net or node number is bad (a bad point is 0).
bool parse_address(std::string_view text, const NetAddress& fallback, NetAddress* address);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_NET_ADDRESS_H_
