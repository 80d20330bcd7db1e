// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/article.h"

#include <gtest/gtest.h>

namespace morvalen::nntpd {
namespace {

// Builds articles from one sample FidoNet message with make_article and checks the headers, body,
// overview line and wire form a newsreader would get. sample() and group() supply a message and a
// newsgroup that each test alters before the conversion, so changing either shifts exact texts and
// byte counts below. The message text uses CR line ends and its last line has none.
Message sample() {
  Message m;
  m.number = 7;
  m.stored_number = 12;
  m.from = "Ivan Petrov";
  m.to = "All";
  m.subject = "Hello";
  m.orig = {2, 5020, 1, 5};
  m.written = {2024, 3, 9, 14, 5, 30};
  m.control_lines = {"MSGID: 2:5020/1.5 1a2b3c4d", "REPLY: 2:5020/2 0badf00d", "TZUTC: 0300", "PID: GoldED+",
                     "PATH: 5020/1 2", "SEEN-BY: 5020/1 2"};
  m.text = "Line one\r.dotted\r\rlast";
  return m;
}

// The group's CP437 applies only to messages without a CHRS line; tests that add "CHRS: CP866 2"
// get IBM866 instead.
GroupConfig group() {
  GroupConfig g;
  g.newsgroup = "fido.test";
  g.charset = "CP437";
  return g;
}

TEST(Article, HeadAndBodyAsANewsreaderGetsThem) {
  const Article a = make_article(sample(), group(), "");
  EXPECT_EQ(a.head_text(),
            "Path: morvalen!not-for-mail\n"
            "From: \"Ivan Petrov\" <Ivan_Petrov@p5.f1.n5020.z2.fidonet.org>\n"
            "Newsgroups: fido.test\n"
            "Subject: Hello\n"
            "Date: Sat, 09 Mar 2024 14:05:30 +0300\n"
            "Message-ID: <1a2b3c4d@p5.f1.n5020.z2.fidonet.org>\n"
            "References: <0badf00d@f2.n5020.z2.fidonet.org>\n"
            "X-Comment-To: All\n"
            "X-FTN-TZUTC: 0300\n"
            "X-FTN-PID: GoldED+\n"
            "X-FTN-Path: 5020/1 2\n"
            "X-FTN-Seen-By: 5020/1 2\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=IBM437\n"
            "Content-Transfer-Encoding: 8bit\n"
            "Lines: 4\n"
            "Bytes: 518\n");  // 499 octets before it, 12 of its own
  // The unterminated last line gains an LF. Leading dots are doubled only in append_wire_block,
  // not in the stored body.
  EXPECT_EQ(a.body, "Line one\n.dotted\n\nlast\n");
  EXPECT_EQ(a.lines, 4);
  std::string wire;
  append_wire_block(a.body, &wire);
  EXPECT_EQ(wire, "Line one\r\n..dotted\r\n\r\nlast\r\n");
  EXPECT_EQ(a.field("message-id"), "<1a2b3c4d@p5.f1.n5020.z2.fidonet.org>");
  EXPECT_EQ(a.field(":lines"), "4");
  // In numbers: 472 octets of head, 17 CRs for its lines, 2 for the blank line, 23 of body and 4
  // CRs make 518. The Bytes line counts itself; the doubled dot is not counted.
  EXPECT_EQ(a.bytes(), static_cast<int64_t>(a.head_text().size() + 17 + 2 + a.body.size() + 4));
  EXPECT_EQ(a.field("Bytes"), std::to_string(a.bytes()));
}

// The id takes stored_number (12), not number (7), which appears only as the overview's first
// field. Without REPLY the passed link becomes References, and without TZUTC the date ends in
// -0000.
TEST(Article, WithoutMsgidTheIdComesFromTheNumberAndReferencesFromTheLink) {
  Message m = sample();
  m.control_lines = {"CHRS: CP866 2"};
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";  // "Привет" in CP866
  const Article a = make_article(m, group(), "<3@fido.test.morvalen>");
  EXPECT_EQ(a.message_id, "<12@fido.test.morvalen>");
  EXPECT_EQ(a.field("References"), "<3@fido.test.morvalen>");
  EXPECT_EQ(a.field("Subject"), "=?IBM866?Q?=8F=E0=A8=A2=A5=E2?=");
  EXPECT_EQ(a.field("Content-Type"), "text/plain; charset=IBM866");
  EXPECT_EQ(a.field("Date"), "Sat, 09 Mar 2024 14:05:30 -0000");
  const std::string over = overview_line(7, a);
  EXPECT_EQ(over, "7\t=?IBM866?Q?=8F=E0=A8=A2=A5=E2?=\t\"Ivan Petrov\" <Ivan_Petrov@p5.f1.n5020.z2.fidonet.org>\t"
                  "Sat, 09 Mar 2024 14:05:30 -0000\t<12@fido.test.morvalen>\t<3@fido.test.morvalen>\t" +
                      std::to_string(a.bytes()) + "\t4");
}

// The text is read as CP866 because of CHRS, not as the group's CP437, and then converted.
TEST(Article, Utf8GroupsConvertTextAndNames) {
  Message m = sample();
  m.control_lines = {"CHRS: CP866 2"};
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";
  m.text = "\xa4\xa0\r";
  GroupConfig g = group();
  g.utf8 = true;
  const Article a = make_article(m, g, "");
  EXPECT_EQ(a.field("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(a.field("Subject"), "=?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=");
  EXPECT_EQ(a.body, "\xd0\xb4\xd0\xb0\n");
}

TEST(Article, HostileTextCannotEndTheArticleOrAddHeaders) {
  Message m = sample();
  m.subject = "x\r\nX-Evil: 1";
  m.control_lines = {"PID: a\nb", "X\tY: tab"};
  // The length is given because the text holds a NUL, which would otherwise end it after "A". The
  // NUL is dropped, giving "AB", and CR, CR LF and LF each end one line.
  m.text = std::string(".\r..\rA\0B\r\n.\n", 12);
  const Article a = make_article(m, group(), "");
  EXPECT_EQ(a.head_text().find("\nX-Evil"), std::string::npos);
  std::string wire;
  append_wire_block(a.head_text() + "\n" + a.body, &wire);
  EXPECT_EQ(wire.find("\r\n.\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\n..\r\n...\r\nAB\r\n..\r\n"), std::string::npos);
  for (const auto& [name, value] : a.headers) {
    EXPECT_EQ(name.find_first_of(" \t\r\n:"), std::string::npos) << name;
    EXPECT_EQ(value.find_first_of("\t\r\n"), std::string::npos) << value;
  }
}

// The zone is only appended, never used to shift the clock time. A missing sign means plus, an
// unusable zone gives -0000, and an empty DateTime becomes the start of 1970.
TEST(Article, DatesWithAndWithoutZones) {
  const DateTime d{1996, 1, 5, 9, 7, 0};
  EXPECT_EQ(rfc5322_date_with_zone(d, ""), "Fri, 05 Jan 1996 09:07:00 -0000");
  EXPECT_EQ(rfc5322_date_with_zone(d, "-0300"), "Fri, 05 Jan 1996 09:07:00 -0300");
  EXPECT_EQ(rfc5322_date_with_zone(d, " 0530"), "Fri, 05 Jan 1996 09:07:00 +0530");
  EXPECT_EQ(rfc5322_date_with_zone(d, "99"), "Fri, 05 Jan 1996 09:07:00 -0000");
  EXPECT_EQ(rfc5322_date_with_zone(DateTime{}, "0100"), "Thu, 01 Jan 1970 00:00:00 +0100");
}

}  // namespace
}  // namespace morvalen::nntpd
