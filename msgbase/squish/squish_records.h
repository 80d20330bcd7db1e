// SPDX-License-Identifier: MIT
// The records of a Squish message area, byte for byte. An area is three
// files sharing one base path: the data file (".sqd": a base header, then
// frames linked into a message chain and a free chain), the index file
// (".sqi": one 12-byte record per message, in message order) and the
// last-read file (".sql": one 32-bit value per user). All integers are
// little-endian; offsets in the data file are unsigned 32-bit byte offsets.
//
// Other Squish software shares these files, so every field is encoded and
// decoded at the offsets named here, and fields this system does not use are
// carried unchanged from what was read.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_RECORDS_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "msgbase/core/date_time.h"
#include "msgbase/core/net_address.h"

namespace morvalen {

// File name extensions. Created in lower case, found in any letter case.
inline constexpr const char* kSquishDataExtension = ".sqd";
inline constexpr const char* kSquishIndexExtension = ".sqi";
inline constexpr const char* kSquishLastReadExtension = ".sql";

inline constexpr uint32_t kSquishDefaultBaseHeaderLength = 256;
inline constexpr uint32_t kSquishMaxBaseHeaderLength = 356;  // longer headers are refused
inline constexpr uint32_t kSquishFrameHeaderSize = 28;       // frame headers are always 28 bytes
inline constexpr uint32_t kSquishMessageHeaderSize = 238;
inline constexpr uint32_t kSquishIndexRecordSize = 12;
inline constexpr size_t kSquishBaseNameMax = 77;  // characters of base_name
inline constexpr uint32_t kSquishTextBufferSize = 34000;  // to begin with; it grows
inline constexpr uint32_t kSquishWindowSize = 64 * 1024;  // reads of the data file
inline constexpr size_t kSquishFreeCacheEntries = 500;

inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint16_t kSquishMessageFrame = 0;
inline constexpr uint16_t kSquishFreeFrame = 1;

// The layout settings: the base header length and the frame header length
// used for offset arithmetic. Shared by the Squish bases of one thread;
// opening a base replaces them by that base's own values (a 0 in the base
// header keeps the current setting), and create_base writes the frame
// header length into a new base.
struct SquishLayout {
  uint32_t base_header_length = kSquishDefaultBaseHeaderLength;
  uint32_t frame_header_length = kSquishFrameHeaderSize;
};
inline thread_local SquishLayout squish_layout;

// SquishBaseHeader, at offset 0 of the data file.
namespace squish_base_header {
inline constexpr size_t kHeaderLength = 0;    // 16
inline constexpr size_t kReserved = 2;        // 16
inline constexpr size_t kMessageCount = 4;    // 32
inline constexpr size_t kHighestMessage = 8;  // 32
inline constexpr size_t kSkipCount = 12;      // 32
inline constexpr size_t kHighWater = 16;      // 32
inline constexpr size_t kNextUmsgid = 20;     // 32
inline constexpr size_t kBaseName = 24;       // 80 bytes, NUL-terminated
inline constexpr size_t kBaseNameSize = 80;
inline constexpr size_t kFirstFrame = 104;       // 32
inline constexpr size_t kLastFrame = 108;        // 32
inline constexpr size_t kFirstFreeFrame = 112;   // 32
inline constexpr size_t kLastFreeFrame = 116;    // 32
inline constexpr size_t kEndOffset = 120;        // 32
inline constexpr size_t kMaxMessages = 124;      // 32
inline constexpr size_t kKeepDays = 128;         // 16
inline constexpr size_t kFrameHeaderSize = 130;  // 16
inline constexpr size_t kTrailing = 132;         // reserved, and a longer header's own bytes
}  // namespace squish_base_header

struct SquishBaseHeader {
  uint16_t header_length = 0;
  uint16_t reserved = 0;
  uint32_t message_count = 0;
  uint32_t highest_message = 0;
  uint32_t skip_count = 0;
  uint32_t high_water = 0;
  uint32_t next_umsgid = 0;
  std::array<uint8_t, squish_base_header::kBaseNameSize> base_name{};
  uint32_t first_frame = 0;
  uint32_t last_frame = 0;
  uint32_t first_free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_offset = 0;
  uint32_t max_messages = 0;
  uint16_t keep_days = 0;
  uint16_t frame_header_size = 0;
  std::array<uint8_t, kSquishMaxBaseHeaderLength - squish_base_header::kTrailing> trailing{};
};

// Both take a buffer of kSquishMaxBaseHeaderLength bytes.
SquishBaseHeader decode_base_header(const uint8_t* bytes);
void encode_base_header(const SquishBaseHeader& header, uint8_t* bytes);

// SquishFrameHeader, 28 bytes at the start of every frame.
namespace squish_frame_header {
inline constexpr size_t kFrameId = 0;         // 32
inline constexpr size_t kNextFrame = 4;       // 32
inline constexpr size_t kPrevFrame = 8;       // 32
inline constexpr size_t kFrameLength = 12;    // 32, data bytes of the frame
inline constexpr size_t kMessageLength = 16;  // 32, data bytes in use
inline constexpr size_t kControlLength = 20;  // 32
inline constexpr size_t kFrameType = 24;      // 16
inline constexpr size_t kReserved = 26;       // 16
}  // namespace squish_frame_header

struct SquishFrameHeader {
  uint32_t frame_id = 0;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t message_length = 0;
  uint32_t control_length = 0;
  uint16_t frame_type = 0;
  uint16_t reserved = 0;
};

SquishFrameHeader decode_frame_header(const uint8_t* bytes);
void encode_frame_header(const SquishFrameHeader& header, uint8_t* bytes);

// SquishMessageHeader, 238 bytes at the start of a message frame's data.
namespace squish_message_header {
inline constexpr size_t kAttributes = 0;  // 32
inline constexpr size_t kFromName = 4;    // 36 bytes
inline constexpr size_t kToName = 40;     // 36 bytes
inline constexpr size_t kNameSize = 36;
inline constexpr size_t kSubject = 76;  // 72 bytes
inline constexpr size_t kSubjectSize = 72;
inline constexpr size_t kOrigAddress = 148;  // zone, net, node, point
inline constexpr size_t kDestAddress = 156;
inline constexpr size_t kDateWritten = 164;  // date word, then time word
inline constexpr size_t kDateArrived = 168;
inline constexpr size_t kUnused172 = 172;  // 16
inline constexpr size_t kReplyTo = 174;    // 32
inline constexpr size_t kReplies = 178;    // nine times 32
inline constexpr size_t kReplyCount = 9;
inline constexpr size_t kUnused214 = 214;  // 32
inline constexpr size_t kFtsDate = 218;    // 20 bytes
inline constexpr size_t kFtsDateSize = 20;
}  // namespace squish_message_header

// Names are read within their first 35 bytes and written as at most 34
// characters and a NUL; the subject within 72, at most 71 and a NUL.
inline constexpr size_t kSquishNameField = 35;
inline constexpr size_t kSquishSubjectField = 72;

struct SquishMessageHeader {
  uint32_t attributes = 0;
  std::array<uint8_t, squish_message_header::kNameSize> from_name{};
  std::array<uint8_t, squish_message_header::kNameSize> to_name{};
  std::array<uint8_t, squish_message_header::kSubjectSize> subject{};
  NetAddress orig_address;
  NetAddress dest_address;
  uint32_t date_written = 0;  // as stored: see squish_date_to_packed
  uint32_t date_arrived = 0;
  uint16_t unused_172 = 0;
  uint32_t reply_to = 0;
  std::array<uint32_t, squish_message_header::kReplyCount> replies{};
  uint32_t unused_214 = 0;
  std::array<uint8_t, squish_message_header::kFtsDateSize> fts_date{};
};

SquishMessageHeader decode_message_header(const uint8_t* bytes);
void encode_message_header(const SquishMessageHeader& header, uint8_t* bytes);

// SquishIndexRecord, 12 bytes per message in the index file.
namespace squish_index_record {
inline constexpr size_t kFrameOffset = 0;  // 32
inline constexpr size_t kUmsgid = 4;       // 32
inline constexpr size_t kToHash = 8;       // 32
}  // namespace squish_index_record

struct SquishIndexRecord {
  uint32_t frame_offset = 0;
  uint32_t umsgid = 0;
  uint32_t to_hash = 0;

  friend bool operator==(const SquishIndexRecord&, const SquishIndexRecord&) = default;
};

SquishIndexRecord decode_index_record(const uint8_t* bytes);
void encode_index_record(const SquishIndexRecord& record, uint8_t* bytes);
// `count` records in a row, as the index is read and written in runs.
void decode_index_records(const uint8_t* bytes, size_t count, SquishIndexRecord* records);

// A writer killed while it moved the records after a deleted one up by one
// place leaves some of them twice, beside each other, one perhaps cut at a
// page edge (squish_records.cpp tells which can go without losing a
// message). Whether there are any among `count` records, and dropping them
// from a table (the number dropped).
bool has_leftover_records(const SquishIndexRecord* records, size_t count);
size_t drop_leftover_records(std::vector<SquishIndexRecord>& records);
void encode_index_records(const SquishIndexRecord* records, size_t count, uint8_t* bytes);

// Attribute bits of SquishMessageHeader::attributes.
inline constexpr uint32_t kSquishPrivate = 0x0001;
inline constexpr uint32_t kSquishCrash = 0x0002;
inline constexpr uint32_t kSquishReceived = 0x0004;
inline constexpr uint32_t kSquishSent = 0x0008;
inline constexpr uint32_t kSquishFileAttach = 0x0010;
inline constexpr uint32_t kSquishKillSent = 0x0080;
inline constexpr uint32_t kSquishLocal = 0x0100;
inline constexpr uint32_t kSquishFileRequest = 0x0800;
inline constexpr uint32_t kSquishReceiptRequest = 0x1000;
inline constexpr uint32_t kSquishIsReceipt = 0x2000;
inline constexpr uint32_t kSquishAuditRequest = 0x4000;
inline constexpr uint32_t kSquishScanned = 0x10000;  // set once exported: is_echoed is its inverse

// Squish stores the date word before the time word, the opposite order of
// a PackedDateTime; swapping the halves converts either way.
inline uint32_t swap_date_words(uint32_t value) { return (value << 16) | (value >> 16); }
inline PackedDateTime squish_date_to_packed(uint32_t stored) { return swap_date_words(stored); }
inline uint32_t packed_to_squish_date(PackedDateTime packed) { return swap_date_words(packed); }

// The 31-bit hash of a recipient name kept in the index (to_hash). ASCII
// letters are lower-cased first, so the hash ignores their case.
uint32_t name_hash(std::string_view text);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_RECORDS_H_
