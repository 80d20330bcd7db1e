// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "msgbase/hudson/hudson_test_support.h"

namespace morvalen::hudson {
namespace {

using hudson_test::put_prefixed;
using hudson_test::put_u16;

// A header with a different value in every field, made from the table.
std::vector<uint8_t> hand_made_header() {
  // The filler is nonzero so that a byte lost between decoding and encoding shows up as a
  // difference.
  std::vector<uint8_t> b(187, 0xEE);  // bytes after the texts are not significant
  // The two bytes of a word differ, so a swapped byte order fails too: 0x1234 is stored as 0x34,
  // 0x12.
  put_u16(b, 0, 0x1234);   // msg_num
  put_u16(b, 2, 0x0102);   // prev_reply
  put_u16(b, 4, 0x0304);   // next_reply
  put_u16(b, 6, 0xBEEF);   // not interpreted
  put_u16(b, 8, 0x0506);   // start_block
  put_u16(b, 10, 0x0007);  // num_blocks
  put_u16(b, 12, 0x0809);  // dest_net
  put_u16(b, 14, 0x0A0B);  // dest_node
  put_u16(b, 16, 0x0C0D);  // orig_net
  put_u16(b, 18, 0x0E0F);  // orig_node
  b[20] = 2;               // dest_zone
  b[21] = 3;               // orig_zone
  put_u16(b, 22, 0xFFFE);  // cost
  b[24] = 0x99;            // msg_attr
  b[25] = 0x66;            // net_attr
  b[26] = 200;             // board
  // A count byte comes before the characters: "23:59" fills 27 to 32 exactly, while "To Name" ends
  // at 49 and leaves filler up to 77.
  put_prefixed(b, 27, "23:59");
  put_prefixed(b, 33, "12-31-99");
  put_prefixed(b, 42, "To Name");
  put_prefixed(b, 78, "From Name");
  put_prefixed(b, 114, "The subject");
  return b;
}

TEST(HudsonRecords, HeaderFieldsLieAtTheirOffsets) {
  std::vector<uint8_t> bytes = hand_made_header();
  HudsonHeader h = decode_header(bytes.data());
  EXPECT_EQ(h.msg_num, 0x1234);
  EXPECT_EQ(h.prev_reply, 0x0102);
  EXPECT_EQ(h.next_reply, 0x0304);
  EXPECT_EQ(h.reserved, 0xBEEF);
  EXPECT_EQ(h.start_block, 0x0506);
  EXPECT_EQ(h.num_blocks, 7);
  EXPECT_EQ(h.dest_net, 0x0809);
  EXPECT_EQ(h.dest_node, 0x0A0B);
  EXPECT_EQ(h.orig_net, 0x0C0D);
  EXPECT_EQ(h.orig_node, 0x0E0F);
  EXPECT_EQ(h.dest_zone, 2);
  EXPECT_EQ(h.orig_zone, 3);
  // With the top bit set, this value would come back negative from a signed 16-bit field.
  EXPECT_EQ(h.cost, 0xFFFE);
  EXPECT_EQ(h.msg_attr, 0x99);
  EXPECT_EQ(h.net_attr, 0x66);
  EXPECT_EQ(h.board, 200);
  EXPECT_EQ(prefixed_to_text(h.post_time.data(), kTimeField), "23:59");
  EXPECT_EQ(prefixed_to_text(h.post_date.data(), kDateField), "12-31-99");
  EXPECT_EQ(prefixed_to_text(h.who_to.data(), kNameField), "To Name");
  EXPECT_EQ(prefixed_to_text(h.who_from.data(), kNameField), "From Name");
  EXPECT_EQ(prefixed_to_text(h.subject.data(), kSubjectField), "The subject");

  // Everything is carried through, the uninterpreted word and the bytes
  // after the texts included.
  std::vector<uint8_t> again(187, 0);
  // The target starts as zeros, so any byte the encoder skipped would differ from the 0xEE filler.
  encode_header(h, again.data());
  EXPECT_EQ(again, bytes);
}

TEST(HudsonRecords, LengthPrefixedTextsAreCutToTheirField) {
  // The count claims 200 characters, but only five bytes follow it; the reader has to stop at the
  // field size less the count byte.
  uint8_t field[6] = {200, 'a', 'b', 'c', 'd', 'e'};  // a damaged count
  EXPECT_EQ(prefixed_to_text(field, sizeof field), "abcde");

  uint8_t name[kNameField];
  std::fill(std::begin(name), std::end(name), 'x');
  // Forty characters are cut to the 35 that fit after the count byte, and the stored count is the
  // cut length.
  text_to_prefixed(std::string(40, 'N'), kNameField, name);
  EXPECT_EQ(name[0], 35);
  EXPECT_EQ(prefixed_to_text(name, kNameField), std::string(35, 'N'));

  // Only bytes 0 to 2 are written, so name[3] still holds an 'N' from the call before.
  text_to_prefixed("ab", kNameField, name);  // later bytes are left as they were
  EXPECT_EQ(name[0], 2);
  EXPECT_EQ(name[3], 'N');
}

TEST(HudsonRecords, IndexRecordIsNumberThenBoard) {
  // Low byte first: 0x2A + 0x01 * 256 = 298, which is 0x012A.
  const uint8_t bytes[3] = {0x2A, 0x01, 7};
  HudsonIndexRecord record = decode_index(bytes);
  EXPECT_EQ(record.msg_num, 0x012A);
  EXPECT_EQ(record.board, 7);
  uint8_t again[3] = {};
  encode_index(record, again);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 3), std::vector<uint8_t>(bytes, bytes + 3));
}

TEST(HudsonRecords, InfoKeepsBoardTwoHundredAtOffset404) {
  // Three words and then 200 board counts make 6 + 2 * 200 = 406 bytes; board n lies at 6 + 2 * (n
  // - 1).
  std::vector<uint8_t> bytes(406, 0);
  put_u16(bytes, 0, 1);
  put_u16(bytes, 2, 41);
  put_u16(bytes, 4, 9);
  put_u16(bytes, 6, 4);      // board 1
  put_u16(bytes, 404, 5);    // board 200
  HudsonInfo info = decode_info(bytes.data());
  EXPECT_EQ(info.low_msg, 1);
  EXPECT_EQ(info.high_msg, 41);
  EXPECT_EQ(info.total_msgs, 9);
  EXPECT_EQ(info.active_msgs[0], 4);
  EXPECT_EQ(info.active_msgs[199], 5);
  std::vector<uint8_t> again(406, 0);
  encode_info(info, again.data());
  EXPECT_EQ(again, bytes);

  // Here no words precede the boards, so the offset is 2 * (board - 1).
  EXPECT_EQ(last_read_offset(200), 398u);
  EXPECT_EQ(last_read_offset(5), 8u);
}

TEST(HudsonRecords, ANewInfoRecordStartsAtOne) {
  // Filled with 0xFF so that a byte the encoder leaves unwritten is noticed.
  std::vector<uint8_t> bytes(406, 0xFF);
  encode_info(HudsonInfo{}, bytes.data());
  std::vector<uint8_t> expected(406, 0);
  // Only low_msg is 1; high_msg stays 0, and since append_message increments it before use, the
  // first message gets number 1.
  expected[0] = 1;
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace morvalen::hudson
