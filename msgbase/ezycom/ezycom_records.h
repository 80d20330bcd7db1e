// SPDX-License-Identifier: MIT
// The Ezycom message base on disk. Each area keeps a header file of fixed
// 186-byte records and a text file of plain bytes inside a numbered group
// directory under the base directory; small files in the base directory
// summarise all areas, and a combined last-read file holds per-user words.
// All numbers are little-endian. Every record of the format is here; what
// differs between Ezycom 1.02 and 1.10 is ezycom_layout.h's.
//
//   base_dir/AREA<g>/msgh<nnn>.bbs   EzycomHeader per message, in the order written
//   base_dir/AREA<g>/msgt<nnn>.bbs   the texts: lines ended by CR, then one NUL
//                                    (1.10: mh<nnnnn>.bbs and mt<nnnnn>.bbs)
//   base_dir/msgfast.bbs             8-byte EzycomFastRecord per unreceived new message
//   base_dir/msgexprt.bbs            export flags, one byte per area
//   base_dir/msgcount.bbs            u16 message counts, one per area
//   system_dir/lastcomb.bbs          per user: groups of 17 u16 (one unused + 16 areas)
//
// The names of an area's two files are ezycom_names.h's.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_RECORDS_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_RECORDS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/ezycom/ezycom_names.h"
#include "morvalen/values.h"
#include "msgbase/core/net_address.h"

namespace morvalen::ezycom {

// Error numbers of this format.
inline constexpr uint16_t kErrorTextOffset = 400;  // text_start outside the text file
inline constexpr uint16_t kErrorBadArea = 401;     // no area number of the layout
inline constexpr uint16_t kErrorAreaPacked = 402;  // the header file was replaced since it was read
inline constexpr uint16_t kErrorMessageGone = 403;  // an update's message was packed away
inline constexpr uint16_t kErrorNotLocked = 404;    // unlock without the writers' lock held
inline constexpr uint16_t kErrorNotEzycom = 405;    // the header file is not an Ezycom header file
inline constexpr uint16_t kErrorFieldNotKept = 406;  // a value the record or word cannot hold
inline constexpr uint16_t kErrorOtherLayout = 407;   // the area's files are named by the other layout

// text_start and text_length are signed 32-bit, so no text reaches past
// 2 GiB - 1 of the text file: append refuses one that would
// (kErrorTextTooLong).

// EzycomHeader: 186 bytes.
inline constexpr uint16_t kHeaderSize = 186;
inline constexpr size_t kPrevReplyOffset = 0;         // u16
inline constexpr size_t kNextReplyOffset = 2;         // u16
inline constexpr size_t kTextStartOffset = 4;         // s32, byte offset in the text file
inline constexpr size_t kTextLengthOffset = 8;        // s32, the closing NUL included
inline constexpr size_t kDestAddressOffset = 12;      // 4 x u16: zone, net, node, point
inline constexpr size_t kOrigAddressOffset = 20;      // 4 x u16
inline constexpr size_t kCostOffset = 28;             // u16, carried unchanged
inline constexpr size_t kMsgAttrOffset = 30;          // u8, kMsg* bits
inline constexpr size_t kNetAttrOffset = 31;          // u8, kNet* bits
                                                      // 32: u8 not interpreted, carried through
inline constexpr size_t kPostDateTimeOffset = 33;     // u32 PackedDateTime
inline constexpr size_t kSecondDateTimeOffset = 37;   // u32 PackedDateTime, written equal
inline constexpr size_t kWhoToOffset = 41;            // 36: length-prefixed, 35 characters
inline constexpr size_t kWhoFromOffset = 77;          // 36: length-prefixed, 35 characters
inline constexpr size_t kSubjectOffset = 113;         // 73: length-prefixed, 72 characters
inline constexpr size_t kNameFieldSize = 36;
inline constexpr size_t kSubjectFieldSize = 73;

// msg_attr bits (0x04 and 0x80 are carried through).
inline constexpr uint8_t kMsgDeleted = 0x01;
inline constexpr uint8_t kMsgNetExport = 0x02;   // netmail waiting for export
inline constexpr uint8_t kMsgPrivate = 0x08;
inline constexpr uint8_t kMsgReceived = 0x10;
inline constexpr uint8_t kMsgEchoExport = 0x20;  // echomail waiting for export
inline constexpr uint8_t kMsgLocal = 0x40;

// net_attr bits.
inline constexpr uint8_t kNetKillSent = 0x01;
inline constexpr uint8_t kNetSent = 0x02;
inline constexpr uint8_t kNetFileAttach = 0x04;
inline constexpr uint8_t kNetCrash = 0x08;
inline constexpr uint8_t kNetFileRequest = 0x10;
inline constexpr uint8_t kNetReceiptRequest = 0x20;
inline constexpr uint8_t kNetAuditRequest = 0x40;  // where other Ezycom software keeps it
inline constexpr uint8_t kNetIsReceipt = 0x80;

// The attributes and their bits, one entry each; echoed has the export bit
// of the kind of area (kMsgEchoExport, kMsgNetExport; none in a local area).
struct AttributeBit {
  Attribute attribute;
  size_t offset;  // kMsgAttrOffset or kNetAttrOffset
  uint8_t mask;
};
inline constexpr AttributeBit kAttributeBits[] = {
    {Attribute::local, kMsgAttrOffset, kMsgLocal},
    {Attribute::received, kMsgAttrOffset, kMsgReceived},
    {Attribute::private_, kMsgAttrOffset, kMsgPrivate},
    {Attribute::crash, kNetAttrOffset, kNetCrash},
    {Attribute::kill_sent, kNetAttrOffset, kNetKillSent},
    {Attribute::sent, kNetAttrOffset, kNetSent},
    {Attribute::file_attach, kNetAttrOffset, kNetFileAttach},
    {Attribute::receipt_request, kNetAttrOffset, kNetReceiptRequest},
    {Attribute::audit_request, kNetAttrOffset, kNetAuditRequest},
    {Attribute::is_receipt, kNetAttrOffset, kNetIsReceipt},
    {Attribute::file_request, kNetAttrOffset, kNetFileRequest},
};

// One header record kept as its bytes, so that a rewrite stores back every
// byte it did not change, whatever another program put there.
class EzycomHeader {
 public:
  using Image = std::array<uint8_t, kHeaderSize>;

  void clear() { image_.fill(0); }
  Image& image() { return image_; }
  const Image& image() const { return image_; }

  uint16_t prev_reply() const { return u16(kPrevReplyOffset); }
  void set_prev_reply(uint16_t v) { set_u16(kPrevReplyOffset, v); }
  uint16_t next_reply() const { return u16(kNextReplyOffset); }
  void set_next_reply(uint16_t v) { set_u16(kNextReplyOffset, v); }
  int32_t text_start() const { return static_cast<int32_t>(u32(kTextStartOffset)); }
  void set_text_start(int32_t v) { set_u32(kTextStartOffset, static_cast<uint32_t>(v)); }
  int32_t text_length() const { return static_cast<int32_t>(u32(kTextLengthOffset)); }
  void set_text_length(int32_t v) { set_u32(kTextLengthOffset, static_cast<uint32_t>(v)); }
  NetAddress dest_address() const { return address(kDestAddressOffset); }
  void set_dest_address(const NetAddress& a) { set_address(kDestAddressOffset, a); }
  NetAddress orig_address() const { return address(kOrigAddressOffset); }
  void set_orig_address(const NetAddress& a) { set_address(kOrigAddressOffset, a); }
  uint16_t cost() const { return u16(kCostOffset); }
  void set_cost(uint16_t v) { set_u16(kCostOffset, v); }
  uint32_t post_date_time() const { return u32(kPostDateTimeOffset); }
  void set_post_date_time(uint32_t v) { set_u32(kPostDateTimeOffset, v); }
  uint32_t second_date_time() const { return u32(kSecondDateTimeOffset); }
  void set_second_date_time(uint32_t v) { set_u32(kSecondDateTimeOffset, v); }

  bool msg_flag(uint8_t mask) const { return (image_[kMsgAttrOffset] & mask) != 0; }
  void set_msg_flag(uint8_t mask, bool on) { set_bits(kMsgAttrOffset, mask, on); }
  bool net_flag(uint8_t mask) const { return (image_[kNetAttrOffset] & mask) != 0; }
  void set_net_flag(uint8_t mask, bool on) { set_bits(kNetAttrOffset, mask, on); }

  std::string who_to() const { return prefixed(kWhoToOffset, kNameFieldSize); }
  void set_who_to(std::string_view s) { set_prefixed(kWhoToOffset, kNameFieldSize, s); }
  std::string who_from() const { return prefixed(kWhoFromOffset, kNameFieldSize); }
  void set_who_from(std::string_view s) { set_prefixed(kWhoFromOffset, kNameFieldSize, s); }
  std::string subject() const { return prefixed(kSubjectOffset, kSubjectFieldSize); }
  void set_subject(std::string_view s) { set_prefixed(kSubjectOffset, kSubjectFieldSize, s); }

 private:
  uint16_t u16(size_t offset) const;
  uint32_t u32(size_t offset) const;
  void set_u16(size_t offset, uint16_t v);
  void set_u32(size_t offset, uint32_t v);
  NetAddress address(size_t offset) const;
  void set_address(size_t offset, const NetAddress& a);
  void set_bits(size_t offset, uint8_t mask, bool on);
  // A length byte, then the characters. A length byte larger than the field
  // (a damaged record) is read as the whole field.
  std::string prefixed(size_t offset, size_t field_size) const;
  void set_prefixed(size_t offset, size_t field_size, std::string_view s);

  Image image_{};
};

// EzycomFastRecord: 8 bytes, appended to msgfast.bbs.
inline constexpr uint16_t kFastRecordSize = 8;
inline constexpr size_t kFastNameCrcOffset = 0;       // u32
inline constexpr size_t kFastAreaOffset = 4;          // u16
inline constexpr size_t kFastMessageOffset = 6;       // u16, low 16 bits of the number
std::array<uint8_t, kFastRecordSize> encode_fast_record(uint32_t name_crc, uint16_t area,
                                                        int32_t message_number);

// CRC-32 of the upper-cased name, register from 0xFFFFFFFF, not inverted.
uint32_t name_crc(std::string_view name);

// EzycomExportFlags: one byte per area at area - 1. EzycomAreaCounts: one
// u16 per area at 2 x (area - 1). Their sizes are the layout's
// (ezycom_layout.h).
inline int32_t export_flag_offset(uint16_t area) { return area - 1; }
inline int32_t count_record(uint16_t area) { return area - 1; }  // in records of 2 bytes
// Writers lock an area's count word (its two bytes) around updating it.
inline int32_t count_lock_offset(uint16_t area) { return 2 * (area - 1); }
inline constexpr int32_t kCountLockLength = 2;

// EzycomLastRead: the byte offset of the area's word inside one user's
// record. Word number (area - 1) + (area - 1) / 16 + 1: each group of 16
// areas is preceded by one word this system does not use.
inline int32_t last_read_word_offset(uint16_t area) {
  int32_t index = area - 1;
  return 2 * (index + index / 16 + 1);
}

// File names, spelled as this system creates them; the platform finds them
// in any letter case.
inline constexpr char kFastFileName[] = "msgfast.bbs";
inline constexpr char kExportFileName[] = "msgexprt.bbs";
inline constexpr char kCountFileName[] = "msgcount.bbs";
inline constexpr char kLastReadFileName[] = "lastcomb.bbs";

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_RECORDS_H_
