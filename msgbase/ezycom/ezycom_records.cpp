// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_records.h"

#include <algorithm>

#include "msgbase/core/codec.h"
#include "msgbase/core/crc32.h"
#include "msgbase/core/text.h"

namespace morvalen::ezycom {

// Reads and writes the fields of a 186-byte header record in place, so bytes no setter touches
// stay as they were loaded. The public accessors in the class pass fixed offsets down to these
// helpers, which do no bounds check of their own. Two free functions build the fast-index record
// and the name checksum that goes into it.
uint16_t EzycomHeader::u16(size_t offset) const { return decode_fixed16(&image_[offset]); }
uint32_t EzycomHeader::u32(size_t offset) const { return decode_fixed32(&image_[offset]); }
void EzycomHeader::set_u16(size_t offset, uint16_t v) { encode_fixed16(&image_[offset], v); }
void EzycomHeader::set_u32(size_t offset, uint32_t v) { encode_fixed32(&image_[offset], v); }

NetAddress EzycomHeader::address(size_t offset) const {
  return {u16(offset), u16(offset + 2), u16(offset + 4), u16(offset + 6)};
}

void EzycomHeader::set_address(size_t offset, const NetAddress& a) {
  set_u16(offset, a.zone);
  set_u16(offset + 2, a.net);
  set_u16(offset + 4, a.node);
  set_u16(offset + 6, a.point);
}

void EzycomHeader::set_bits(size_t offset, uint8_t mask, bool on) {
  image_[offset] = static_cast<uint8_t>(on ? image_[offset] | mask : image_[offset] & ~mask);
}

std::string EzycomHeader::prefixed(size_t offset, size_t field_size) const {
  // One byte of the field is the length itself, so a name field of 36 yields at most 35
  // characters.
  size_t length = std::min<size_t>(image_[offset], field_size - 1);
  return std::string(reinterpret_cast<const char*>(&image_[offset + 1]), length);
}

void EzycomHeader::set_prefixed(size_t offset, size_t field_size, std::string_view s) {
  size_t length = std::min(s.size(), field_size - 1);
  // Zeroing the whole field first keeps the tail of a longer old value from staying behind a
  // shorter new one.
  std::fill_n(&image_[offset], field_size, 0);
  image_[offset] = static_cast<uint8_t>(length);
  std::copy_n(s.data(), length, &image_[offset + 1]);
}

std::array<uint8_t, kFastRecordSize> encode_fast_record(uint32_t crc, uint16_t area,
                                                        int32_t message_number) {
  std::array<uint8_t, kFastRecordSize> record{};
  encode_fixed32(&record[kFastNameCrcOffset], crc);
  encode_fixed16(&record[kFastAreaOffset], area);
  // The cast drops the upper half: message 65537 is stored as 1.
  encode_fixed16(&record[kFastMessageOffset], static_cast<uint16_t>(message_number));
  return record;
}

uint32_t name_crc(std::string_view name) { return crc32_of(upper_text(name)); }

}  // namespace morvalen::ezycom
