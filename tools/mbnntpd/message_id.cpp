// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/message_id.h"

#include <cstring>

namespace morvalen::nntpd {
namespace {

constexpr std::string_view kFidonetSuffix = "@fidonet>";

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The bytes a dot-atom may hold besides letters, digits and '.'.
bool is_atext(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$&'*+-/=?^_`{|}~", c) != nullptr;
}

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '.' stays only where the id stays a valid dot-atom: never first, last
// or doubled. The '%' itself is escaped, so unescaping is exact.
std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '.') {
      const bool keeps = i != 0 && i + 1 != value.size() && value[i - 1] != '.';
      if (keeps) {
        out += '.';
      } else {
        append_hex(out, c);
      }
    } else if (is_atext(c)) {
      out += static_cast<char>(c);
    } else {
      append_hex(out, c);
    }
  }
  return out;
}

}  // namespace

std::string message_id_for_msgid(std::string_view msgid_value) {
  std::string id = "<";
  id += escaped(trimmed(msgid_value));
  id += kFidonetSuffix;
  return id;
}

std::string message_id_for_number(int64_t stored_number, std::string_view newsgroup) {
  std::string id = "<";
  id += std::to_string(stored_number);
  id += '@';
  id += newsgroup;
  id += ".morvalen>";
  return id;
}

std::optional<std::string> msgid_from_message_id(std::string_view message_id) {
  message_id = trimmed(message_id);
  if (message_id.size() <= kFidonetSuffix.size() + 1 || message_id.front() != '<' ||
      !message_id.ends_with(kFidonetSuffix)) {
    return std::nullopt;
  }
  const std::string_view body = message_id.substr(1, message_id.size() - 1 - kFidonetSuffix.size());
  std::string value;
  value.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '%') {
      value += body[i];
      continue;
    }
    if (i + 2 >= body.size()) return std::nullopt;  // a cut-off escape
    const int hi = hex_value(body[i + 1]);
    const int lo = hex_value(body[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    value += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return value;
}

bool parse_number_id(std::string_view id, std::string* newsgroup, int64_t* number) {
  constexpr std::string_view kSuffix = ".morvalen>";
  if (id.size() < kSuffix.size() + 4 || id.front() != '<' ||
      id.substr(id.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const size_t at = id.find('@');
  if (at == std::string_view::npos || at < 2 || at > 11) return false;
  int64_t value = 0;
  for (char c : id.substr(1, at - 1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  *number = value;
  *newsgroup = std::string(id.substr(at + 1, id.size() - kSuffix.size() - at - 1));
  return true;
}


}  // namespace morvalen::nntpd
