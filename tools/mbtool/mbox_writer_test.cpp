// SPDX-License-Identifier: MIT
#include "tools/mbtool/mbox_writer.h"

#include <gtest/gtest.h>

namespace morvalen::mbtool {
namespace {

// Pins the exact text that the mbox writer and the shared identity helpers produce, since other
// programs and the reader parse it. The tests go from the parts to the whole: addresses, encoded
// headers, dates, Message-IDs, charset names and "From " quoting each have their own, and the last
// test puts them together in one complete entry. Each test builds its own input, so they can run
// in any order.
TEST(FidonetAddressTest, GatewayFormWithAndWithoutPoint) {
  EXPECT_EQ(fidonet_internet_address("John Doe", {2, 5020, 123, 4}, "IBM437"),
            "John_Doe@p4.f123.n5020.z2.fidonet.org");
  // Addresses are given as zone, net, node, point and appear reversed in the domain. Point 0 means
  // no point, so the "p" label is missing.
  EXPECT_EQ(fidonet_internet_address("Sysop", {1, 2, 3, 0}, "IBM437"), "Sysop@f3.n2.z1.fidonet.org");
}

// A dot-atom allows no dot at either end and no two in a row, so only the offending dot is
// escaped: "a..b" keeps its first dot and the second becomes "=2E". Spaces turn into "_", and
// 0x81, the u with umlaut in code page 437, becomes a plain "u".
TEST(FidonetAddressTest, LocalPartIsAlwaysADotAtom) {
  const NetAddress a{1, 2, 3, 0};
  struct Case {
    const char* name;
    const char* local;
  } cases[] = {
      {"J. R. Smith", "J._R._Smith"},
      {".Dot", "=2EDot"},
      {"End.", "End=2E"},
      {"a..b", "a.=2Eb"},
      {"O\"Brien <x>", "O=22Brien_=3Cx=3E"},
      // Beyond ASCII in Latin letters, no escapes a reader would copy.
      {"J\x81rgen", "Jurgen"},
      {"", "UUCP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fidonet_internet_address(c.name, a, "IBM437"), std::string(c.local) + "@f3.n2.z1.fidonet.org")
        << c.name;
  }
}

TEST(HeaderTextTest, AsciiStaysAndOtherBytesBecomeEncodedWords) {
  EXPECT_EQ(encode_header_text("Hello world", "unknown-8bit"), "Hello world");
  EXPECT_EQ(encode_header_text("M\x81ller", "IBM437"), "=?IBM437?Q?M=81ller?=");
  // Pure ASCII is encoded too when it holds "=?", which a mail reader could take for the start of
  // an encoded word.
  EXPECT_EQ(encode_header_text("a=?b", "x"), "=?x?Q?a=3D=3Fb?=");
  // Each byte takes three characters as "=E4", 300 in all, while an encoded word may have 75. The
  // frame "=?unknown-8bit?Q?" and "?=" uses 19, which leaves room for 18 bytes a word, so at least
  // six words are needed.
  std::string long_text(100, '\xE4');
  std::string encoded = encode_header_text(long_text, "unknown-8bit");
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find('\n', start);
    std::string word = encoded.substr(start, end == std::string::npos ? end : end - start);
    // The space that begins a folded line is not part of the word and must not count towards its
    // length.
    if (word[0] == ' ') word.erase(0, 1);
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ(word.substr(0, 16), "=?unknown-8bit?Q");
    start = end == std::string::npos ? encoded.size() : end + 1;
  }
}

TEST(MailboxHeaderTest, QuotesTheDisplayName) {
  // The same quote character is written in two ways: with a backslash in the display name and as
  // "=22" in the local part.
  EXPECT_EQ(mailbox_header("Joe \"JJ\" Doe", {1, 2, 3, 0}, "unknown-8bit"),
            "\"Joe \\\"JJ\\\" Doe\" <Joe_=22JJ=22_Doe@f3.n2.z1.fidonet.org>");
}

TEST(DatesTest, MessageDateToRfc5322AndFromLineForms) {
  CivilDate date;
  ASSERT_TRUE(parse_message_date("01-05-96", " 9:07", &date));
  EXPECT_EQ(rfc5322_date(date, ""), "Fri, 05 Jan 1996 09:07:00 -0000");
  EXPECT_EQ(rfc5322_date(date, "0100"), "Fri, 05 Jan 1996 09:07:00 +0100");
  EXPECT_EQ(asctime_date(date), "Fri Jan  5 09:07:00 1996");
  // A leap day, with a year below 80 that must land in 2024.
  ASSERT_TRUE(parse_message_date("02-29-24", "23:59:30", &date));
  // Seconds where the format gives them, as the news server shows them.
  EXPECT_EQ(rfc5322_date(date, ""), "Thu, 29 Feb 2024 23:59:30 -0000");
  EXPECT_FALSE(parse_message_date("13-01-96", "10:00", &date));
  // Six characters are too short for the fixed MM-DD-YY positions.
  EXPECT_FALSE(parse_message_date("1-1-96", "10:00", &date));
}

// The serial becomes the local part and the address the domain. In the escaped form "=200000abcd"
// is "=20", the space, followed by the serial 0000abcd.
TEST(MessageIdTest, FromMsgidValue) {
  EXPECT_EQ(message_id_for_msgid("2:5020/123.4 1a2b3c4d"), "<1a2b3c4d@p4.f123.n5020.z2.fidonet.org>");
  // A domain would be lost in the gateway form, and REPLY would no longer
  // match the MSGID: the escaped form keeps it.
  EXPECT_EQ(message_id_for_msgid("1:2/3@fidonet 0000abcd"), "<1=3A2/3=40fidonet=200000abcd@fidonet.invalid>");
  EXPECT_EQ(message_id_for_msgid("some<id>"), "<some=3Cid=3E@fidonet.invalid>");
}

TEST(CharsetTest, ChrsNamesACharsetOtherwiseUnknown) {
  // The number after the name plays no part in the lookup.
  EXPECT_EQ(charset_from_chrs("CP866 2"), "IBM866");
  EXPECT_EQ(charset_from_chrs("LATIN-1 2"), "ISO-8859-1");
  EXPECT_EQ(charset_from_chrs("KOI8-U 2"), "KOI8-U");
  EXPECT_EQ(charset_from_chrs(""), "unknown-8bit");
  EXPECT_EQ(charset_from_chrs("we!rd 2"), "unknown-8bit");
}

TEST(QuoteFromLineTest, MboxrdQuoting) {
  EXPECT_EQ(quote_from_line("From here"), ">From here");
  EXPECT_EQ(quote_from_line(">From here"), ">>From here");
  // Without the space the reader would not take the line for a separator; the match is also tied
  // to the start of the line and to letter case.
  EXPECT_EQ(quote_from_line("From"), "From");
  EXPECT_EQ(quote_from_line(" From x"), " From x");
  EXPECT_EQ(quote_from_line("from x"), "from x");
}

TEST(MboxEntryTest, HeadersControlLinesAndBody) {
  MessageRecord m;
  m.from = "John Doe";
  m.to = "All";
  m.subject = "Hi";
  m.date = "01-05-96";
  m.time = "09:07";
  m.orig = {2, 250, 1, 0};
  m.dest = {2, 250, 2, 3};
  // The literal is split after the last \x01 because the C of "CHRS" is a hex digit and would be
  // read as part of the escape. The control lines stand here and in control_lines, so the test
  // shows that they reach the headers but not the body.
  m.text =
      "\x01MSGID: 2:250/1 12345678\r\x01PID: Test 1\r\x01"
      "CHRS: CP437 2\r"
      "Hello\r\nFrom the start\r>From quoted\r\r";
  m.control_lines = {"MSGID: 2:250/1 12345678", "PID: Test 1", "CHRS: CP437 2"};
  std::string entry = mbox_entry(m, "IBM437");
  // The LF after "Hello\r" adds no empty line. Of the two empty lines at the end, the first is the
  // message's own, from its last "\r", and the second closes the entry.
  EXPECT_EQ(entry,
            "From John_Doe@f1.n250.z2.fidonet.org Fri Jan  5 09:07:00 1996\n"
            "From: \"John Doe\" <John_Doe@f1.n250.z2.fidonet.org>\n"
            "To: \"All\" <All@p3.f2.n250.z2.fidonet.org>\n"
            "Subject: Hi\n"
            "Date: Fri, 05 Jan 1996 09:07:00 -0000\n"
            "Message-ID: <12345678@f1.n250.z2.fidonet.org>\n"
            "X-FTN-MSGID: 2:250/1 12345678\n"
            "X-FTN-PID: Test 1\n"
            "X-FTN-CHRS: CP437 2\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=IBM437\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "Hello\n"
            ">From the start\n"
            ">>From quoted\n"
            "\n"
            "\n");
}

}  // namespace
}  // namespace morvalen::mbtool
