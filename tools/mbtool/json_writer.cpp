// SPDX-License-Identifier: MIT
#include "tools/mbtool/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvalen::mbtool {

namespace {

// What each byte becomes in a JSON string: 0 itself, 1 a two-character
// escape, 2 \u00XX; bytes from 0x80 on are 2 in byte strings, 0 in UTF-8.
struct EscapeTable {
  uint8_t kind[256];
  constexpr EscapeTable(bool utf8) : kind() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = c < 0x20 || c == 0x7F || (c > 0x7F && !utf8) ? 2 : 0;
    }
    for (int c : {'"', '\\', '\n', '\r', '\t'}) kind[c] = 1;
  }
};
constexpr EscapeTable kByteStrings(false);
constexpr EscapeTable kUtf8Strings(true);

#if !defined(__SSE2__)
// True when one of the eight bytes of `word` is not to stand as it is:
// below 0x20, '"', '\\', DEL, or (in byte strings) from 0x80 on. Texts
// are searched eight bytes at a time for the few that are.
bool word_needs_escape(uint64_t word, bool utf8) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto has_below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  auto has_byte = [](uint64_t x, uint64_t b) {
    const uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHighs;
  };
  const uint64_t found = has_below(word, 0x20) | has_byte(word, '"') | has_byte(word, '\\') | has_byte(word, 0x7F);
  return (found | (utf8 ? 0 : word & kHighs)) != 0;
}
#endif

// Writes the escape of a byte that cannot stand in a JSON string as it is.
inline char* write_escape(char* p, uint8_t c) {
  static const char kHex[] = "0123456789abcdef";
  if (c == '\r' || c == '\n' || c == '"' || c == '\\' || c == '\t') {
    p[0] = '\\';
    p[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : static_cast<char>(c);
    return p + 2;
  }
  p[0] = '\\';
  p[1] = 'u';
  p[2] = '0';
  p[3] = '0';
  p[4] = kHex[c >> 4];
  p[5] = kHex[c & 0x0F];
  return p + 6;
}

// Writes the JSON string of `text` at `p`, which has room for 2 + 6 bytes
// per byte of text (every byte \u00XX); gives the end of what it wrote.
char* write_json_string(char* p, std::string_view text, bool utf8) {
  const uint8_t* kind = (utf8 ? kUtf8Strings : kByteStrings).kind;
  *p++ = '"';
  const char* in = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: they are stored at once, and the output
    // moves on to the first that needs an escape (there is room: each byte
    // still to come has six).
    if (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i below_space =
          utf8 ? _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))), _mm_setzero_si128())
               : _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: 0x80 to 0xFF too
      const __m128i special = _mm_or_si128(
          _mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
      const int mask = _mm_movemask_epi8(_mm_or_si128(below_space, special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      if (mask == 0) {
        p += 16;
        i += 16;
        continue;
      }
      const int clean = __builtin_ctz(static_cast<unsigned>(mask));
      p += clean;
      i += static_cast<size_t>(clean);
      // The byte found needs its escape; a CR, which ends every line of a
      // message, most often.
      const auto c = static_cast<uint8_t>(in[i++]);
      p = write_escape(p, c);
      continue;
    }
#else
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (!word_needs_escape(word, utf8)) {
        std::memcpy(p, in + i, 8);
        p += 8;
        i += 8;
        continue;
      }
    }
#endif
    const auto c = static_cast<uint8_t>(in[i++]);
    if (kind[c] == 0) {
      *p++ = static_cast<char>(c);
    } else {
      p = write_escape(p, c);
    }
  }
  *p++ = '"';
  return p;
}

}  // namespace

char* OutBuffer::grow(size_t n) {
  const size_t wanted = std::max(size_ + n, 2 * capacity_ + 256);
  std::unique_ptr<char[]> grown(new char[wanted]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = wanted;
  return data_.get() + size_;
}

void append_json_string(OutBuffer& out, std::string_view text, bool utf8) {
  out.commit(write_json_string(out.room(2 + 6 * text.size()), text, utf8));
}

std::string json_string(std::string_view text, bool utf8) {
  OutBuffer out;
  append_json_string(out, text, utf8);
  return std::string(out.view());
}

void JsonObject::key(std::string_view name) {
  // Member names are the program's own plain ASCII words: they need no
  // escapes.
  char* p = out_->room(name.size() + 4);
  if (!first_) *p++ = ',';
  first_ = false;
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p++ = ':';
  out_->commit(p);
}

JsonObject& JsonObject::add(std::string_view name, std::string_view text) {
  key(name);
  append_json_string(*out_, text, utf8_);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, int64_t number) {
  key(name);
  char* p = out_->room(24);
  out_->commit(std::to_chars(p, p + 24, number).ptr);
  return *this;
}

JsonObject& JsonObject::add_bool(std::string_view name, bool value) {
  key(name);
  out_->append(value ? std::string_view("true") : std::string_view("false"));
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, const std::vector<std::string>& texts) {
  key(name);
  out_->append('[');
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out_->append(',');
    append_json_string(*out_, texts[i], utf8_);
  }
  out_->append(']');
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::span<const std::string_view> texts) {
  key(name);
  out_->append('[');
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out_->append(',');
    append_json_string(*out_, texts[i], utf8_);
  }
  out_->append(']');
  return *this;
}

JsonObject& JsonObject::add_raw(std::string_view name, std::string_view json) {
  key(name);
  out_->append(json);
  return *this;
}

}  // namespace morvalen::mbtool
