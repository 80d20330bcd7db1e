// SPDX-License-Identifier: MIT
// The fuzz input of every target: the files of one base, one after the
// other. Each file is a little-endian 16-bit length followed by that many
// bytes (fewer when the input ends first); the length 0xFFFF means the file
// is absent. Files are taken in the order of the format's file list; the
// input may end before the list does, and the files left over are absent.
#ifndef MORVALEN_FUZZ_FUZZ_INPUT_H_
#define MORVALEN_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::fuzz {

inline constexpr uint16_t kAbsentFile = 0xFFFF;

// One entry per file of the list: its bytes, or nothing when absent.
inline std::vector<std::optional<std::string>> split_input(const uint8_t* data, size_t size,
                                                           size_t file_count) {
  std::vector<std::optional<std::string>> files(file_count);
  size_t at = 0;
  for (size_t i = 0; i < file_count && at + 2 <= size; ++i) {
    size_t length = data[at] | (data[at + 1] << 8);
    at += 2;
    if (length == kAbsentFile) continue;
    if (length > size - at) length = size - at;
    files[i] = std::string(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return files;
}

// The inverse, for the seed corpus: files longer than 0xFFFE bytes are cut.
inline std::string join_input(const std::vector<std::optional<std::string>>& files) {
  std::string out;
  for (const auto& file : files) {
    size_t length = file ? file->size() : kAbsentFile;
    if (file && length >= kAbsentFile) length = kAbsentFile - 1;
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    if (file) out.append(*file, 0, length);
  }
  return out;
}

}  // namespace morvalen::fuzz

#endif  // MORVALEN_FUZZ_FUZZ_INPUT_H_
