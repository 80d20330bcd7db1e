// SPDX-License-Identifier: MIT
#include "app/message_identity.h"

#include <algorithm>
#include <cstdint>

#include "msgbase/core/date_time.h"
#include "msgbase/core/engine_base.h"

namespace morvalen::notifier {
namespace {

// How much of the text goes into the identity.
constexpr size_t kIdentityTextBytes = 4096;

// FNV-1a, 64 bits: stable across builds and platforms, which the marker
// file and the names of half-written output files rely on.
class Digest {
 public:
  void add(std::string_view text) {
    for (char c : text) add_byte(static_cast<uint8_t>(c));
    add_byte(0);  // keeps "ab"+"c" apart from "a"+"bc"
  }
  void add(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) add_byte(static_cast<uint8_t>(value >> shift));
  }
  void add(const NetAddress& address) {
    add(uint32_t{address.zone});
    add(uint32_t{address.net});
    add(uint32_t{address.node});
    add(uint32_t{address.point});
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

std::string identity_of(const Header& header, const FormatRules& rules, std::string_view text, bool with_number) {
  Digest digest;
  if (with_number) digest.add(static_cast<uint32_t>(header.key));
  digest.add(header.from);
  digest.add(header.to);
  digest.add(header.subject);
  digest.add(month_day_year_text(header.written));
  digest.add(time_text_of(header.written, rules.time_text));
  digest.add(header.orig);
  digest.add(header.dest);
  // Mail gated in the same minute often agrees in every header field; the
  // start of the text tells it apart.
  const size_t taken = std::min(text.size(), kIdentityTextBytes);
  for (size_t i = 0; i < taken; ++i) digest.add_byte(static_cast<uint8_t>(text[i]));
  // get_char's answer to the read that found nothing left, in every format
  // whose text does not end with its last character.
  if (taken < kIdentityTextBytes && rules.text_end != DisplayLineReader::End::kWithLastCharacter) {
    digest.add_byte(0);
  }
  return digest.hex();
}

}  // namespace

std::string message_identity(const Header& header, const FormatRules& rules, std::string_view text) {
  return identity_of(header, rules, text, true);
}

std::string mail_identity(const Header& header, const FormatRules& rules, std::string_view text) {
  return identity_of(header, rules, text, false);
}

std::string message_identity(Cursor& cursor, const FormatRules& rules) {
  const Header header = cursor.header();
  StoredText text;
  if (!cursor.read_bytes(&text).ok()) text = StoredText();
  return message_identity(header, rules, text.bytes);
}

}  // namespace morvalen::notifier
