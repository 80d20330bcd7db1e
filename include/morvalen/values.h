// SPDX-License-Identifier: MIT
/// @file
/// The plain values the library and its callers share: a FidoNet network
/// address, a calendar date and time, and the attributes of a message. No
/// behaviour; the conversions live beside the code that needs them.
#ifndef MORVALEN_INCLUDE_MORVALEN_VALUES_H_
#define MORVALEN_INCLUDE_MORVALEN_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace morvalen {

/// A FidoNet address, zone:net/node.point.
///
/// @code
///   morvalen::NetAddress hub{2, 250, 0, 0};  // "2:250/0"
/// @endcode
struct NetAddress {
  uint16_t zone = 0;   ///< 1 to 6 in FidoNet proper; 0 where a format keeps none
  uint16_t net = 0;    ///< the net within the zone
  uint16_t node = 0;   ///< the node within the net
  uint16_t point = 0;  ///< the point of the node; 0 for the node itself
  /// Field for field.
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

/// A local date and time as the message bases keep them (no time zone: the
/// writer's own clock; Message::written_utc() applies the TZUTC offset).
///
/// @code
///   morvalen::DateTime when{2027, 1, 4, 13, 21, 34};
/// @endcode
struct DateTime {
  uint16_t year = 0;    ///< the full year, 1996; 0 for "not dated"
  uint16_t month = 0;   ///< 1 to 12
  uint16_t day = 0;     ///< 1 to 31
  uint16_t hour = 0;    ///< 0 to 23
  uint16_t minute = 0;  ///< 0 to 59
  uint16_t second = 0;  ///< 0 to 59; 0 where the format keeps no seconds
  /// Field for field.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// The attributes of a message, with the meaning of the FTS-0001 attribute
/// of the same name. `echoed` is the format's export state: whether the mail
/// processor still has to send the message on. Deleted messages are not
/// among the messages at all.
enum class Attribute : uint8_t {
  local,            ///< written on this system
  received,         ///< read by its addressee
  private_,         ///< for the addressee only
  crash,            ///< send at once, directly
  kill_sent,        ///< delete after sending
  sent,             ///< sent on
  file_attach,      ///< the subject names files to send
  receipt_request,  ///< the addressee's system is asked for a receipt
  audit_request,    ///< every system on the way is asked for a receipt
  is_receipt,       ///< this message is a return receipt
  file_request,     ///< the subject names files to fetch
  echoed,           ///< waiting to be sent on by the mail processor (where the format keeps that)
};
/// How many attributes there are.
inline constexpr size_t kAttributeCount = 12;

/// A set of attributes.
///
/// @code
///   morvalen::Attributes flags{morvalen::Attribute::private_, morvalen::Attribute::local};
///   if (flags.has(morvalen::Attribute::private_)) flags.clear(morvalen::Attribute::local);
/// @endcode
class Attributes {
 public:
  /// The empty set.
  constexpr Attributes() = default;
  /// The set of these attributes.
  constexpr Attributes(std::initializer_list<Attribute> on) {
    for (Attribute a : on) set(a);
  }
  /// True when `a` is in the set.
  constexpr bool has(Attribute a) const { return (bits_ >> bit(a)) & 1u; }
  /// Puts `a` in the set (or takes it out when `on` is false).
  constexpr Attributes& set(Attribute a, bool on = true) {
    bits_ = on ? (bits_ | (1u << bit(a))) : (bits_ & ~(1u << bit(a)));
    return *this;
  }
  /// Takes `a` out of the set.
  constexpr Attributes& clear(Attribute a) { return set(a, false); }
  /// True when no attribute is in the set.
  constexpr bool empty() const { return bits_ == 0; }
  /// The same attributes.
  friend constexpr bool operator==(Attributes, Attributes) = default;
  /// Those in either set.
  friend constexpr Attributes operator|(Attributes a, Attributes b) { return Attributes(a.bits_ | b.bits_); }
  /// Those in both sets.
  friend constexpr Attributes operator&(Attributes a, Attributes b) { return Attributes(a.bits_ & b.bits_); }
  /// Those of the first set not in the second.
  friend constexpr Attributes operator-(Attributes a, Attributes b) { return Attributes(a.bits_ & ~b.bits_); }

 private:
  constexpr explicit Attributes(uint32_t bits) : bits_(bits) {}
  static constexpr unsigned bit(Attribute a) { return static_cast<unsigned>(a); }
  uint32_t bits_ = 0;
};

}  // namespace morvalen

#endif  // MORVALEN_INCLUDE_MORVALEN_VALUES_H_
