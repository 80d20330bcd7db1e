// SPDX-License-Identifier: MIT
#include "tools/mbtool/json_writer.h"

#include <gtest/gtest.h>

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
