// SPDX-License-Identifier: MIT
#include "msgbase/core/charset.h"

#include <iconv.h>

#include <gtest/gtest.h>

namespace morvalen {
namespace {

// Checks how a charset is looked up by name, picked out of control lines, and used to turn bytes
// into UTF-8 and back. The recoding tests first fill a Charset through find_charset and stop at
// once if that fails, since the rest would run on an empty one.
TEST(Charset, NamesFromCHRSCodepageAndMime) {
  struct Case {
    const char* name;
    const char* iconv_name;
    const char* mime_name;
    const char* chrs_name;
    int level;
  } cases[] = {
      {"CP437", "CP437", "IBM437", "CP437", 2},
      {"ibmpc", "CP437", "IBM437", "CP437", 2},
      {"866", "CP866", "IBM866", "CP866", 2},
      {"LATIN-1", "ISO-8859-1", "ISO-8859-1", "LATIN-1", 2},
      {"koi8-r", "KOI8-R", "KOI8-R", "KOI8-R", 2},
      {"UTF-8", "UTF-8", "UTF-8", "UTF-8", 4},
      {"windows-1251", "CP1251", "windows-1251", "CP1251", 2},
      {"ISO-8859-7", "ISO-8859-7", "ISO-8859-7", "ISO-8859-7", 2},
  };
  for (const Case& c : cases) {
    Charset charset;
    ASSERT_TRUE(find_charset(c.name, &charset)) << c.name;
    EXPECT_EQ(charset.iconv_name, c.iconv_name) << c.name;
    EXPECT_EQ(charset.mime_name, c.mime_name) << c.name;
    EXPECT_EQ(charset.chrs_name, c.chrs_name) << c.name;
    EXPECT_EQ(charset.chrs_level, c.level) << c.name;
  }
  Charset charset;
  EXPECT_FALSE(find_charset("NO-SUCH-SET", &charset));
  EXPECT_FALSE(find_charset("", &charset));
  // A name carrying an iconv suffix is refused: with //TRANSLIT iconv may put in look-alike
  // characters instead of failing, and the count of unmappable ones would then be too low.
  EXPECT_FALSE(find_charset("CP437//TRANSLIT", &charset));
}

TEST(Charset, TheLastLineThatNamesAKnownCharsetWins) {
  std::string unknown;
  EXPECT_EQ(charset_name_in({"MSGID: 2:250/1 1", "CODEPAGE: 850", "CHRS: CP866 2"}, &unknown),
            "CP866");
  EXPECT_EQ(unknown, "");
  // The name comes back as the line spells it, not turned into another name for the same charset.
  EXPECT_EQ(charset_name_in({"CHARSET: LATIN1"}), "LATIN1");
  EXPECT_EQ(charset_name_in({"CHRS: MARTIAN 2"}, &unknown), "");
  EXPECT_EQ(unknown, "MARTIAN");
  // CHRS counts only as the tag of a line; here it stands in the value of PID.
  EXPECT_EQ(charset_name_in({"PID: CHRS 2"}), "");
}

TEST(Charset, DecodingKeepsEveryByteAsACharacterOrACountedReplacement) {
  Charset cp437, cp866, utf8;
  ASSERT_TRUE(find_charset("CP437", &cp437));
  ASSERT_TRUE(find_charset("CP866", &cp866));
  ASSERT_TRUE(find_charset("UTF-8", &utf8));
  // The literal is split because a hex escape runs on over hex digits: \xE1 followed directly by e
  // would be read as \xE1e.
  Recoded german = decode_to_utf8(
      "Gr\x81\xE1"
      "e aus K\x94ln \xDB",
      cp437);
  EXPECT_EQ(german.text,
            "Gr\xC3\xBC\xC3\x9F"
            "e aus K\xC3\xB6ln \xE2\x96\x88");
  EXPECT_EQ(german.unmappable, 0u);
  EXPECT_EQ(decode_to_utf8("\x8F\xE0\xA8\xA2\xA5\xE2", cp866).text,
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // Privet
  // Two errors are counted apart: 0xFF cannot start a UTF-8 sequence, and the closing 0xC3 lacks
  // its second byte. The b between them survives.
  Recoded broken = decode_to_utf8(
      "a\xFF"
      "b\xC3",
      utf8);
  EXPECT_EQ(broken.text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(broken.unmappable, 2u);
}

// Single-byte charsets are decoded by a table made once: every byte must
// come out as iconv itself makes it of that byte alone, or as a counted
// U+FFFD where iconv has nothing for it.
TEST(Charset, EveryByteOfASingleByteCharsetDecodesAsIconvHasIt) {
  for (const char* name : {"CP437", "CP850", "CP852", "CP866", "CP1251", "CP1252", "LATIN-1", "LATIN-2",
                           "LATIN-9", "ISO-8859-5", "KOI8-R", "KOI8-U", "ASCII"}) {
    SCOPED_TRACE(name);
    Charset charset;
    ASSERT_TRUE(find_charset(name, &charset));
    iconv_t cd = iconv_open("UTF-8", charset.iconv_name.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string all, expected;
    size_t expected_unmappable = 0;
    for (int byte = 0; byte < 256; ++byte) {
      char in = static_cast<char>(byte);
      char out[8];
      char* from = &in;
      char* to = out;
      size_t left = 1, room = sizeof out;
      // Puts the converter back in its initial state, so a byte that failed does not affect the
      // next.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &from, &left, &to, &room) == static_cast<size_t>(-1)) {
        expected += "\xEF\xBF\xBD";
        ++expected_unmappable;
      } else {
        expected.append(out, static_cast<size_t>(to - out));
      }
      all += in;
    }
    iconv_close(cd);
    // The second run of 256 bytes must decode like the first, so the count doubles too.
    const Recoded decoded = decode_to_utf8(all + all, charset);
    EXPECT_EQ(decoded.text, expected + expected);
    EXPECT_EQ(decoded.unmappable, 2 * expected_unmappable);
  }
}

TEST(Charset, EncodingCountsWhatTheCharsetCannotHold) {
  Charset cp866, latin1;
  ASSERT_TRUE(find_charset("CP866", &cp866));
  ASSERT_TRUE(find_charset("LATIN-1", &latin1));
  // The euro sign takes three bytes in UTF-8 but is one character, hence one ? and a count of 1.
  Recoded russian = encode_from_utf8("\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC!", cp866);
  EXPECT_EQ(russian.text, "\x8F\xE0\xA8 ?!");
  EXPECT_EQ(russian.unmappable, 1u);
  Recoded stray = encode_from_utf8("x\xFFy\xC3\xA9", latin1);
  EXPECT_EQ(stray.text, "x?y\xE9");
  EXPECT_EQ(stray.unmappable, 1u);
}

}  // namespace
}  // namespace morvalen
