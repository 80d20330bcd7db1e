// SPDX-License-Identifier: MIT
#include "tools/common/identity.h"

#include <gtest/gtest.h>

namespace morvalen::common {
namespace {

struct IdCase {
  const char* msgid;
  const char* message_id;
};

TEST(MessageIds, GatewayFormForPlainMsgidsEscapedFormForTheRest) {
  const IdCase cases[] = {
      {"2:5020/1.5 1a2b3c4d", "<1a2b3c4d@p5.f1.n5020.z2.fidonet.org>"},
      {"  2:5020/1 00000000  ", "<00000000@f1.n5020.z2.fidonet.org>"},
      // A domain, a point written as .0, two words, no serial: these do
      // not come back exactly from the gateway form.
      {"2:5020/1@fidonet 1a2b3c4d", "<2=3A5020/1=40fidonet=201a2b3c4d@fidonet.invalid>"},
      {"2:5020/1.0 1a2b3c4d", "<2=3A5020/1.0=201a2b3c4d@fidonet.invalid>"},
      {"2:5020/1 1a2b 3c4d", "<2=3A5020/1=201a2b=203c4d@fidonet.invalid>"},
      {"<abc@example.org> 1234abcd", "<=3Cabc=40example.org=3E=201234abcd@fidonet.invalid>"},
      {".a..b.", "<=2Ea.=2Eb=2E@fidonet.invalid>"},
      {"x=y \xff", "<x=3Dy=20=FF@fidonet.invalid>"},
  };
  // Each row is checked in both directions. The way back is compared with the value without its
  // outer spaces, because message_id_for_msgid trims them before it builds the id.
  for (const IdCase& c : cases) {
    EXPECT_EQ(message_id_for_msgid(c.msgid), c.message_id) << c.msgid;
    const auto back = msgid_for_message_id(c.message_id);
    // ASSERT rather than EXPECT, because *back below is undefined when there is no value.
    ASSERT_TRUE(back.has_value()) << c.message_id;
    std::string trimmed(c.msgid);
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    EXPECT_EQ(*back, trimmed) << c.message_id;
  }
}

TEST(MessageIds, IdsOfOlderServersLeadBackAndForeignIdsToNothing) {
  // An escape takes exactly two digits, so "%2000000002" is a space followed by the serial
  // 00000002.
  EXPECT_EQ(msgid_for_message_id("<2%3A5020/1%2000000002@fidonet>"), "2:5020/1 00000002");
  // In order: two foreign domains, an empty local part, a missing "<", and an empty id.
  for (const char* id : {"<12@fido.test.morvalen>", "<abc@example.org>", "<@fidonet.invalid>", "abc@fidonet>", ""}) {
    EXPECT_FALSE(msgid_for_message_id(id).has_value()) << id;
  }
}

TEST(Dates, TzutcIsHonouredAndAMissingOneIsMinusZero) {
  const CivilTime t{2001, 4, 27, 14, 5, 9};
  EXPECT_EQ(rfc5322_date(t, "0100"), "Fri, 27 Apr 2001 14:05:09 +0100");
  EXPECT_EQ(rfc5322_date(t, "-0330"), "Fri, 27 Apr 2001 14:05:09 -0330");
  EXPECT_EQ(rfc5322_date(t, ""), "Fri, 27 Apr 2001 14:05:09 -0000");
  // "1 hour" and "1500" are both refused as offsets, so they end like a missing TZUTC.
  EXPECT_EQ(rfc5322_date(t, "1 hour"), "Fri, 27 Apr 2001 14:05:09 -0000");
  EXPECT_EQ(rfc5322_date(t, "1500"), "Fri, 27 Apr 2001 14:05:09 -0000");
  // Month 13 gives the epoch here, whereas iso8601_date answers a bad date with an empty string,
  // as the last check shows.
  EXPECT_EQ(rfc5322_date(CivilTime{2024, 13, 1}, ""), "Thu, 01 Jan 1970 00:00:00 -0000");
  EXPECT_EQ(iso8601_date(t, "0100"), "2001-04-27T14:05:09+01:00");
  EXPECT_EQ(iso8601_date(t, ""), "2001-04-27T14:05:09");
  EXPECT_EQ(iso8601_date(CivilTime{1996, 1, 5, 9, 7, 0}, "-0500"), "1996-01-05T09:07:00-05:00");
  EXPECT_EQ(iso8601_date(CivilTime{0, 0, 0}, ""), "");
}

// `local` is only the part before the "@"; the test appends the domain of 2:5020/1, which has no
// "p" label as the point is 0.
struct NameCase {
  const char* name;
  const char* charset;
  const char* local;
};

TEST(Addresses, TheLocalPartIsAsciiWhateverTheName) {
  const NameCase cases[] = {
      {"John Doe", "CP437", "John_Doe"},
      {"J. R. Smith", "CP437", "J._R._Smith"},
      {".Dot", "CP437", "=2EDot"},
      {"O\"Brien <x>", "CP437", "O=22Brien_=3Cx=3E"},
      {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2", "UTF-8", "Ivan_Petrov"},
      {"\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2", "CP866", "Ivan_Petrov"},  // the same in CP866
      {"\xd0\xa9\xd1\x83\xd0\xba\xd0\xb8\xd0\xbd \xd0\x81\xd0\xb6", "UTF-8", "Shchukin_Yozh"},
      {"J\x81rgen M\x81ller", "IBM437", "Jurgen_Muller"},
      {"Ren\xc3\xa9 \xc5\x81\xc3\xb3" "d\xc5\xba", "UTF-8", "Rene_Lodz"},
      {"\xe6\x9d\x8e", "UTF-8", "UUCP"},
      {"", "CP437", "UUCP"},
  };
  // The rows reach the same name from UTF-8 and CP866 bytes, drop accents, and fall back to "UUCP"
  // when no character has Latin letters or the name is empty. One literal is split before "d"
  // because a hex escape would otherwise swallow that letter as a digit.
  for (const NameCase& c : cases) {
    EXPECT_EQ(fidonet_internet_address(c.name, {2, 5020, 1, 0}, c.charset),
              std::string(c.local) + "@f1.n5020.z2.fidonet.org")
        << c.name;
  }
}

TEST(Addresses, ANameBeyondAsciiIsAnEncodedWordBeforeAnAsciiAddress) {
  const std::string ivan = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2";
  // The 20 bytes beyond ASCII take 60 characters and the space one; with 10 for the prefix and 2
  // for the end that makes 73, so a single encoded word is enough and the separator doesn't
  // appear.
  EXPECT_EQ(mailbox_header(ivan, {2, 240, 1, 0}, "UTF-8", " "),
            "=?UTF-8?Q?=D0=98=D0=B2=D0=B0=D0=BD_=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2?= "
            "<Ivan_Petrov@f1.n240.z2.fidonet.org>");
  // The same quote is escaped in two ways: with a backslash in the display name and as "=22" in
  // the local part. The charset plays no part for a plain name.
  EXPECT_EQ(mailbox_header("Joe \"JJ\" Doe", {1, 2, 3, 0}, "unknown-8bit"),
            "\"Joe \\\"JJ\\\" Doe\" <Joe_=22JJ=22_Doe@f3.n2.z1.fidonet.org>");
  NetAddress back;
  ASSERT_TRUE(address_of_fidonet_domain("P5.f1.n240.z2.FidoNet.org", &back));
  // Packs zone, net and node into one number, 20024001, so that one comparison checks all three.
  EXPECT_EQ((back.zone * 100000 + back.net) * 100 + back.node, (2 * 100000 + 240) * 100 + 1);
  EXPECT_EQ(back.point, 5);
  EXPECT_FALSE(address_of_fidonet_domain("f1.n240.z2.example.org", &back));
  // 99999 parses as a number but is above 65535, so it must be refused rather than cut down to 16
  // bits.
  EXPECT_FALSE(address_of_fidonet_domain("f99999.n240.z2.fidonet.org", &back));
}

}  // namespace
}  // namespace morvalen::common
