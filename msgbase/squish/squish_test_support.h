// SPDX-License-Identifier: MIT
// Test support for the Squish format: byte helpers, a hand-made base built
// straight from the record tables (not through SquishBase), a checker that
// walks both frame chains of a data file, and a SquishBase that shows the
// state the interface hides.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_TEST_SUPPORT_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return get16(b, at) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}

// SquishBase with its engine's state in view.
class InspectableSquish : public SquishBase {
 public:
  const SquishBaseHeader& base_header() { return squish_engine().base_header(); }
  const std::string& base_path() { return squish_engine().base_path(); }
  const std::vector<SquishIndexRecord>& index_table() { return squish_engine().index_table(); }
};

// One message of a hand-made base.
struct HandMessage {
  uint32_t umsgid = 0;
  std::string from, to, subject;
  std::string text;     // the text proper, written as given (add the NUL yourself)
  std::string control;  // control information before the text
  uint32_t attributes = 0;
  uint32_t date_written = 0;  // stored form: date word, then time word
  uint32_t slack = 0;         // frame bytes beyond message_length
};

// Writes base + ".sqd" and ".sqi" byte by byte from the record tables: the
// base header at 0, frames from 256 in order, linked as one message chain.
inline void write_hand_base(const std::string& base, const std::vector<HandMessage>& messages,
                            uint32_t next_umsgid, uint16_t header_length = 256,
                            uint16_t frame_header_size = 28) {
  const uint32_t header_end = header_length == 0 ? 256 : header_length;
  const uint32_t frame_header = frame_header_size == 0 ? 28 : frame_header_size;
  std::vector<uint8_t> data(header_end, 0);
  std::vector<uint8_t> index;
  std::vector<uint32_t> offsets;
  uint32_t at = header_end;
  for (const HandMessage& m : messages) {
    offsets.push_back(at);
    uint32_t message_length = 238 + static_cast<uint32_t>(m.control.size() + m.text.size());
    at += frame_header + message_length + m.slack;
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const HandMessage& m = messages[i];
    const uint32_t f = offsets[i];
    const uint32_t message_length = 238 + static_cast<uint32_t>(m.control.size() + m.text.size());
    data.resize(f + frame_header + message_length + m.slack, 0);
    put32(data, f + 0, 0xAFAE4453);
    put32(data, f + 4, i + 1 < messages.size() ? offsets[i + 1] : 0);
    put32(data, f + 8, i > 0 ? offsets[i - 1] : 0);
    put32(data, f + 12, message_length + m.slack);
    put32(data, f + 16, message_length);
    put32(data, f + 20, static_cast<uint32_t>(m.control.size()));
    put16(data, f + 24, 0);
    const uint32_t h = f + frame_header;
    put32(data, h + 0, m.attributes);
    put_text(data, h + 4, m.from);
    put_text(data, h + 40, m.to);
    put_text(data, h + 76, m.subject);
    put32(data, h + 164, m.date_written);
    put_text(data, h + 238, m.control);
    put_text(data, h + 238 + static_cast<uint32_t>(m.control.size()), m.text);
    put32(index, i * 12 + 0, f);
    put32(index, i * 12 + 4, m.umsgid);
    put32(index, i * 12 + 8, name_hash(m.to));
  }
  put16(data, 0, header_length);
  put32(data, 4, static_cast<uint32_t>(messages.size()));
  put32(data, 8, static_cast<uint32_t>(messages.size()));
  put32(data, 20, next_umsgid);
  put32(data, 104, offsets.empty() ? 0 : offsets.front());
  put32(data, 108, offsets.empty() ? 0 : offsets.back());
  put32(data, 120, at);
  put16(data, 130, frame_header_size);
  write_bytes(base + ".sqd", data);
  write_bytes(base + ".sqi", index);
}

// What a walk of both chains found.
struct ChainWalk {
  std::vector<uint32_t> messages;  // frame offsets along the message chain
  std::vector<uint32_t> free;      // along the free chain
};

// Walks the message chain and the free chain of base + ".sqd" from the
// base header, checking every link both ways, the ends recorded in the
// base header, the frame types, that no frame lies in two chains or
// overlaps another, and that the index lists exactly the message frames
// in chain order.
inline ChainWalk walk_chains(const std::string& base) {
  ChainWalk walk;
  const std::vector<uint8_t> d = read_bytes(base + ".sqd");
  const std::vector<uint8_t> idx = read_bytes(base + ".sqi");
  EXPECT_GE(d.size(), 256u);
  if (d.size() < 256) return walk;
  const uint32_t end_offset = get32(d, 120);
  EXPECT_LE(end_offset, d.size());
  auto walk_one = [&](uint32_t first, uint32_t last, uint16_t type, std::vector<uint32_t>& out) {
    uint32_t prev = 0;
    for (uint32_t f = first; f != 0;) {
      EXPECT_GE(f, 256u);
      EXPECT_LE(f + 28, end_offset);
      if (f < 256 || f + 28 > end_offset || out.size() > 100000) return;
      EXPECT_EQ(get32(d, f + 0), 0xAFAE4453u) << "frame " << f;
      EXPECT_EQ(get32(d, f + 8), prev) << "prev link of frame " << f;
      EXPECT_EQ(get16(d, f + 24), type) << "type of frame " << f;
      EXPECT_LE(get32(d, f + 16), get32(d, f + 12)) << "frame " << f;
      EXPECT_LE(uint64_t{f} + 28 + get32(d, f + 12), end_offset) << "frame " << f;
      out.push_back(f);
      prev = f;
      f = get32(d, f + 4);
    }
    EXPECT_EQ(last, prev);
  };
  walk_one(get32(d, 104), get32(d, 108), 0, walk.messages);
  walk_one(get32(d, 112), get32(d, 116), 1, walk.free);

  // Frames of both chains together never overlap.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const auto* chain : {&walk.messages, &walk.free}) {
    for (uint32_t f : *chain) spans.push_back({f, f + 28 + get32(d, f + 12)});
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LE(spans[i - 1].second, spans[i].first) << "frames overlap at " << spans[i].first;
  }

  EXPECT_EQ(get32(d, 4), walk.messages.size()) << "message_count";
  EXPECT_EQ(idx.size(), walk.messages.size() * 12) << "index records";
  for (size_t i = 0; i < walk.messages.size() && (i + 1) * 12 <= idx.size(); ++i) {
    EXPECT_EQ(get32(idx, i * 12), walk.messages[i]) << "index record " << i + 1;
  }
  return walk;
}

// Writes one message through the interface.
inline uint16_t write_text_message(MessageBase& base, const std::string& to,
                                   const std::string& text) {
  base.start_new_message();
  base.set_from("Sender");
  base.set_to(to);
  base.set_subject("Subject");
  base.set_date("05-01-96");
  base.set_time("14:30");
  base.put_string(text);
  return base.write_message();
}

// The whole text of the current message, a character at a time.
inline std::string read_all_text(MessageBase& base) {
  base.start_text();
  std::string text;
  for (uint8_t c = base.get_char(); !base.end_of_text(); c = base.get_char()) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

}  // namespace morvalen::testing

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_TEST_SUPPORT_H_
