// SPDX-License-Identifier: MIT
// JSON lines for mbtool's list --json and export --format json. Message
// texts are byte strings in an unknown character set, so a string is
// written with every byte as one character: bytes 0x80 to 0xFF become
// \u0080 to \u00FF (a reader gets the bytes back by encoding the string as
// Latin-1), control bytes are escaped, and the output is plain ASCII.
#ifndef MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_
#define MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::mbtool {

// A growing byte buffer that output is written into in place: room for
// what is to come is made without filling it first (an export writes some
// hundred megabytes through it, a few bytes at a time between long texts).
class OutBuffer {
 public:
  // At least `n` writable bytes at the end; write them, then commit.
  char* room(size_t n) { return capacity_ - size_ >= n ? data_.get() + size_ : grow(n); }
  // The bytes up to `end` (within the room made) now belong to the buffer.
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void append(std::string_view bytes) {
    char* p = room(bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void append(char c) { *room(1) = c, ++size_; }

  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  // Makes the room room() found missing.
  char* grow(size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The quoted JSON string for the bytes of `text`. With `utf8` the text is
// UTF-8 and its characters from U+0080 on stand as they are; control
// characters are escaped either way.
std::string json_string(std::string_view text, bool utf8 = false);
// The same, appended to `out`.
void append_json_string(OutBuffer& out, std::string_view text, bool utf8 = false);

// One JSON object, built member by member in the order added (member names
// are plain ASCII words, written as they are): into a
// buffer of its own (str()), or straight into `line`, where the object
// begins at once and close() ends it with its line end.
class JsonObject {
 public:
  // `utf8`: the texts added are UTF-8 (see json_string).
  explicit JsonObject(bool utf8 = false) : utf8_(utf8), out_(&own_) {}
  JsonObject(OutBuffer& line, bool utf8) : utf8_(utf8), out_(&line) { out_->append('{'); }

  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, int64_t number);
  JsonObject& add_bool(std::string_view key, bool value);
  JsonObject& add(std::string_view key, const std::vector<std::string>& texts);
  JsonObject& add(std::string_view key, std::span<const std::string_view> texts);
  // A value that is already JSON (a nested object, null).
  JsonObject& add_raw(std::string_view key, std::string_view json);

  // The object of its own buffer.
  std::string str() const {
    // Appended, not joined with +: GCC 12 misreports an overlap in
    // inlined "literal" + temporary chains at -O3.
    std::string object = "{";
    object += own_.view();
    object += '}';
    return object;
  }
  // Ends the object written into the line, and the line.
  void close() { out_->append(std::string_view("}\n")); }

 private:
  void key(std::string_view name);
  bool utf8_ = false;
  bool first_ = true;
  OutBuffer own_;
  OutBuffer* out_;
};

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_JSON_WRITER_H_
