// SPDX-License-Identifier: MIT
#include "tools/common/mime.h"

#include <gtest/gtest.h>

namespace morvalen::common {
namespace {

// Checks the decoders of mime.h on small literal inputs: the first test covers body encodings,
// including what is left in the output when the result is false, the second header values and MIME
// parameters.
TEST(Mime, InvalidEncodingsAreToldAndWhatCouldBeReadIsGiven) {
  std::string out;
  // The soft break joins "a" and "b", and the two blanks before the second LF go.
  EXPECT_TRUE(decode_quoted_printable("a=\nb=41  \nc=c3=a4\n", &out));
  EXPECT_EQ(out, "abA\nc\xc3\xa4\n");
  EXPECT_FALSE(decode_quoted_printable("100=%\n", &out));
  EXPECT_EQ(out, "100=%\n");
  EXPECT_TRUE(decode_base64("TWFu\nTWE=", &out));
  EXPECT_FALSE(decode_base64("TW!Fu", &out));
  EXPECT_EQ(out, "Man");
  EXPECT_TRUE(decode_transfer_encoding("x=41", " 8BIT ", &out));
  EXPECT_EQ(out, "x=41");
  EXPECT_TRUE(decode_transfer_encoding("x=41", "Quoted-Printable", &out));
  EXPECT_EQ(out, "xA");
  EXPECT_FALSE(decode_transfer_encoding("x=41", "x-uuencode", &out));
  EXPECT_EQ(out, "x=41");
}

TEST(Mime, HeaderTextsDecodeToUtf8) {
  // The blank in the result comes from the "_" inside the second word, not from the one between
  // the words.
  EXPECT_EQ(decode_header_text("=?koi8-r?B?8NLJ18XU?= =?UTF-8?Q?_=E2=9C=93?=", ""),
            "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x9c\x93");
  EXPECT_EQ(decode_header_text("M\xfcller", "ISO-8859-1"), "M\xc3\xbcller");
  EXPECT_EQ(decode_header_text("M\xc3\xbcller", "ISO-8859-1"), "M\xc3\xbcller");
  // The first word fails on its charset, the second on an "=" without hex digits, so both stay,
  // with their blank.
  EXPECT_EQ(decode_header_text("=?nosuch?Q?x?= =?utf-8?Q?bad=?=", ""), "=?nosuch?Q?x?= =?utf-8?Q?bad=?=");
  EXPECT_EQ(mime_parameter("text/plain; format=flowed; charset=\"koi8-r\"", "CHARSET"), "koi8-r");
  EXPECT_EQ(mime_parameter("text/plain", "charset"), "");
}

}  // namespace
}  // namespace morvalen::common
