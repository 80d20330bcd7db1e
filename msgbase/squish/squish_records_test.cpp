// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::get16;
using testing::get32;
using testing::put16;
using testing::put32;
using testing::put_text;

// A changed value here would make new to_hash entries disagree with those already in index files
// shared with other Squish software.
TEST(SquishNameHash, KnownValues) {
  // 26499 comes from the letter codes as (97 * 16 + 98) * 16 + 99. Ten letters at four bits each
  // outgrow 32 bits, so that row also covers what happens to the high bits.
  const struct {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"abc", 26499}, {"ABC", 26499}, {"Sysop", 8063584}, {"abcdefghij", 448724730}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(name_hash(c.text), c.hash) << c.text;
}

TEST(SquishNameHash, StaysWithin31Bits) {
  // Only the top bit is checked; the long run of letters pushes far more than 32 bits through the
  // hash.
  EXPECT_EQ(name_hash(std::string(200, 'z')) & 0x80000000u, 0u);
}

TEST(SquishRecords, DateWordsAreSwapped) {
  std::vector<uint8_t> bytes(238, 0);
  // The date word 0x2021 comes first, then the time word 0x6000, each low byte first.
  const uint8_t stored[] = {0x21, 0x20, 0x00, 0x60};
  std::copy(std::begin(stored), std::end(stored), bytes.begin() + 164);
  SquishMessageHeader header = decode_message_header(bytes.data());
  // Read as one value the bytes give 0x60002021, and the swap makes 0x20216000. In 0x2021 the year
  // is 16 after 1980, month 1, day 1; 0x6000 is 12 shifted into the hour bits.
  PackedDateTime packed = squish_date_to_packed(header.date_written);
  EXPECT_EQ(packed, 0x20216000u);
  EXPECT_EQ(unpack_date_time(packed), (DateTime{1996, 1, 1, 12, 0, 0}));
  EXPECT_EQ(packed_to_squish_date(packed), header.date_written);
}

TEST(SquishRecords, BaseHeaderFieldsSitAtTheirOffsets) {
  // Offsets are written as plain numbers and the numeric fields all differ, so a wrong offset
  // constant or two exchanged fields cannot go unnoticed.
  std::vector<uint8_t> b(kSquishMaxBaseHeaderLength, 0);
  put16(b, 0, 300);
  put16(b, 2, 0xBEEF);
  put32(b, 4, 11);
  put32(b, 8, 12);
  put32(b, 12, 13);
  put32(b, 16, 14);
  put32(b, 20, 15);
  put_text(b, 24, "/var/mail/net");
  put32(b, 104, 1000);
  put32(b, 108, 2000);
  put32(b, 112, 3000);
  put32(b, 116, 4000);
  put32(b, 120, 5000);
  put32(b, 124, 77);
  put16(b, 128, 30);
  put16(b, 130, 28);
  b[200] = 0x5A;  // reserved, carried
  // This is the last byte of the buffer, index 355 - 132 = 223 of trailing. It lies beyond the
  // stored length of 300, so decoding must not stop at header_length.
  b[355] = 0xA5;  // a longer header's own byte, carried

  SquishBaseHeader h = decode_base_header(b.data());
  EXPECT_EQ(h.header_length, 300);
  EXPECT_EQ(h.message_count, 11u);
  EXPECT_EQ(h.highest_message, 12u);
  EXPECT_EQ(h.skip_count, 13u);
  EXPECT_EQ(h.high_water, 14u);
  EXPECT_EQ(h.next_umsgid, 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.base_name.data())), "/var/mail/net");
  EXPECT_EQ(h.first_frame, 1000u);
  EXPECT_EQ(h.last_frame, 2000u);
  EXPECT_EQ(h.first_free_frame, 3000u);
  EXPECT_EQ(h.last_free_frame, 4000u);
  EXPECT_EQ(h.end_offset, 5000u);
  EXPECT_EQ(h.max_messages, 77u);
  EXPECT_EQ(h.keep_days, 30);
  EXPECT_EQ(h.frame_header_size, 28);

  // The 0xFF fill exposes a byte the encoder skips. This comparison is also the only check on the
  // reserved word and the trailing bytes.
  std::vector<uint8_t> again(kSquishMaxBaseHeaderLength, 0xFF);
  encode_base_header(h, again.data());
  EXPECT_EQ(again, b);
}

TEST(SquishRecords, FrameHeaderBytes) {
  SquishFrameHeader h;
  h.frame_id = kSquishFrameId;
  h.next_frame = 0x01020304;
  h.prev_frame = 256;
  h.frame_length = 300;
  h.message_length = 242;
  h.control_length = 0;
  h.frame_type = kSquishFreeFrame;
  std::vector<uint8_t> b(28, 0xEE);
  encode_frame_header(h, b.data());
  // The id 0xAFAE4453 is stored as 53 44 AE AF, and 300 (0x12C) as 2C 01 00 00. The last two bytes
  // are the reserved field's default 0, which must replace the 0xEE fill.
  const std::vector<uint8_t> expected = {0x53, 0x44, 0xAE, 0xAF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x01,
                                         0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0xF2, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(b, expected);
  SquishFrameHeader back = decode_frame_header(b.data());
  EXPECT_EQ(back.next_frame, h.next_frame);
  EXPECT_EQ(back.frame_type, kSquishFreeFrame);
}

TEST(SquishRecords, MessageHeaderFieldsSitAtTheirOffsets) {
  std::vector<uint8_t> b(238, 0);
  // The top bit has no named attribute, yet it must survive the round trip.
  put32(b, 0, kSquishReceived | kSquishScanned | 0x80000000u);
  put_text(b, 4, "From Name");
  put_text(b, 40, "To Name");
  put_text(b, 76, "Subject line");
  for (int i = 0; i < 4; ++i) put16(b, 148 + 2 * i, static_cast<uint16_t>(1 + i));
  for (int i = 0; i < 4; ++i) put16(b, 156 + 2 * i, static_cast<uint16_t>(10 + i));
  put32(b, 168, 0x11223344);
  put16(b, 172, 0x7777);
  put32(b, 174, 42);
  put32(b, 178, 43);
  put32(b, 182, 44);
  put32(b, 214, 0x99);
  // Nineteen characters and a NUL fill the 20-byte field, which ends exactly at 238.
  put_text(b, 218, "05 Jan 96  14:30:00");

  SquishMessageHeader h = decode_message_header(b.data());
  EXPECT_EQ(h.orig_address, (NetAddress{1, 2, 3, 4}));
  EXPECT_EQ(h.dest_address, (NetAddress{10, 11, 12, 13}));
  EXPECT_EQ(h.reply_to, 42u);
  EXPECT_EQ(h.replies[0], 43u);
  EXPECT_EQ(h.replies[1], 44u);
  std::vector<uint8_t> again(238, 0xFF);
  encode_message_header(h, again.data());
  EXPECT_EQ(again, b);  // every byte carried, the unused ones included
}

TEST(SquishRecords, IndexRecordBytes) {
  std::vector<uint8_t> b(12, 0);
  encode_index_record({256, 7, 26499}, b.data());
  // Checking raw offsets before decoding catches an encoder and decoder that share the same
  // mistake.
  EXPECT_EQ(get32(b, 0), 256u);
  EXPECT_EQ(get32(b, 4), 7u);
  EXPECT_EQ(get32(b, 8), 26499u);
  EXPECT_EQ(decode_index_record(b.data()), (SquishIndexRecord{256, 7, 26499}));
}

TEST(SquishRecords, IndexRecordRunsFollowOneAnother) {
  // The buffer starts empty, so the put32 calls have to grow it to the 24 bytes decoded below.
  std::vector<uint8_t> b;
  put32(b, 0, 256);
  put32(b, 4, 7);
  put32(b, 8, 26499);
  // The second record starts at 12, directly after the first, with no padding between them.
  put32(b, 12, 0x12345678);
  put32(b, 16, 9);
  put32(b, 20, 0);
  const std::vector<SquishIndexRecord> records = {{256, 7, 26499}, {0x12345678, 9, 0}};
  std::vector<SquishIndexRecord> decoded(2);
  decode_index_records(b.data(), 2, decoded.data());
  EXPECT_EQ(decoded, records);
  std::vector<uint8_t> encoded(24, 0xFF);
  encode_index_records(records.data(), 2, encoded.data());
  EXPECT_EQ(encoded, b);
}

}  // namespace
}  // namespace morvalen
