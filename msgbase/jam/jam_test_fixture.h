// SPDX-License-Identifier: MIT
// Test support: JAM bases built byte by byte from the record layouts of the
// JAM format, independent of the library's own encoders, and small readers
// of the bytes the library leaves on disk.
#ifndef MORVALEN_MSGBASE_JAM_JAM_TEST_FIXTURE_H_
#define MORVALEN_MSGBASE_JAM_JAM_TEST_FIXTURE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace morvalen::testing {

inline void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes.at(at + i);
  return v;
}

inline uint16_t get16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

// The reference CRC of a name as JAM hashes it, computed bit by bit.
inline uint32_t reference_name_crc(const std::string& name) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

struct FixtureSubfield {
  uint16_t kind;
  std::string data;
};

struct FixtureMessage {
  std::vector<FixtureSubfield> subfields;
  std::string text;
  uint32_t attribute = 0;
  uint32_t date_written = 0;
  uint32_t msg_num = 0;         // 0: the index position number
  uint32_t cost = 0;
  uint32_t reply_to = 0;
  uint32_t reply_first = 0;
  bool index_deleted = false;   // index record 0xFFFFFFFF/0xFFFFFFFF
  int64_t to_crc = -1;          // -1: the hash of the first kind-3 subfield
  int64_t subfield_len = -1;    // -1: the true length
};

// A JAM base in memory: base header, headers, texts and index, as bytes.
class JamFixture {
 public:
  explicit JamFixture(uint32_t base_msg_num = 1) : header_(1024, 0) {
    header_[0] = 'J', header_[1] = 'A', header_[2] = 'M', header_[3] = 0;
    put32(header_, 16, 0xFFFFFFFF);
    put32(header_, 20, base_msg_num);
    base_msg_num_ = base_msg_num;
  }

  // Appends a message; returns the offset of its header in ".jhr".
  uint32_t add(const FixtureMessage& m) {
    const uint32_t offset = static_cast<uint32_t>(header_.size());
    std::vector<uint8_t> sub;
    std::string to;
    bool have_to = false;
    for (const FixtureSubfield& s : m.subfields) {
      size_t at = sub.size();
      put16(sub, at, s.kind);
      put16(sub, at + 2, 0);
      put32(sub, at + 4, static_cast<uint32_t>(s.data.size()));
      sub.insert(sub.end(), s.data.begin(), s.data.end());
      if (s.kind == 3 && !have_to) to = s.data, have_to = true;
    }
    std::vector<uint8_t> h(76, 0);
    h[0] = 'J', h[1] = 'A', h[2] = 'M', h[3] = 0;
    put16(h, 4, 1);
    put32(h, 8, m.subfield_len < 0 ? static_cast<uint32_t>(sub.size())
                                   : static_cast<uint32_t>(m.subfield_len));
    put32(h, 16, 0xFFFFFFFF);
    put32(h, 20, 0xFFFFFFFF);
    put32(h, 24, m.reply_to);
    put32(h, 28, m.reply_first);
    put32(h, 36, m.date_written);
    put32(h, 48, m.msg_num != 0 ? m.msg_num : base_msg_num_ + index_records());
    put32(h, 52, m.attribute);
    put32(h, 60, static_cast<uint32_t>(text_.size()));
    put32(h, 64, static_cast<uint32_t>(m.text.size()));
    put32(h, 68, 0xFFFFFFFF);
    put32(h, 72, m.cost);
    header_.insert(header_.end(), h.begin(), h.end());
    header_.insert(header_.end(), sub.begin(), sub.end());
    text_.insert(text_.end(), m.text.begin(), m.text.end());
    const size_t at = index_.size();
    if (m.index_deleted) {
      put32(index_, at, 0xFFFFFFFF);
      put32(index_, at + 4, 0xFFFFFFFF);
    } else {
      put32(index_, at, m.to_crc >= 0 ? static_cast<uint32_t>(m.to_crc) : reference_name_crc(to));
      put32(index_, at + 4, offset);
    }
    put32(header_, 12, get32(header_, 12) + (m.index_deleted ? 0 : 1));
    return offset;
  }

  uint32_t index_records() const { return static_cast<uint32_t>(index_.size() / 8); }
  std::vector<uint8_t>& header_bytes() { return header_; }
  std::vector<uint8_t>& index_bytes() { return index_; }
  std::vector<uint8_t>& text_bytes() { return text_; }

  // Writes base + ".jhr", ".jdt", ".jdx" and an empty ".jlr".
  void write(const std::string& base, const char* jhr = ".jhr") const {
    write_bytes(base + jhr, header_);
    write_bytes(base + ".jdt", text_);
    write_bytes(base + ".jdx", index_);
    write_bytes(base + ".jlr", {});
  }

 private:
  std::vector<uint8_t> header_, text_, index_;
  uint32_t base_msg_num_ = 1;
};

// A message with the usual subfields.
inline FixtureMessage plain_message(const std::string& to, const std::string& text,
                                    const std::string& from = "Sender",
                                    const std::string& subject = "Subject") {
  FixtureMessage m;
  m.subfields = {{3, to}, {2, from}, {6, subject}};
  m.text = text;
  return m;
}

}  // namespace morvalen::testing

#endif  // MORVALEN_MSGBASE_JAM_JAM_TEST_FIXTURE_H_
