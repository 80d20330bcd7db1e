// SPDX-License-Identifier: MIT
// The standard reflected CRC-32 (polynomial 0xEDB88320), one byte at a time.
// Message bases hash names with it: the register starts at 0xFFFFFFFF and the
// result is not inverted at the end (JAM on lower-cased names, Ezycom on
// upper-cased ones).
#ifndef MORVALEN_MSGBASE_CORE_CRC32_H_
#define MORVALEN_MSGBASE_CORE_CRC32_H_

#include <cstdint>
#include <string_view>

namespace morvalen {

// Feeds `bytes` into the register `crc` and returns the new register.
uint32_t crc32_update(uint32_t crc, std::string_view bytes);

// crc32_update from 0xFFFFFFFF, not inverted.
inline uint32_t crc32_of(std::string_view bytes) { return crc32_update(0xFFFFFFFFu, bytes); }

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_CRC32_H_
