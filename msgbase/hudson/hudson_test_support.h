// SPDX-License-Identifier: MIT
// Test support for the Hudson base: hand-made files written byte by byte
// from the record tables (independent of the format's own encoders), and
// boards opened through the interface (the format's own operations are the
// engine's: base->hudson()).
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/hudson/hudson_base.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {

using namespace ::morvalen::hudson;

inline uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

inline void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

inline void put_prefixed(std::vector<uint8_t>& bytes, size_t offset, const std::string& text) {
  bytes.at(offset) = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) bytes.at(offset + 1 + i) = static_cast<uint8_t>(text[i]);
}

inline std::string prefixed_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::string(bytes.begin() + static_cast<long>(offset) + 1,
                     bytes.begin() + static_cast<long>(offset) + 1 + bytes.at(offset));
}

// The AreaId text after the letter for a board of the base in `dir`.
inline std::string base_path(const std::string& dir, int board) {
  std::string number = std::to_string(board);
  return std::string(3 - std::min<size_t>(3, number.size()), '0') + number + dir + "/";
}

// A Hudson base assembled by hand: records are appended in the order the
// messages are added; the info record is kept to the counts of live
// messages unless a test changes it.
struct HandMadeBase {
  struct Message {
    uint16_t number = 0;
    uint8_t board = 1;
    std::string to = "Someone";
    std::string text = {};  // split into blocks of 255 characters
    uint8_t msg_attr = 0;
    bool index_deleted = false;  // index number 0xFFFF
    // Blocks as stored, when the test needs a layout of its own (lengths
    // and characters); overrides `text`.
    std::vector<std::string> blocks = {};
  };

  std::vector<uint8_t> header, index, to_index, text, info = std::vector<uint8_t>(406, 0);

  HandMadeBase() { put_u16(info, 0, 1); }

  void add(const Message& m) {
    std::vector<std::string> blocks = m.blocks;
    if (blocks.empty()) {
      for (size_t at = 0; at < m.text.size(); at += 255) blocks.push_back(m.text.substr(at, 255));
    }
    std::vector<uint8_t> h(187, 0);
    put_u16(h, 0, m.number);
    put_u16(h, 8, static_cast<uint16_t>(text.size() / 256));
    put_u16(h, 10, static_cast<uint16_t>(blocks.size()));
    h[24] = m.msg_attr;
    h[26] = m.board;
    put_prefixed(h, 27, "12:34");
    put_prefixed(h, 33, "05-01-96");
    put_prefixed(h, 42, m.to);
    put_prefixed(h, 78, "Sender");
    put_prefixed(h, 114, "Subject");
    header.insert(header.end(), h.begin(), h.end());
    uint16_t index_number = m.index_deleted ? 0xFFFF : m.number;
    index.push_back(static_cast<uint8_t>(index_number));
    index.push_back(static_cast<uint8_t>(index_number >> 8));
    index.push_back(m.board);
    to_index.insert(to_index.end(), h.begin() + 42, h.begin() + 78);
    for (const std::string& block : blocks) {
      std::vector<uint8_t> b(256, 0);
      b[0] = static_cast<uint8_t>(block.size());
      std::copy(block.begin(), block.end(), b.begin() + 1);
      text.insert(text.end(), b.begin(), b.end());
    }
    if (m.number > u16_at(info, 2) && m.number != 0xFFFF) put_u16(info, 2, m.number);
    if (!(m.msg_attr & 0x01) && m.board >= 1 && m.board <= 200) {
      put_u16(info, 4, static_cast<uint16_t>(u16_at(info, 4) + 1));
      size_t at = 6 + 2 * (m.board - 1u);
      put_u16(info, at, static_cast<uint16_t>(u16_at(info, at) + 1));
    }
  }

  void write(const std::string& dir) const {
    testing::write_bytes(dir + "/msghdr.bbs", header);
    testing::write_bytes(dir + "/msgidx.bbs", index);
    testing::write_bytes(dir + "/msgtoidx.bbs", to_index);
    testing::write_bytes(dir + "/msgtxt.bbs", text);
    testing::write_bytes(dir + "/msginfo.bbs", info);
  }
};

inline std::unique_ptr<HudsonBase> open_board(const std::string& dir, int board) {
  auto base = std::make_unique<HudsonBase>();
  base->set_base_path(base_path(dir, board));
  EXPECT_EQ(0, base->open_base());
  return base;
}

// Every line of the current message's text, read as the notifier reads it.
inline std::vector<std::string> all_lines(MessageBase& base, uint16_t max = 78) {
  std::vector<std::string> lines;
  base.start_text();
  for (int guard = 0; guard < 1000000 && !base.end_of_text(); ++guard) {
    lines.push_back(base.get_line(max));
  }
  return lines;
}

}  // namespace morvalen::hudson_test

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_TEST_SUPPORT_H_
