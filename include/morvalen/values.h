// SPDX-License-Identifier: MIT
// The plain values the library and its callers share: a FidoNet network
// address and a calendar date and time. No behaviour; the conversions live
// beside the code that needs them.
#ifndef MORVALEN_INCLUDE_MORVALEN_VALUES_H_
#define MORVALEN_INCLUDE_MORVALEN_VALUES_H_

#include <cstdint>

namespace morvalen {

// zone:net/node.point
struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// A local date and time as the message bases keep them (no time zone).
struct DateTime {
  uint16_t year = 0;  // full year, 1996
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace morvalen

#endif  // MORVALEN_INCLUDE_MORVALEN_VALUES_H_
