// SPDX-License-Identifier: MIT
#include "msgbase/core/text.h"

#include <cstring>
#include <limits>

namespace morvalen {

// Takes outer spaces off, then reads one sign, an optional "$" for hexadecimal and digits to the
// end, in that order: "-$10" gives -16, "$-10" fails. On failure *value is left as it was.
bool parse_number(std::string_view text, int32_t* value) {
  std::string_view s = trim_view(text, ' ');
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  // Stops a text without digits, such as "", "+" or "$", which the loop would let through as 0.
  if (s.empty()) return false;
  int64_t magnitude = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * base + digit;
    // The bound is 2147483648, one above the largest int32_t, so that -2147483648 still passes;
    // the positive value is turned away after the loop. Checking at each digit also keeps the
    // int64_t from overflowing on long input.
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

int32_t text_to_number(std::string_view text) {
  int32_t value = 0;
  return parse_number(text, &value) ? value : 0;
}

std::string number_to_text(int32_t value) { return std::to_string(value); }

// Words count from 1; an n below 1 or past the last word gives an empty string.
std::string nth_word(std::string_view text, int n) {
  auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
  size_t i = 0;
  for (int count = 1; i < text.size(); ++count) {
    while (i < text.size() && is_separator(text[i])) ++i;
    if (i == text.size()) break;
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (count == n) {
      std::string word(text.substr(start, i - start));
      // A ";" directly before the word is given back with it: in "a ;b" word 2 is ";b", but in "a;
      // b" it is "b".
      return (start > 0 && text[start - 1] == ';') ? ";" + word : word;
    }
  }
  return {};
}

// The result has exactly width characters: "7" with '0' and 3 gives "007", while "1234" is cut to
// "123", losing its end.
std::string pad_left(std::string_view text, char fill, size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), fill) + std::string(text);
}

std::string pad_right(std::string_view text, char fill, size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(text) + std::string(width - text.size(), fill);
}

std::string upper_text(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Only a to z change, whatever the locale; bytes above 0x7F pass through as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string trim_leading(std::string_view text, char c) {
  size_t start = 0;
  while (start < text.size() && text[start] == c) ++start;
  return std::string(text.substr(start));
}

std::string trim_trailing(std::string_view text, char c) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == c) --end;
  return std::string(text.substr(0, end));
}

std::string trim(std::string_view text, char c) { return std::string(trim_view(text, c)); }

std::string_view trim_view(std::string_view text, char c) {
  size_t start = 0;
  while (start < text.size() && text[start] == c) ++start;
  size_t end = text.size();
  while (end > start && text[end - 1] == c) --end;
  return text.substr(start, end - start);
}

void add_backslash(std::string& path) {
  // An empty path stays empty, since a lone separator would name the root instead.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
}

std::string with_backslash(std::string path) {
  add_backslash(path);
  return path;
}

std::string fixed_to_text(const uint8_t* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  // A field filled to its last byte has no NUL, and then all size bytes are the text.
  size_t length = nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
  return std::string(reinterpret_cast<const char*>(field), length);
}

void text_to_fixed(std::string_view text, size_t size, uint8_t* field) {
  if (size == 0) return;
  // One byte is kept for the NUL: with size 4, "abcd" is stored as "abc". Bytes after the NUL keep
  // what they held.
  size_t length = text.size() < size ? text.size() : size - 1;
  std::memcpy(field, text.data(), length);
  field[length] = 0;
}

std::string parent_directory(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  // The separator stays on the result, so in_directory puts a name straight after it; a bare name
  // gives an empty string, to which in_directory adds no separator.
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string in_directory(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\') {
    return directory + name;
  }
  return directory + "/" + name;
}

}  // namespace morvalen
