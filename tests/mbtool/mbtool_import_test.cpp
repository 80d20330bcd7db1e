// SPDX-License-Identifier: MIT
// mbtool import --format mbox: Internet mail mapped into a base, and an
// export read back by import giving the same headers and control lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "msgbase/areas/format_catalog.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// Feeds a fixed two-message mbox into a JAM base and checks what list, read and link report. A
// second test posts into each built format, exports, imports into a sibling base and compares the
// two listings. The messages below form a pair: the In-Reply-To of the second names the Message-ID
// of the first, and they differ in charset and transfer encoding. Results are judged by command
// output alone, so a base has to be created before anything is imported into it.
const char kMbox[] =
    "From john@example.org Mon Dec 21 10:00:00 2026\n"
    "From: John Doe <john@example.org>\n"
    "To: \"Jane Roe\" <Jane_Roe@p4.f3.n2.z1.fidonet.org>\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n"
    "Date: Mon, 21 Dec 2026 10:05:33 +0100\n"
    "Message-ID: <abc123@example.org>\n"
    "Content-Type: text/plain; charset=ISO-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Hall=F6 Jane,\n"
    ">From the start.\n"
    "a soft=\n"
    " break\n"
    "\n"
    "From jane@example.org Mon Dec 21 11:00:00 2026\n"
    "From: Jane_Roe@p4.f3.n2.z1.fidonet.org\n"
    "To: John Doe <john@example.org>\n"
    "Subject: Re: =?UTF-8?B?R3LDvMOfZQ==?=\n"
    "Date: Mon, 21 Dec 2026 11:00:00 +0100\n"
    "Message-ID: <0001@f1.n250.z2.fidonet.org>\n"
    "In-Reply-To: <abc123@example.org>\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "VGhhbmtzIQo=\n";

// The number n keeps several bases of one format apart under the same directory. EXPECT is used
// because ASSERT would not compile in a function that returns a value.
std::string make_base(const TempDir& dir, char letter, int n) {
  std::string id = area_id(letter, dir.path(), n);
  EXPECT_EQ(mbtool({"create", id}).exit_code, 0);
  return id;
}

TEST(MbtoolImport, MapsHeadersCharsetsAndIds) {
  TempDir dir;
  write_text(dir.file("in.mbox"), kMbox);
  std::string id = make_base(dir, 'J', 1);
  RunResult imported = mbtool({"import", id, "--format", "mbox", dir.file("in.mbox")});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2 messages into " + id + "\n");
  // The expected time 10:05 is that of the Date header, not the 10:00:00 of the envelope line, and
  // +0100 is not applied. A sender outside fidonet.org gets 0:0/0, while p4.f3.n2.z1 turns into
  // 1:2/3.4.
  std::string listed = mbtool({"list", id, "--json"}).out;
  // CP437: u-umlaut 0x81, sharp s 0xE1, o-umlaut 0x94.
  EXPECT_NE(listed.find("\"from\":\"John Doe\",\"to\":\"Jane Roe\",\"subject\":\"Gr\\u0081\\u00e1e\","
                        "\"date\":\"12-21-26\",\"time\":\"10:05\",\"orig\":\"0:0/0\","
                        "\"dest\":\"1:2/3.4\""),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\"control_lines\":[\"CHRS: CP437 2\",\"MSGID: abc123@example.org\"]"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("\"orig\":\"1:2/3.4\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"MSGID: 2:250/1 0001\",\"REPLY: abc123@example.org\""), std::string::npos)
      << listed;
  RunResult first = mbtool({"read", id, "1", "--raw"});
  EXPECT_NE(first.out.find("Hall\x94 Jane,\rFrom the start.\ra soft break\r"), std::string::npos)
      << first.out;
  EXPECT_NE(mbtool({"read", id, "2", "--raw"}).out.find("Thanks!\r"), std::string::npos);
  // The reply chain follows from the ids.
  EXPECT_EQ(mbtool({"link", id}).out, "1 reply linked in 1 chain; 2 headers rewritten\n");
}

TEST(MbtoolImport, AnExportReadBackGivesTheSameMessages) {
  TempDir dir;
  for (char letter : built_formats()) {
    SCOPED_TRACE(std::string(1, letter));
    std::string source = make_base(dir, letter, 10), copy = make_base(dir, letter, 11);
    std::vector<std::vector<std::string>> posts = {
        {"--from", "Sysop", "--to", "All", "--subject", "Hello", "--orig", "2:250/1",
         "--dest", "2:250/2", "--date", "03-04-25", "--time", "12:34", "--kludge",
         "MSGID: 2:250/1 12345678", "--kludge", "PID: test 1"},
        {"--from", "Jane Roe", "--to", "Sysop", "--subject", "Re: Hello", "--orig", "2:250/2",
         "--dest", "2:250/1", "--date", "03-05-25", "--time", "08:00", "--kludge",
         "MSGID: 2:250/2 0000abcd", "--kludge", "REPLY: 2:250/1 12345678"},
    };
    for (std::vector<std::string> post : posts) {
      post.insert(post.begin(), {"post", source});
      // The body opens with "From " because mbox must quote such a line, so import has to take the
      // quoting off again.
      ASSERT_EQ(mbtool(post, "From here on\nsecond line\n").exit_code, 0);
    }
    RunResult exported = mbtool({"export", source, "--format", "mbox"});
    ASSERT_EQ(exported.exit_code, 0);
    write_text(dir.file("export.mbox"), exported.out);
    RunResult imported = mbtool({"import", copy, "--format", "mbox", dir.file("export.mbox")});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    // Numbers differ; imported mail is not local mail; import names the
    // charset it stored the text in.
    static const std::regex kNumbers(
        "\"(number|stored_number)\":\\d+,|\"local\",?|\"CHRS: CP437 2\",?");
    // Both listings lose the same fields, and all that remains must match as text, including the
    // order of the control lines.
    std::string want = std::regex_replace(mbtool({"list", source, "--json"}).out, kNumbers, "");
    std::string got = std::regex_replace(mbtool({"list", copy, "--json"}).out, kNumbers, "");
    EXPECT_EQ(got, want);
    std::smatch first;
    std::string listed = mbtool({"list", copy, "--json"}).out;
    // The first number is looked up since not every format starts at 1. The match points into
    // listed, so that string must outlive it.
    ASSERT_TRUE(std::regex_search(listed, first, std::regex("\"number\":(\\d+)")));
    RunResult text = mbtool({"read", copy, first[1].str(), "--raw"});
    EXPECT_NE(text.out.find("From here on\rsecond line\r"), std::string::npos) << text.out;
    // A doubled CR would mean that the blank line between mbox messages had been stored as text.
    EXPECT_EQ(text.out.find("second line\r\r"), std::string::npos) << text.out;
  }
}

}  // namespace
}  // namespace morvalen::testing
