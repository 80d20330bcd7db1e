// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_records.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "msgbase/core/codec.h"

namespace morvalen::hudson {

// Converts the header, index and info records of a Hudson base between structs and their stored
// bytes, and derives a message's index number and recipient record from its header. Text fields
// hold a length byte followed by the characters; a length byte larger than the field is cut to
// what fits. Each encode and decode pair uses the same offsets, so a change to one needs the same
// change in the other. Buffer sizes are not checked: the caller must pass a whole record, and a
// field size of at least 1.
std::string prefixed_to_text(const uint8_t* field, size_t field_size) {
  size_t length = std::min<size_t>(field[0], field_size - 1);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

// Text that is too long is cut without notice: "Hello" in a field of 4 bytes is stored as 3, 'H',
// 'e', 'l'. Bytes after the text are left as they were, so a caller that wants them zero must
// clear the field first. field_size must not exceed 256, or the length may not fit its byte.
void text_to_prefixed(std::string_view text, size_t field_size, uint8_t* field) {
  size_t length = std::min(text.size(), field_size - 1);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

void encode_header(const HudsonHeader& h, uint8_t* out) {
  using namespace header_offset;
  encode_fixed16(out + kMsgNum, h.msg_num);
  encode_fixed16(out + kPrevReply, h.prev_reply);
  encode_fixed16(out + kNextReply, h.next_reply);
  encode_fixed16(out + kReserved, h.reserved);
  encode_fixed16(out + kStartBlock, h.start_block);
  encode_fixed16(out + kNumBlocks, h.num_blocks);
  encode_fixed16(out + kDestNet, h.dest_net);
  encode_fixed16(out + kDestNode, h.dest_node);
  encode_fixed16(out + kOrigNet, h.orig_net);
  encode_fixed16(out + kOrigNode, h.orig_node);
  encode_fixed8(out + kDestZone, h.dest_zone);
  encode_fixed8(out + kOrigZone, h.orig_zone);
  encode_fixed16(out + kCost, h.cost);
  encode_fixed8(out + kMsgAttr, h.msg_attr);
  encode_fixed8(out + kNetAttr, h.net_attr);
  encode_fixed8(out + kBoard, h.board);
  // The text fields are copied as raw bytes, length byte and unused tail included, so a header
  // that is decoded and encoded again keeps even the bytes after the end of each text.
  std::memcpy(out + kPostTime, h.post_time.data(), kTimeField);
  std::memcpy(out + kPostDate, h.post_date.data(), kDateField);
  std::memcpy(out + kWhoTo, h.who_to.data(), kNameField);
  std::memcpy(out + kWhoFrom, h.who_from.data(), kNameField);
  std::memcpy(out + kSubject, h.subject.data(), kSubjectField);
}

HudsonHeader decode_header(const uint8_t* in) {
  using namespace header_offset;
  HudsonHeader h;
  h.msg_num = decode_fixed16(in + kMsgNum);
  h.prev_reply = decode_fixed16(in + kPrevReply);
  h.next_reply = decode_fixed16(in + kNextReply);
  h.reserved = decode_fixed16(in + kReserved);
  h.start_block = decode_fixed16(in + kStartBlock);
  h.num_blocks = decode_fixed16(in + kNumBlocks);
  h.dest_net = decode_fixed16(in + kDestNet);
  h.dest_node = decode_fixed16(in + kDestNode);
  h.orig_net = decode_fixed16(in + kOrigNet);
  h.orig_node = decode_fixed16(in + kOrigNode);
  h.dest_zone = decode_fixed8(in + kDestZone);
  h.orig_zone = decode_fixed8(in + kOrigZone);
  h.cost = decode_fixed16(in + kCost);
  h.msg_attr = decode_fixed8(in + kMsgAttr);
  h.net_attr = decode_fixed8(in + kNetAttr);
  h.board = decode_fixed8(in + kBoard);
  std::memcpy(h.post_time.data(), in + kPostTime, kTimeField);
  std::memcpy(h.post_date.data(), in + kPostDate, kDateField);
  std::memcpy(h.who_to.data(), in + kWhoTo, kNameField);
  std::memcpy(h.who_from.data(), in + kWhoFrom, kNameField);
  std::memcpy(h.subject.data(), in + kSubject, kSubjectField);
  return h;
}

void encode_index(const HudsonIndexRecord& record, uint8_t* out) {
  encode_fixed16(out + index_offset::kMsgNum, record.msg_num);
  encode_fixed8(out + index_offset::kBoard, record.board);
}

HudsonIndexRecord decode_index(const uint8_t* in) {
  // The values are matched by position: number first, then board. Reordering the struct's members
  // would break this.
  return {decode_fixed16(in + index_offset::kMsgNum), decode_fixed8(in + index_offset::kBoard)};
}

void encode_info(const HudsonInfo& info, uint8_t* out) {
  encode_fixed16(out + info_offset::kLowMsg, info.low_msg);
  encode_fixed16(out + info_offset::kHighMsg, info.high_msg);
  encode_fixed16(out + info_offset::kTotalMsgs, info.total_msgs);
  // The counters lie one after another at 2 bytes each, so the one with i = 3 starts 6 bytes after
  // kActiveMsgs.
  for (size_t i = 0; i < kBoardCount; ++i) {
    encode_fixed16(out + info_offset::kActiveMsgs + 2 * i, info.active_msgs[i]);
  }
}

HudsonInfo decode_info(const uint8_t* in) {
  HudsonInfo info;
  info.low_msg = decode_fixed16(in + info_offset::kLowMsg);
  info.high_msg = decode_fixed16(in + info_offset::kHighMsg);
  info.total_msgs = decode_fixed16(in + info_offset::kTotalMsgs);
  for (size_t i = 0; i < kBoardCount; ++i) {
    info.active_msgs[i] = decode_fixed16(in + info_offset::kActiveMsgs + 2 * i);
  }
  return info;
}

// Tells whether two headers describe the same message even if one was changed in place meanwhile:
// attributes, reply links, text blocks and cost are not compared.
bool same_message(const HudsonHeader& a, const HudsonHeader& b) {
  auto texts = [](const HudsonHeader& h) {
    // Compared as decoded texts, not as raw fields, so that differing leftover bytes after the end
    // of a text do not make two equal messages differ.
    return std::tuple(prefixed_to_text(h.who_from.data(), kNameField),
                      prefixed_to_text(h.who_to.data(), kNameField),
                      prefixed_to_text(h.subject.data(), kSubjectField),
                      prefixed_to_text(h.post_date.data(), kDateField),
                      prefixed_to_text(h.post_time.data(), kTimeField));
  };
  auto addresses = [](const HudsonHeader& h) {
    return std::tuple(h.orig_zone, h.orig_net, h.orig_node, h.dest_zone, h.dest_net, h.dest_node);
  };
  // Number and board come first because they are cheap; the strings are built only when both
  // agree.
  return a.msg_num == b.msg_num && a.board == b.board && texts(a) == texts(b) &&
         addresses(a) == addresses(b);
}

uint16_t index_number_of(const HudsonHeader& header) {
  // Only the index value changes for a deleted message; the header passed in keeps its own number.
  return (header.msg_attr & kAttrDeleted) != 0 ? kDeletedNumber : header.msg_num;
}

std::array<uint8_t, kToIndexSize> recipient_record_of(const HudsonHeader& header) {
  // Starts as a raw copy of the name field, so an unmarked message keeps its recipient byte for
  // byte. This needs kToIndexSize to equal the size of who_to.
  std::array<uint8_t, kToIndexSize> record = header.who_to;  // the field as it is
  // Deletion is tested first, so a message that is both received and deleted gets the deleted
  // mark.
  const char* mark = (header.msg_attr & kAttrDeleted) != 0    ? kDeletedMark
                     : (header.msg_attr & kAttrReceived) != 0 ? kReceivedMark
                                                              : nullptr;
  if (mark != nullptr) {
    // text_to_prefixed writes only the length and the characters; without this fill the rest of
    // the recipient's name would stay behind the mark.
    record.fill(0);
    text_to_prefixed(mark, kToIndexSize, record.data());
  }
  return record;
}

}  // namespace morvalen::hudson
