// SPDX-License-Identifier: MIT
// JSON lines for mbtool's list --json and export --format json. Message
// texts are byte strings in an unknown character set, so a string is
// written with every byte as one character: bytes 0x80 to 0xFF become
// \u0080 to \u00FF (a reader gets the bytes back by encoding the string as
// Latin-1), control bytes are escaped, and the output is plain ASCII.
#ifndef MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_
#define MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::mbtool {

// The quoted JSON string for the bytes of `text`. With `utf8` the text is
// UTF-8 and its characters from U+0080 on stand as they are; control
// characters are escaped either way.
std::string json_string(std::string_view text, bool utf8 = false);

// One JSON object, built member by member in the order added.
class JsonObject {
 public:
  // `utf8`: the texts added are UTF-8 (see json_string).
  explicit JsonObject(bool utf8 = false) : utf8_(utf8) {}
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, int64_t number);
  JsonObject& add_bool(std::string_view key, bool value);
  JsonObject& add(std::string_view key, const std::vector<std::string>& texts);
  // A value that is already JSON (a nested object).
  JsonObject& add_raw(std::string_view key, std::string_view json);

  std::string str() const { return "{" + members_ + "}"; }

 private:
  void key(std::string_view name);
  bool utf8_ = false;
  std::string members_;
};

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_
