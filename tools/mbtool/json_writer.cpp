// SPDX-License-Identifier: MIT
#include "tools/mbtool/json_writer.h"

namespace morvalen::mbtool {

// Works byte by byte without checking that the text is valid UTF-8; with utf8 set, the caller
// answers for that.
std::string json_string(std::string_view text, bool utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // char may be signed, and then 0x8D would be negative, pass for a control byte and give a
    // wrong index into kHex.
    auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F || (c > 0x7F && !utf8)) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Every add method calls this first. members_ holds no outer braces, so empty means no comma is
// due yet; str() puts the braces on.
void JsonObject::key(std::string_view name) {
  if (!members_.empty()) members_ += ',';
  members_ += json_string(name);
  members_ += ':';
}

JsonObject& JsonObject::add(std::string_view name, std::string_view text) {
  key(name);
  members_ += json_string(text, utf8_);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, int64_t number) {
  key(name);
  members_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::add_bool(std::string_view name, bool value) {
  key(name);
  members_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, const std::vector<std::string>& texts) {
  key(name);
  members_ += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) members_ += ',';
    members_ += json_string(texts[i], utf8_);
  }
  members_ += ']';
  return *this;
}

// The text goes in unchecked, so the caller must pass one complete JSON value.
JsonObject& JsonObject::add_raw(std::string_view name, std::string_view json) {
  key(name);
  members_ += json;
  return *this;
}

}  // namespace morvalen::mbtool
