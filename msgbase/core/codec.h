// SPDX-License-Identifier: MIT
// Little-endian codecs for on-disk records. Every record of every format is
// encoded and decoded field by field through these, never through a packed
// struct, so that layouts are portable and visible in one place.
#ifndef MORVALEN_MSGBASE_CORE_CODEC_H_
#define MORVALEN_MSGBASE_CORE_CODEC_H_

#include <cstdint>

namespace morvalen {

inline void encode_fixed8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void encode_fixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void encode_fixed32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void encode_signed16(uint8_t* p, int16_t v) { encode_fixed16(p, static_cast<uint16_t>(v)); }
inline void encode_signed32(uint8_t* p, int32_t v) { encode_fixed32(p, static_cast<uint32_t>(v)); }

inline uint8_t decode_fixed8(const uint8_t* p) { return p[0]; }
inline uint16_t decode_fixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t decode_fixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t decode_signed16(const uint8_t* p) { return static_cast<int16_t>(decode_fixed16(p)); }
inline int32_t decode_signed32(const uint8_t* p) { return static_cast<int32_t>(decode_fixed32(p)); }

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_CODEC_H_
