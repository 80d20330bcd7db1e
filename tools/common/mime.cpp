// SPDX-License-Identifier: MIT
#include "tools/common/mime.h"

#include <algorithm>
#include <cstdint>

#include "msgbase/core/charset.h"

namespace morvalen::common {

// Turns the encoded text of mail and news into plain bytes and UTF-8. Header values go through
// decode_header_text, which scans for encoded words, hands each candidate to decode_encoded_word
// and reads the text between them through as_utf8. Bodies enter at decode_transfer_encoding, which
// picks the quoted-printable or base64 decoder by name. No state is kept between calls: inputs are
// views, results are copies, and bad input shows as a false result or as text left as written.
// mime_parameter stands apart and picks one value out of a header.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// CR counts as a blank here, LF does not. The result is a view into `text` and lives only as long
// as those bytes do.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Only A to Z change, whatever the locale, so bytes from 0x80 up compare as they are.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The next line of `text` from `*position` without its LF (and a CR before it).
std::string_view next_line(std::string_view text, size_t* position) {
  // `*position` moves just past the LF, or to text.size() on a last line without one, so a loop on
  // `position < text.size()` ends. For "a\r\nb" the first call gives "a" and sets 3, the second
  // gives "b" and sets 4.
  const size_t start = *position;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  *position = end < text.size() ? end + 1 : end;
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Text that is not UTF-8, read in the charset named (Latin-1 when none is known).
std::string as_utf8(std::string_view text, std::string_view charset_name) {
  // UTF-8 is tested before the named charset is used, so text that is already UTF-8 under a wrong
  // label is not converted twice.
  if (is_utf8(text)) return std::string(text);
  Charset charset;
  if (charset_name.empty() || !find_charset(charset_name, &charset)) {
    if (!find_charset("ISO-8859-1", &charset)) return std::string(text);
  }
  return decode_to_utf8(text, charset).text;
}

// Decodes the encoded-word starting at `text` ("=?cs?Q?...?="). Sets
// *length to the bytes it spans; false when it is not one.
bool decode_encoded_word(std::string_view text, std::string* decoded, size_t* length) {
  if (text.size() < 8 || text.substr(0, 2) != "=?") return false;
  const size_t charset_end = text.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= text.size()) return false;
  if (text[charset_end + 2] != '?') return false;
  const char kind = lower_ascii(text[charset_end + 1]);
  const size_t data_start = charset_end + 3;
  // The search starts after the third "?", so data beginning with "=" does not look like the end:
  // in "=?utf-8?Q?=41?=" the "?=" before 41 is passed over.
  const size_t data_end = text.find("?=", data_start);
  if (data_end == std::string_view::npos) return false;
  std::string_view data = text.substr(data_start, data_end - data_start);
  if (data.find_first_of(" \t") != std::string_view::npos) return false;
  // RFC 2231 lets a language follow the charset: "utf-8*en".
  std::string_view charset_name = text.substr(2, charset_end - 2);
  charset_name = charset_name.substr(0, charset_name.find('*'));
  std::string bytes;
  if (kind == 'b') {
    if (!decode_base64(data, &bytes)) return false;
  } else if (kind == 'q') {
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '_') {
        bytes += ' ';
      } else if (data[i] == '=' && i + 2 < data.size() && hex_value(data[i + 1]) >= 0 &&
                 hex_value(data[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2]));
        i += 2;
      } else if (data[i] == '=') {
        // One bad escape rejects the whole word. The outputs are written only after every check,
        // so the caller can keep the word as it stands.
        return false;
      } else {
        bytes += data[i];
      }
    }
  } else {
    return false;
  }
  Charset charset;
  if (!find_charset(charset_name, &charset)) return false;
  *decoded = decode_to_utf8(bytes, charset).text;
  *length = data_end + 2;
  return true;
}

}  // namespace

bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 could only start overlong forms of ASCII; leaving them out is why the range
      // check below has no two-byte case.
      extra = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop would read past it.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 9C 93 goes from 2 to 0x9C to 0x2713.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// `data` must not view `*out`, which is cleared before the first line is read.
bool decode_quoted_printable(std::string_view data, std::string* out) {
  out->clear();
  bool valid = true;
  size_t position = 0;
  while (position < data.size()) {
    std::string_view line = next_line(data, &position);
    // False only for a last line without LF, which must not gain a line end in the output.
    const bool had_line_end = position > 0 && data[position - 1] == '\n';
    // Blanks at a line's end were added in transport (RFC 2045 6.7 (3)).
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    bool soft_break = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        *out += line[i];
      } else if (i + 1 == line.size()) {
        soft_break = true;
      } else if (i + 2 < line.size() && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
        *out += static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
        i += 2;
      } else {
        // "=" must start a soft break or two hex digits (RFC 2045 6.7);
        // a reader that takes what it can keeps it as it stands.
        *out += '=';
        // Only the "=" is used up, so what follows it is still copied: "100=%" comes back whole.
        valid = false;
      }
    }
    if (!soft_break && had_line_end) *out += '\n';
  }
  return valid;
}

// Bits gather six per character, and a byte is taken from the top once eight are there. Padding is
// counted but not required: "TWE" and "TWE=" both give "Ma".
bool decode_base64(std::string_view data, std::string* out) {
  out->clear();
  bool valid = true;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t padding = 0;
  for (char c : data) {
    if (c == '\n' || c == '\r' || is_blank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64_value(c);
    // Data after padding, or a byte outside the alphabet, is no base64.
    if (value < 0 || padding != 0) {
      valid = false;
      if (value < 0) continue;
    }
    // Bits shifted out at the top were already written as bytes. "TWFu" leaves 6, 4, 2 and 0 bits
    // waiting after its four characters.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      *out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Six bits left over cannot make a byte; more than two pads mean nothing.
  return valid && bit_count != 6 && padding <= 2;
}

bool decode_transfer_encoding(std::string_view data, std::string_view encoding, std::string* out) {
  std::string kind(trim_blanks(encoding));
  for (char& c : kind) c = lower_ascii(c);
  if (kind.empty() || kind == "7bit" || kind == "8bit" || kind == "binary") {
    out->assign(data);
    return true;
  }
  if (kind == "quoted-printable") return decode_quoted_printable(data, out);
  if (kind == "base64") return decode_base64(data, out);
  out->assign(data);
  return false;
}

std::string decode_header_text(std::string_view value, std::string_view fallback_charset) {
  std::string decoded;
  bool after_encoded_word = false;
  size_t i = 0;
  size_t plain_start = 0;
  // Converts the waiting text as one stretch, so the choice between UTF-8 and the fallback charset
  // is made for the whole run between two encoded words.
  auto flush_plain = [&](size_t end) {
    if (end > plain_start) decoded += as_utf8(value.substr(plain_start, end - plain_start), fallback_charset);
  };
  while (i < value.size()) {
    std::string word;
    size_t length = 0;
    if (value[i] == '=' && decode_encoded_word(value.substr(i), &word, &length)) {
      const std::string_view between = value.substr(plain_start, i - plain_start);
      const bool only_blanks = between.find_first_not_of(" \t") == std::string_view::npos;
      // `between` starts where the last word ended. In "=?utf-8?Q?a?= =?utf-8?Q?b?=" it is one
      // blank and is dropped, giving "ab"; blanks before a first word, or beside plain text, are
      // kept.
      if (!(after_encoded_word && only_blanks)) flush_plain(i);
      decoded += word;
      i += length;
      plain_start = i;
      after_encoded_word = true;
      continue;
    }
    // Blanks leave the flag alone; any other character, the "=" of a malformed word included,
    // makes the blanks around it count as text again.
    if (!is_blank(value[i])) after_encoded_word = false;
    ++i;
  }
  flush_plain(value.size());
  return decoded;
}

// The first parameter of that name wins, and one present with an empty value looks the same to the
// caller as a missing one.
std::string mime_parameter(std::string_view value, std::string_view name) {
  size_t position = value.find(';');
  while (position != std::string_view::npos && position < value.size()) {
    std::string_view rest = trim_blanks(value.substr(position + 1));
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return {};
    const std::string_view key = trim_blanks(rest.substr(0, equals));
    const std::string_view after = trim_blanks(rest.substr(equals + 1));
    std::string parsed;
    size_t consumed = 0;
    if (!after.empty() && after.front() == '"') {
      size_t i = 1;
      for (; i < after.size() && after[i] != '"'; ++i) {
        // A backslash takes the next character as it is, so an escaped quote does not end the
        // string.
        if (after[i] == '\\' && i + 1 < after.size()) ++i;
        parsed += after[i];
      }
      // Steps over the closing quote. In an unterminated string `i` is already after.size(), and
      // the minimum keeps substr() below in range.
      consumed = std::min(after.size(), i + 1);
    } else {
      while (consumed < after.size() && after[consumed] != ';' && !is_blank(after[consumed])) {
        parsed += after[consumed++];
      }
    }
    if (same_letters(key, name)) return parsed;
    const size_t next = after.substr(consumed).find(';');
    if (next == std::string_view::npos) return {};
    // `value` now begins at the ";" before the next parameter, hence position 0. In "text/plain;
    // format=flowed; charset=x" it becomes "; charset=x" after the first round. Searching from
    // `consumed` keeps a ";" inside quotes from splitting the value.
    value = after.substr(consumed + next);
    position = 0;
  }
  return {};
}

}  // namespace morvalen::common
