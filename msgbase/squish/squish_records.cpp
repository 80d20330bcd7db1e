// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_records.h"

#include <algorithm>

#include "msgbase/core/codec.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

// Translates the fixed-layout records of a Squish base between raw bytes and structs, field by
// field at named offsets, so the in-memory layout and padding of the structs never reach the file.
// Decoders and encoders come in pairs that use the same offsets, and fields nobody interprets are
// carried along, so a record that is decoded, changed and encoded keeps them. Nothing here checks
// a length, an id or a range: the caller supplies a buffer that covers the whole record and judges
// the values itself. The name hash stored in index records is computed here too.
NetAddress decode_address(const uint8_t* p) {
  return {decode_fixed16(p), decode_fixed16(p + 2), decode_fixed16(p + 4), decode_fixed16(p + 6)};
}

void encode_address(const NetAddress& address, uint8_t* p) {
  encode_fixed16(p, address.zone);
  encode_fixed16(p + 2, address.net);
  encode_fixed16(p + 4, address.node);
  encode_fixed16(p + 6, address.point);
}

// The array's own size N sets how many bytes are read, so p must have N readable bytes. Text is
// copied without looking for a NUL, which keeps whatever follows the terminator.
template <size_t N>
void copy_in(const uint8_t* p, std::array<uint8_t, N>& field) {
  std::copy(p, p + N, field.begin());
}

template <size_t N>
void copy_out(const std::array<uint8_t, N>& field, uint8_t* p) {
  std::copy(field.begin(), field.end(), p);
}

}  // namespace

// header_length is decoded but not consulted: the trailing bytes are read at their full array size
// even when the base's header is shorter. A caller therefore passes a buffer sized for the longest
// header, as purge_limits does with its zero-filled one.
SquishBaseHeader decode_base_header(const uint8_t* b) {
  namespace f = squish_base_header;
  SquishBaseHeader h;
  h.header_length = decode_fixed16(b + f::kHeaderLength);
  h.reserved = decode_fixed16(b + f::kReserved);
  h.message_count = decode_fixed32(b + f::kMessageCount);
  h.highest_message = decode_fixed32(b + f::kHighestMessage);
  h.skip_count = decode_fixed32(b + f::kSkipCount);
  h.high_water = decode_fixed32(b + f::kHighWater);
  h.next_umsgid = decode_fixed32(b + f::kNextUmsgid);
  copy_in(b + f::kBaseName, h.base_name);
  h.first_frame = decode_fixed32(b + f::kFirstFrame);
  h.last_frame = decode_fixed32(b + f::kLastFrame);
  h.first_free_frame = decode_fixed32(b + f::kFirstFreeFrame);
  h.last_free_frame = decode_fixed32(b + f::kLastFreeFrame);
  h.end_offset = decode_fixed32(b + f::kEndOffset);
  h.max_messages = decode_fixed32(b + f::kMaxMessages);
  h.keep_days = decode_fixed16(b + f::kKeepDays);
  h.frame_header_size = decode_fixed16(b + f::kFrameHeaderSize);
  copy_in(b + f::kTrailing, h.trailing);
  return h;
}

// Writes the full trailing array whatever header_length says, so b needs room for it. A field
// added to the struct needs a line both here and in decode_base_header, or a rewrite of the header
// would lose it.
void encode_base_header(const SquishBaseHeader& h, uint8_t* b) {
  namespace f = squish_base_header;
  encode_fixed16(b + f::kHeaderLength, h.header_length);
  encode_fixed16(b + f::kReserved, h.reserved);
  encode_fixed32(b + f::kMessageCount, h.message_count);
  encode_fixed32(b + f::kHighestMessage, h.highest_message);
  encode_fixed32(b + f::kSkipCount, h.skip_count);
  encode_fixed32(b + f::kHighWater, h.high_water);
  encode_fixed32(b + f::kNextUmsgid, h.next_umsgid);
  copy_out(h.base_name, b + f::kBaseName);
  encode_fixed32(b + f::kFirstFrame, h.first_frame);
  encode_fixed32(b + f::kLastFrame, h.last_frame);
  encode_fixed32(b + f::kFirstFreeFrame, h.first_free_frame);
  encode_fixed32(b + f::kLastFreeFrame, h.last_free_frame);
  encode_fixed32(b + f::kEndOffset, h.end_offset);
  encode_fixed32(b + f::kMaxMessages, h.max_messages);
  encode_fixed16(b + f::kKeepDays, h.keep_days);
  encode_fixed16(b + f::kFrameHeaderSize, h.frame_header_size);
  copy_out(h.trailing, b + f::kTrailing);
}

// frame_id and frame_type come back as found, so the caller must compare them before trusting the
// links or lengths.
SquishFrameHeader decode_frame_header(const uint8_t* b) {
  namespace f = squish_frame_header;
  SquishFrameHeader h;
  h.frame_id = decode_fixed32(b + f::kFrameId);
  h.next_frame = decode_fixed32(b + f::kNextFrame);
  h.prev_frame = decode_fixed32(b + f::kPrevFrame);
  h.frame_length = decode_fixed32(b + f::kFrameLength);
  h.message_length = decode_fixed32(b + f::kMessageLength);
  h.control_length = decode_fixed32(b + f::kControlLength);
  h.frame_type = decode_fixed16(b + f::kFrameType);
  h.reserved = decode_fixed16(b + f::kReserved);
  return h;
}

// Only the known fields are written. When the base's frame_header_size is larger than they need,
// the extra bytes in b stay as the caller left them.
void encode_frame_header(const SquishFrameHeader& h, uint8_t* b) {
  namespace f = squish_frame_header;
  encode_fixed32(b + f::kFrameId, h.frame_id);
  encode_fixed32(b + f::kNextFrame, h.next_frame);
  encode_fixed32(b + f::kPrevFrame, h.prev_frame);
  encode_fixed32(b + f::kFrameLength, h.frame_length);
  encode_fixed32(b + f::kMessageLength, h.message_length);
  encode_fixed32(b + f::kControlLength, h.control_length);
  encode_fixed16(b + f::kFrameType, h.frame_type);
  encode_fixed16(b + f::kReserved, h.reserved);
}

SquishMessageHeader decode_message_header(const uint8_t* b) {
  namespace f = squish_message_header;
  SquishMessageHeader h;
  h.attributes = decode_fixed32(b + f::kAttributes);
  copy_in(b + f::kFromName, h.from_name);
  copy_in(b + f::kToName, h.to_name);
  copy_in(b + f::kSubject, h.subject);
  h.orig_address = decode_address(b + f::kOrigAddress);
  h.dest_address = decode_address(b + f::kDestAddress);
  h.date_written = decode_fixed32(b + f::kDateWritten);
  h.date_arrived = decode_fixed32(b + f::kDateArrived);
  h.unused_172 = decode_fixed16(b + f::kUnused172);
  h.reply_to = decode_fixed32(b + f::kReplyTo);
  // Reply slots are 4 bytes each and lie back to back: slot 0 is at kReplies, slot 2 at kReplies +
  // 8.
  for (size_t i = 0; i < f::kReplyCount; ++i)
    h.replies[i] = decode_fixed32(b + f::kReplies + 4 * i);
  h.unused_214 = decode_fixed32(b + f::kUnused214);
  copy_in(b + f::kFtsDate, h.fts_date);
  return h;
}

void encode_message_header(const SquishMessageHeader& h, uint8_t* b) {
  namespace f = squish_message_header;
  encode_fixed32(b + f::kAttributes, h.attributes);
  copy_out(h.from_name, b + f::kFromName);
  copy_out(h.to_name, b + f::kToName);
  copy_out(h.subject, b + f::kSubject);
  encode_address(h.orig_address, b + f::kOrigAddress);
  encode_address(h.dest_address, b + f::kDestAddress);
  encode_fixed32(b + f::kDateWritten, h.date_written);
  encode_fixed32(b + f::kDateArrived, h.date_arrived);
  encode_fixed16(b + f::kUnused172, h.unused_172);
  encode_fixed32(b + f::kReplyTo, h.reply_to);
  for (size_t i = 0; i < f::kReplyCount; ++i) encode_fixed32(b + f::kReplies + 4 * i, h.replies[i]);
  encode_fixed32(b + f::kUnused214, h.unused_214);
  copy_out(h.fts_date, b + f::kFtsDate);
}

SquishIndexRecord decode_index_record(const uint8_t* b) {
  namespace f = squish_index_record;
  // The braces fill the struct by position, so this order must match the order in which
  // SquishIndexRecord declares its members.
  return {decode_fixed32(b + f::kFrameOffset), decode_fixed32(b + f::kUmsgid),
          decode_fixed32(b + f::kToHash)};
}

void encode_index_record(const SquishIndexRecord& r, uint8_t* b) {
  namespace f = squish_index_record;
  encode_fixed32(b + f::kFrameOffset, r.frame_offset);
  encode_fixed32(b + f::kUmsgid, r.umsgid);
  encode_fixed32(b + f::kToHash, r.to_hash);
}

// Record i starts at i * kSquishIndexRecordSize; with 12-byte records, record 2 starts at byte 24.
// A count of 0 touches neither buffer.
void decode_index_records(const uint8_t* bytes, size_t count, SquishIndexRecord* records) {
  for (size_t i = 0; i < count; ++i) {
    records[i] = decode_index_record(bytes + i * kSquishIndexRecordSize);
  }
}

void encode_index_records(const SquishIndexRecord* records, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i) encode_index_record(records[i], bytes + i * kSquishIndexRecordSize);
}

// A writer killed while it moved the records after a deleted one up by one
// place leaves some of them twice: those already moved and the old ones
// not yet overwritten, side by side, or the last record twice at the end.
// The copy written part way is cut at a page, which is not a record's
// edge: the record there may hold the moved record's frame offset with the
// old record's unique number, or both with the old one's name hash. Such a
// record names the frame of the record after it, and its unique number is
// that one's or no higher than the one before it: dropping it loses no
// message. (Cut within the first record moved, it holds the deleted
// message's unique number with its follower's frame; that cannot be told
// from damage of another kind and is kept, shown twice rather than lost.)
namespace {

// Record i is such a one (previous_umsgid: of the last record kept before it).
bool is_leftover(const SquishIndexRecord* records, size_t i, size_t count, uint32_t previous_umsgid,
                 bool has_previous) {
  if (i + 1 >= count || records[i].frame_offset != records[i + 1].frame_offset) return false;
  return records[i].umsgid == records[i + 1].umsgid ||
         (has_previous && records[i].umsgid <= previous_umsgid);
}

}  // namespace

size_t drop_leftover_records(std::vector<SquishIndexRecord>& records) {
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const bool has_previous = kept > 0;
    if (is_leftover(records.data(), i, records.size(), has_previous ? records[kept - 1].umsgid : 0,
                    has_previous)) {
      continue;
    }
    records[kept++] = records[i];
  }
  const size_t dropped = records.size() - kept;
  records.resize(kept);
  return dropped;
}

bool has_leftover_records(const SquishIndexRecord* records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (is_leftover(records, i, count, i > 0 ? records[i - 1].umsgid : 0, i > 0)) return true;
  }
  return false;
}

// Index records hold this value, so any change to the arithmetic would stop new hashes from
// matching those already in existing bases. An empty name gives 0.
uint32_t name_hash(std::string_view text) {
  uint32_t h = 0;
  for (char c : text) {
    // The cast keeps a byte above 0x7F from being added as a negative number where char is signed:
    // 0xE9 adds 233, not -23.
    h = (h << 4) + static_cast<uint8_t>(lower_char(c));
    uint32_t g = h & 0xF0000000u;
    // The next shift pushes the top four bits out, so they are first merged into bits 4 to 7. They
    // are ORed in, not XORed, and stay set at the top: 0x12345608 gives g = 0x10000000 and becomes
    // 0x12345618.
    if (g != 0) h |= (g >> 24) | g;
  }
  // Clears bit 31, which the loop can leave set, so the result lies between 0 and 0x7FFFFFFF.
  return h & 0x7FFFFFFFu;
}

}  // namespace morvalen
