// SPDX-License-Identifier: MIT
// Test support for the Ezycom format: hand-made header records, written
// from the record table by literal offsets so that the tests check the
// layout independently of the code under test, and a small area on disk.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_TEST_SUPPORT_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace morvalen::ezycom::testing {

// Builds Ezycom records and area files byte by byte, and reads such bytes back, for the tests of
// the format. A test fills in these fields, header_bytes lays them out as one record, and
// write_area strings records and texts together into the two files of an area. The get functions
// decode what the code under test has written. AreaFixture owns the temporary directory, so its
// paths are of use only while it lives.
struct HeaderFields {
  uint16_t prev_reply = 0, next_reply = 0;
  int32_t text_start = 0, text_length = 0;
  uint16_t dest[4] = {0, 0, 0, 0}, orig[4] = {0, 0, 0, 0};
  uint16_t cost = 0;
  uint8_t msg_attr = 0, net_attr = 0, spare = 0;
  uint32_t post = 0, second = 0;
  std::string to, from, subject;
};

// The two bytes must already exist, as indexing does not grow the vector. Bits of v above the low
// 16 are dropped.
inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  // at() throws when the buffer is too short, so a truncated file fails the test rather than
  // giving a made-up number.
  return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  // The high half is widened to unsigned before the shift; as a promoted int, a value such as
  // 0xC79F would shift into the sign bit.
  return get16(b, at) | (static_cast<uint32_t>(get16(b, at + 2)) << 16);
}
// The text is not cut here: it must fit its field, 35 characters for a name and 72 for the
// subject, or it runs into the bytes that follow.
inline void put_prefixed(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  b[at] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[at + 1 + i] = static_cast<uint8_t>(s[i]);
}
inline std::string get_prefixed(const std::vector<uint8_t>& b, size_t at) {
  return std::string(b.begin() + static_cast<long>(at) + 1,
                     b.begin() + static_cast<long>(at) + 1 + b.at(at));
}

// One 186-byte record.
inline std::vector<uint8_t> header_bytes(const HeaderFields& f) {
  // Bytes that no field sets stay 0, the unused tails of the three texts included.
  std::vector<uint8_t> b(186, 0);
  put16(b, 0, f.prev_reply);
  put16(b, 2, f.next_reply);
  put32(b, 4, static_cast<uint32_t>(f.text_start));
  put32(b, 8, static_cast<uint32_t>(f.text_length));
  for (int i = 0; i < 4; ++i) put16(b, 12 + 2 * i, f.dest[i]);
  for (int i = 0; i < 4; ++i) put16(b, 20 + 2 * i, f.orig[i]);
  put16(b, 28, f.cost);
  b[30] = f.msg_attr;
  b[31] = f.net_attr;
  b[32] = f.spare;
  put32(b, 33, f.post);
  put32(b, 37, f.second);
  put_prefixed(b, 41, f.to);
  put_prefixed(b, 77, f.from);
  put_prefixed(b, 113, f.subject);
  return b;
}

// An area directory tree: base/AREA<g>/ with hand-made header and text files.
class AreaFixture {
 public:
  // The group must be the one the tested area belongs to, AREA2 for area 150 for example, because
  // only this one directory is made.
  explicit AreaFixture(const std::string& group = "AREA1") {
    std::filesystem::create_directory(dir_.file(group));
    group_ = group;
  }
  std::string base() const { return dir_.path() + "/"; }
  std::string area_file(const std::string& name) const { return dir_.file(group_ + "/" + name); }
  std::string base_file(const std::string& name) const { return dir_.file(name); }
  // "E" + four digits + the base directory.
  std::string area_id(int area) const {
    // Area 7 gives E0007 and then the path. The number may have at most four digits, since the
    // padding is an unsigned subtraction.
    std::string digits = std::to_string(area);
    return "E" + std::string(4 - digits.size(), '0') + digits + base();
  }

  // Writes messages with the given recipients and texts into area `area`,
  // headers and texts in order, under the names of Ezycom 1.02
  // (MsgH007.BBS) or, with `names_of_110`, 1.10 (MH00007.BBS).
  void write_area(int area, const std::vector<HeaderFields>& headers,
                  const std::vector<std::string>& texts, bool names_of_110 = false) {
    std::vector<uint8_t> header_file, text_file;
    for (size_t i = 0; i < headers.size(); ++i) {
      HeaderFields f = headers[i];
      f.text_start = static_cast<int32_t>(text_file.size());
      if (f.text_length == 0) f.text_length = static_cast<int32_t>(texts[i].size());
      auto rec = header_bytes(f);
      header_file.insert(header_file.end(), rec.begin(), rec.end());
      text_file.insert(text_file.end(), texts[i].begin(), texts[i].end());
    }
    std::string digits = std::to_string(area);
    const size_t width = names_of_110 ? 5 : 3;
    digits = std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
    const std::string prefix = names_of_110 ? "M" : "Msg";
    morvalen::testing::write_bytes(area_file(prefix + "H" + digits + ".BBS"), header_file);
    morvalen::testing::write_bytes(area_file(prefix + "T" + digits + ".BBS"), text_file);
  }

  const morvalen::testing::TempDir& dir() const { return dir_; }

 private:
  morvalen::testing::TempDir dir_;
  std::string group_;
};

}  // namespace morvalen::ezycom::testing

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_TEST_SUPPORT_H_
