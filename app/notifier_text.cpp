// SPDX-License-Identifier: MIT
#include "app/notifier_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace morvalen::notifier {
namespace {

constexpr char kDoubleQuote = '"';

std::string cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The characters from `from` up to the next double quote or `limit`; at
// least one character is taken, so a quote right at `from` is the word.
std::string quoted_word(const std::string& text, size_t from, size_t limit) {
  if (from >= text.size()) return {};
  size_t end = from;
  while (end < limit && text[end] != kDoubleQuote) ++end;
  return text.substr(from, std::max<size_t>(end - from, 1));
}

// The word that begins at `start` of an already cleaned text: up to the
// closing double quote when it begins with one, otherwise up to the next
// space. At least one character is always taken. Characters at `limit` and
// beyond are never part of the word.
std::string word_at(const std::string& text, size_t start, size_t limit) {
  if (start >= text.size()) return {};
  if (text[start] == kDoubleQuote) return quoted_word(text, start + 1, limit);
  size_t end = start + 1;
  while (end < limit && text[end] != ' ') ++end;
  return text.substr(start, end - start);
}

}  // namespace

std::string upcase_text(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return result;
}

std::string long_to_text(int32_t number) { return std::to_string(number); }

std::string padded_number(int32_t number, uint8_t width, char fill) {
  std::string result = long_to_text(number);
  size_t wanted = width > 20 ? 20 : width;
  if (result.size() < wanted) result.insert(0, wanted - result.size(), fill);
  return result;
}

std::string strip_spaces(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c != ' ') result.push_back(c);
  }
  return result;
}

int32_t text_to_long(const std::string& text) {
  std::string digits = strip_spaces(text);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (first != last && *first == '+') ++first;
  // from_chars takes a '-' but no '+'; a second sign is not a number.
  if (first != last && *first == '+') return 0;
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return 0;
  return value;
}

std::string two_digit_text(uint16_t number) {
  std::string text = number < 10 ? "0" : "";
  text += long_to_text(number);
  return text;
}

std::string squeeze_spaces(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == ' ' && !result.empty() && result.back() == ' ') continue;
    result.push_back(c);
  }
  return result;
}

namespace {

// clean_line without its bound on the length.
std::string clean_whole(const std::string& text) {
  std::string kept;
  for (char c : text) {
    if (!is_control(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  size_t begin = kept.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  size_t end = kept.find_last_not_of(' ');
  return kept.substr(begin, end - begin + 1);
}

}  // namespace

std::string clean_line(const std::string& text) { return cut(clean_whole(text)); }

std::string first_word(const std::string& text) {
  if (text.empty()) return {};
  std::string cleaned = clean_line(text);
  std::string padded = cleaned + " ";
  if (padded[0] == kDoubleQuote) {
    // To the next double quote or the end of the cleaned text.
    return quoted_word(padded, 1, cleaned.size());
  }
  return padded.substr(0, padded.find(' '));
}

std::string word_of(const std::string& text, uint8_t n) {
  if (n == 0) return {};
  if (n == 1) return first_word(text);
  // No bound on the length here: a mail header line may be far longer than
  // any text the notifier keeps, its address last.
  std::string line = clean_whole(squeeze_spaces(text));
  int counter = 1;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == kDoubleQuote) {
      size_t closing = line.find(kDoubleQuote, i + 1);
      if (closing == std::string::npos) return {};
      i = closing;
    } else if (line[i] == ' ') {
      ++counter;
      if (counter == n) return clean_whole(word_at(line, i + 1, line.size()));
    }
  }
  return {};
}

namespace {

void append_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at `at`, or 0.
size_t utf8_sequence_length(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string visible_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_control(c) || (c >= 0x80 && c <= 0x9F)) {
      append_escape(out, c);
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 ? utf8_sequence_length(text, i) : 0;
    // U+0080 to U+009F are the C1 controls again, as a UTF-8 terminal reads them.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      append_escape(out, c);
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    }
    if (length == 0) length = 1;
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string log_time_stamp(const platform::LocalTime& time) {
  static constexpr std::array<const char*, 12> kMonthNames = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string month = (time.month >= 1 && time.month <= 12) ? kMonthNames[time.month - 1] : "???";
  return month + " " + two_digit_text(time.day) + " " + two_digit_text(time.hour) + ":" +
         two_digit_text(time.minute) + ":" + two_digit_text(time.second);
}

std::string log_time_stamp() { return log_time_stamp(platform::local_now()); }

}  // namespace morvalen::notifier
