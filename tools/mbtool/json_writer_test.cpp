// SPDX-License-Identifier: MIT
#include "tools/mbtool/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace morvalen::mbtool {
namespace {

// Runs with the default utf8 = false, so high bytes have to come out as escapes.
TEST(JsonStringTest, EscapesQuotesControlBytesAndHighBytes) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("\r\n\t"), "\"\\r\\n\\t\"");
  // The explicit length 7 keeps the final zero byte, at which a plain C string would end.
  EXPECT_EQ(json_string(std::string("\x01MSGID\x00", 7)), "\"\\u0001MSGID\\u0000\"");
  // CP437 bytes: each byte is one character of the same value.
  EXPECT_EQ(json_string("\x8D\xFF\x7F"), "\"\\u008d\\u00ff\\u007f\"");
}

// The escaping that skips runs of plain bytes gives, for texts of every
// length and every byte (so every position of a byte in a run), what one
// byte at a time would.
TEST(JsonStringTest, EveryByteAtEveryPositionAsOneByteAtATimeGivesIt) {
  auto one_at_a_time = [](const std::string& text, bool utf8) {
    std::string out = "\"";
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F || (c > 0x7F && !utf8)) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  std::mt19937 random(7);
  for (bool utf8 : {false, true}) {
    for (size_t length = 0; length < 80; ++length) {
      for (int c = 0; c < 256; ++c) {
        std::string text(length, 'a');
        for (char& ch : text) ch = static_cast<char>('a' + random() % 26);
        if (length > 0) text[static_cast<size_t>(c) % length] = static_cast<char>(c);
        ASSERT_EQ(json_string(text, utf8), one_at_a_time(text, utf8)) << length << " " << c << " " << utf8;
      }
    }
  }
}

// Chained calls must all reach the same object, and an empty list must still give a pair of
// brackets.
TEST(JsonObjectTest, KeepsMemberOrderAndTypes) {
  JsonObject json;
  json.add("n", int64_t{-5})
      .add("s", "x")
      .add_bool("b", true)
      .add("a", std::vector<std::string>{"p", "q"});
  EXPECT_EQ(json.str(), "{\"n\":-5,\"s\":\"x\",\"b\":true,\"a\":[\"p\",\"q\"]}");
  EXPECT_EQ(JsonObject().add("e", std::vector<std::string>{}).str(), "{\"e\":[]}");
}

}  // namespace
}  // namespace morvalen::mbtool
