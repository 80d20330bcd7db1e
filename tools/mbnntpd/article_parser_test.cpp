// SPDX-License-Identifier: MIT
// Reading posted articles: folded headers, unknown headers kept, the
// required ones checked, MIME charsets and transfer encodings undone,
// encoded-words decoded, and hostile text refused with a reason.
#include "tools/mbnntpd/article_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace morvalen::nntpd {
namespace {

// Feeds whole articles, written as string literals, to parse_article and compares the decoded
// fields or the exact refusal text. Articles meant to pass go through parsed(), those meant to
// fail through refusal(), so a test states only its text and the expected result. Two
// parameterised suites run tables of body encodings and of refusals; the remaining tests cover
// header decoding, limits, truncated input and the shared decoders called directly. Refusal texts
// are compared word for word, so rewording a reason in the parser means changing it here too.
ParsedArticle parsed(const std::string& text) {
  ParsedArticle article;
  std::string reason;
  EXPECT_TRUE(parse_article(text, &article, &reason)) << reason;
  return article;
}

// Returns the reason for the caller to compare. EXPECT_FALSE doesn't stop the test, so an article
// accepted by mistake fails here and the caller still compares whatever reason was left.
std::string refusal(const std::string& text, const ArticleLimits& limits = {}) {
  ParsedArticle article;
  std::string reason;
  EXPECT_FALSE(parse_article(text, &article, &reason, limits));
  return reason;
}

// The fold's LF and tab become one blank, while the two blanks inside the continuation stay as
// they are. The repeated fido.test is dropped and the first one keeps its place.
TEST(ArticleParser, PlainArticleWithFoldedAndUnknownHeaders) {
  ParsedArticle article = parsed(
      "From: Eva <eva@example.org>\n"
      "Newsgroups: fido.test, fido.other,fido.test\n"
      "Subject: a long\n"
      "\tsubject  folded\n"
      "X-Newsreader: tin\n"
      "References: <a@fidonet> <1a2b@f1.n5020.z2.fidonet.org>\n"
      "\n"
      "line one\n"
      "\n"
      "line three\n");
  EXPECT_EQ(article.from, "Eva <eva@example.org>");
  EXPECT_EQ(article.subject, "a long subject  folded");
  EXPECT_EQ(article.newsgroups, (std::vector<std::string>{"fido.test", "fido.other"}));
  EXPECT_EQ(article.references, (std::vector<std::string>{"<a@fidonet>", "<1a2b@f1.n5020.z2.fidonet.org>"}));
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(article.header("x-newsreader"), nullptr);
  EXPECT_EQ(*article.header("X-NEWSREADER"), "tin");
  // The continuation line belongs to Subject, so six physical lines make five headers.
  EXPECT_EQ(article.headers.size(), 5u);
  EXPECT_EQ(article.body, "line one\n\nline three\n");
  EXPECT_EQ(article.charset, "");
}

TEST(ArticleParser, CrLfLineEndsAreReadLikeLf) {
  ParsedArticle article = parsed("From: a\r\nNewsgroups: g\r\nSubject: s\r\n\r\nbody\r\nmore\r\n");
  EXPECT_EQ(article.subject, "s");
  EXPECT_EQ(article.body, "body\nmore\n");
}

// The fields are filled by position. `headers` holds complete lines, each with its LF, because the
// test adds only the blank line that ends the header section.
struct BodyCase {
  const char* name;
  const char* headers;
  const char* body;
  const char* expected_body;
  const char* expected_charset;
};

class ArticleBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ArticleBody, IsDecoded) {
  const BodyCase& c = GetParam();
  ParsedArticle article =
      parsed(std::string("From: a\nNewsgroups: g\nSubject: s\n") + c.headers + "\n" + c.body);
  EXPECT_EQ(article.body, c.expected_body);
  EXPECT_EQ(article.charset, c.expected_charset);
}

// In "qp" the "=" at the line end joins "e" with " aus", the two blanks before the next LF are
// dropped, and =3D becomes "=". In "base64" the LF inside the encoded text is skipped, and the CR
// LF that decoding yields after "llo" becomes LF. The encoding's name matches in any letter case,
// but the charset is returned as spelled. The "eightbit" body stays in ISO-8859-1: parsing doesn't
// convert it.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ArticleBody,
    ::testing::Values(
        BodyCase{"eightbit", "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n",
                 "gr\xfc\xdf\n", "gr\xfc\xdf\n", "ISO-8859-1"},
        BodyCase{"quoted_charset", "Content-Type: text/plain; format=flowed; charset=\"koi8-r\"\n",
                 "x\n", "x\n", "koi8-r"},
        BodyCase{"qp",
                 "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n",
                 "gr=C3=BC=C3=9Fe=\n aus  \nK=3D1\n", "gr\xc3\xbc\xc3\x9f" "e aus\nK=1\n", "utf-8"},
        BodyCase{"base64",
                 "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: BASE64\n",
                 "aMOkbGxvDQp3b3Js\nZAo=\n", "h\xc3\xa4llo\nworld\n", "UTF-8"},
        BodyCase{"none", "", "", "", ""}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(ArticleParser, EncodedWordsInSubjectFromAndCommentTo) {
  ParsedArticle article = parsed(
      "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <j@example.org>\n"
      "Newsgroups: g\n"
      "Subject: =?UTF-8?B?R3LDvMOfZQ==?= =?UTF-8?Q?_und_mehr?= tail\n"
      "X-Comment-To: =?koi8-r?B?7sHUwdvB?=\n"
      "\n");
  EXPECT_EQ(article.from, "J\xc3\xb6rg M\xc3\xbcller <j@example.org>");
  // Blanks between two encoded-words vanish; those before plain text stay.
  EXPECT_EQ(article.subject, "Gr\xc3\xbc\xc3\x9f" "e und mehr tail");
  EXPECT_EQ(article.comment_to, "\xd0\x9d\xd0\xb0\xd1\x82\xd0\xb0\xd1\x88\xd0\xb0");  // Наташа
}

// One word each for an unknown charset, a bad hex pair, an unknown encoding letter and a cut-off
// start. The blanks between them stay too, since they vanish only between words that decode.
TEST(ArticleParser, MalformedEncodedWordsStayAsWritten) {
  ParsedArticle article =
      parsed("From: a\nNewsgroups: g\nSubject: =?nosuch?Q?x?= =?UTF-8?Q?=ZZ?= =?UTF-8?X?y?= =?\n\n");
  EXPECT_EQ(article.subject, "=?nosuch?Q?x?= =?UTF-8?Q?=ZZ?= =?UTF-8?X?y?= =?");
}

// Content-Type comes after Subject here, so the raw bytes can be converted only once the whole
// header section has been read.
TEST(ArticleParser, RawEightBitHeadersAreReadInTheBodyCharset) {
  ParsedArticle article = parsed(
      "From: a\nNewsgroups: g\nSubject: gr\xfc\xdf\nContent-Type: text/plain; charset=ISO-8859-1\n\n");
  EXPECT_EQ(article.subject, "gr\xc3\xbc\xc3\x9f");
}

struct RefusalCase {
  const char* name;
  const char* text;
  const char* reason;
};

class ArticleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ArticleRefusal, GivesTheReason) {
  EXPECT_EQ(refusal(GetParam().text), GetParam().reason);
}

// A Subject of blanks counts as missing, and header lines are numbered from 1. "binary_name" and
// "leading_fold" also lack required headers but are refused for their syntax, so that check has to
// come first. The case names become test names and must be unique, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ArticleRefusal,
    ::testing::Values(
        RefusalCase{"no_from", "Newsgroups: g\nSubject: s\n\nx\n", "the article has no From header"},
        RefusalCase{"empty_subject", "From: a\nNewsgroups: g\nSubject:   \n\n",
                    "the article has no Subject header"},
        RefusalCase{"no_newsgroups", "From: a\nSubject: s\n\n", "the article has no Newsgroups header"},
        RefusalCase{"two_froms", "From: a\nFrom: b\nNewsgroups: g\nSubject: s\n\n",
                    "the article has more than one From header"},
        RefusalCase{"only_commas", "From: a\nNewsgroups: , ,\nSubject: s\n\n",
                    "the Newsgroups header names no newsgroup"},
        RefusalCase{"wildcard_group", "From: a\nNewsgroups: fido.*\nSubject: s\n\n",
                    "the Newsgroups header holds a malformed newsgroup name"},
        RefusalCase{"not_a_header", "From: a\nNewsgroups: g\nthis is no header\nSubject: s\n\n",
                    "line 3 of the header is not a header field"},
        RefusalCase{"leading_fold", " folded\nFrom: a\n\n", "the article begins with a continuation line"},
        RefusalCase{"binary_name", "Fr\x01om: a\n\n", "line 1 of the header is not a header field"},
        RefusalCase{"multipart",
                    "From: a\nNewsgroups: g\nSubject: s\nContent-Type: multipart/mixed; boundary=x\n\n",
                    "only text/plain articles can be posted, not multipart/mixed"},
        RefusalCase{"unknown_charset",
                    "From: a\nNewsgroups: g\nSubject: s\nContent-Type: text/plain; charset=x-nothing\n\n",
                    "unknown charset x-nothing"},
        RefusalCase{"bad_base64",
                    "From: a\nNewsgroups: g\nSubject: s\nContent-Transfer-Encoding: base64\n\nab!c\n",
                    "the body is not valid base64"},
        RefusalCase{"bad_qp",
                    "From: a\nNewsgroups: g\nSubject: s\nContent-Transfer-Encoding: quoted-printable\n\n=G1\n",
                    "the body is not valid quoted-printable"},
        RefusalCase{"unknown_encoding",
                    "From: a\nNewsgroups: g\nSubject: s\nContent-Transfer-Encoding: x-uuencode\n\n",
                    "unknown Content-Transfer-Encoding x-uuencode"},
        RefusalCase{"empty", "", "the article has no From header"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(ArticleParser, HeaderCountAndSizeAreBounded) {
  ArticleLimits limits;
  limits.max_headers = 4;
  limits.max_header_bytes = 40;
  EXPECT_EQ(refusal("From: a\nNewsgroups: g\nSubject: s\nA: 1\nB: 2\n\n", limits),
            "the article has more than 4 headers");
  // There is no Newsgroups header here, yet the size is what gets reported: limits are applied
  // before the required headers are looked for.
  EXPECT_EQ(refusal("From: a\nSubject: " + std::string(41, 'x') + "\n\n", limits),
            "header Subject is longer than 40 bytes");
  // No single line comes near 40 bytes, but each fold adds 10 to the value "x", so the fourth
  // makes 41. The limit has to count the unfolded header.
  std::string folded = "From: a\nSubject: x\n";
  for (int i = 0; i < 10; ++i) folded += " continued\n";
  EXPECT_EQ(refusal(folded + "\n", limits), "header Subject is longer than 40 bytes");
}

TEST(ArticleParser, TruncatedEncodingsNeverReadPastTheEnd) {
  // Every prefix of an article full of escapes parses or is refused; the
  // sanitizers see any read beyond the buffer.
  const std::string text =
      "From: =?UTF-8?Q?a=C3=BC?=\nNewsgroups: g\nSubject: =?UTF-8?B?R3LDvA==?=\n"
      "Content-Type: text/plain; charset=\"utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "=C3=BC=\n=3";
  // Each prefix is copied into its own string, so the buffer ends at the cut; a view into the full
  // text would hide a read past it. The result is ignored because either answer is fine.
  for (size_t length = 0; length <= text.size(); ++length) {
    const std::string prefix = text.substr(0, length);
    ParsedArticle article;
    std::string reason;
    parse_article(prefix, &article, &reason);
  }
}

// `out` is reused throughout, so these checks also show that a decoder replaces the old contents
// instead of appending.
TEST(Base64AndQuotedPrintable, Decode) {
  std::string out;
  EXPECT_TRUE(decode_base64("TWFu", &out));
  EXPECT_EQ(out, "Man");
  EXPECT_TRUE(decode_base64("TWE=", &out));
  EXPECT_EQ(out, "Ma");
  // Data after the padding is refused, and so is a lone character, whose 6 bits cannot fill a
  // byte.
  EXPECT_FALSE(decode_base64("TQ=x", &out));
  EXPECT_FALSE(decode_base64("T", &out));
  EXPECT_TRUE(decode_quoted_printable("a=\nb=41\n", &out));
  EXPECT_EQ(out, "abA\n");
  EXPECT_FALSE(decode_quoted_printable("a=4", &out));
}

// The refused strings are, in turn, an overlong "/", the surrogate U+D800, a euro sign without its
// last byte, and a byte that starts no UTF-8 sequence.
TEST(Utf8Check, RejectsOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(is_utf8("plain \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_utf8("\xc0\xaf"));
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_utf8("\xe2\x82"));
  EXPECT_FALSE(is_utf8("\xfc"));
}

}  // namespace
}  // namespace morvalen::nntpd
