// SPDX-License-Identifier: MIT
#include "app/message_identity.h"

#include <algorithm>
#include <cstdint>

namespace morvalen::notifier {
namespace {

// How much of the text goes into the identity.
constexpr uint32_t kIdentityTextBytes = 4096;

// FNV-1a, 64 bits: stable across builds and platforms, which the marker
// file and the names of half-written output files rely on.
class Digest {
 public:
  void add(const std::string& text) {
    for (char c : text) add_byte(static_cast<uint8_t>(c));
    add_byte(0);  // keeps "ab"+"c" apart from "a"+"bc"
  }
  void add(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) add_byte(static_cast<uint8_t>(value >> shift));
  }
  void add(const NetAddress& address) {
    add(address.zone);
    add(address.net);
    add(address.node);
    add(address.point);
  }
  std::string hex() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    uint64_t value = state_;
    for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kHex[value & 0x0F];
    return text;
  }

  void add_byte(uint8_t byte) {
    state_ ^= byte;
    state_ *= 0x100000001b3ULL;
  }
 private:
  uint64_t state_ = 0xcbf29ce484222325ULL;
};

std::string identity_of(MessageBase& base, std::string_view text, bool with_number) {
  Digest digest;
  if (with_number) digest.add(static_cast<uint32_t>(base.get_stored_number()));
  digest.add(base.get_from());
  digest.add(base.get_to());
  digest.add(base.get_subject());
  digest.add(base.get_date());
  digest.add(base.get_time());
  NetAddress orig, dest;
  base.get_orig_address(orig);
  base.get_dest_address(dest);
  digest.add(orig);
  digest.add(dest);
  // Mail gated in the same minute often agrees in every header field; the
  // start of the text tells it apart. The bytes are those get_char gives,
  // the 0 of a read that found nothing left included, as identities have
  // always been made (markers and work files of earlier runs name
  // messages by them).
  const size_t taken = std::min<size_t>(text.size(), kIdentityTextBytes);
  for (size_t i = 0; i < taken; ++i) digest.add_byte(static_cast<uint8_t>(text[i]));
  return digest.hex();
}

}  // namespace

std::string message_identity(MessageBase& base, std::string_view text) { return identity_of(base, text, true); }

std::string mail_identity(MessageBase& base, std::string_view text) { return identity_of(base, text, false); }

std::string message_identity(MessageBase& base) {
  std::string start;
  base.start_text();
  while (start.size() < kIdentityTextBytes && !base.end_of_text()) start.push_back(static_cast<char>(base.get_char()));
  return message_identity(base, start);
}

}  // namespace morvalen::notifier
