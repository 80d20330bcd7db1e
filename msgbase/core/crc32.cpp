// SPDX-License-Identifier: MIT
#include "msgbase/core/crc32.h"

#include <array>

namespace morvalen {
namespace {

// Builds the lookup table at compile time, so crc32_update folds in a byte with one lookup instead
// of eight shift steps.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table = {};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32_update(uint32_t crc, std::string_view bytes) {
  // Empty input returns crc as it came.
  for (unsigned char byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace morvalen
