// SPDX-License-Identifier: MIT
// The plain values the library and its callers share: a FidoNet network
// address, a calendar date and time, and the attributes of a message. No behaviour; the conversions live
// beside the code that needs them.
#ifndef MORVALEN_INCLUDE_MORVALEN_VALUES_H_
#define MORVALEN_INCLUDE_MORVALEN_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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

// The attributes of a message, with the meaning of the FTS-0001 attribute
// of the same name. `echoed` is the format's export state: whether the mail
// processor still has to send the message on. Deleted messages are not
// among the messages at all.
enum class Attribute : uint8_t {
  local,            // written on this system
  received,         // read by its addressee
  private_,         // for the addressee only
  crash,            // send at once, directly
  kill_sent,        // delete after sending
  sent,
  file_attach,      // the subject names files to send
  receipt_request,
  audit_request,
  is_receipt,       // this message is a return receipt
  file_request,
  echoed,
};
inline constexpr size_t kAttributeCount = 12;

// A set of attributes.
class Attributes {
 public:
  constexpr Attributes() = default;
  constexpr Attributes(std::initializer_list<Attribute> on) {
    for (Attribute a : on) set(a);
  }
  constexpr bool has(Attribute a) const { return (bits_ >> bit(a)) & 1u; }
  constexpr Attributes& set(Attribute a, bool on = true) {
    bits_ = on ? (bits_ | (1u << bit(a))) : (bits_ & ~(1u << bit(a)));
    return *this;
  }
  constexpr Attributes& clear(Attribute a) { return set(a, false); }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(Attributes, Attributes) = default;
  // Those in either set, those in both, those of the first not in the second.
  friend constexpr Attributes operator|(Attributes a, Attributes b) { return Attributes(a.bits_ | b.bits_); }
  friend constexpr Attributes operator&(Attributes a, Attributes b) { return Attributes(a.bits_ & b.bits_); }
  friend constexpr Attributes operator-(Attributes a, Attributes b) { return Attributes(a.bits_ & ~b.bits_); }

 private:
  constexpr explicit Attributes(uint32_t bits) : bits_(bits) {}
  static constexpr unsigned bit(Attribute a) { return static_cast<unsigned>(a); }
  uint32_t bits_ = 0;
};

}  // namespace morvalen

#endif  // MORVALEN_INCLUDE_MORVALEN_VALUES_H_
