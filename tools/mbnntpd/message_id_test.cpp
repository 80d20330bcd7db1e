// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/message_id.h"

#include <gtest/gtest.h>

namespace morvalen::nntpd {
namespace {

// Checks the MSGID escape rule against fixed pairs, then as a round trip, then against ids that
// must be refused, and finally checks the form of number-based ids. The table pairs each raw value
// with its exact expected id.
struct IdCase {
  const char* msgid;
  const char* message_id;
};

TEST(MessageId, EscapesEveryByteADotAtomMayNotHold) {
  const IdCase cases[] = {
      {"2:5020/1.5 1a2b3c4d", "<2%3A5020/1.5%201a2b3c4d@fidonet>"},
      {"  2:5020/1 abc  ", "<2%3A5020/1%20abc@fidonet>"},
      {".a..b.", "<%2Ea.%2Eb%2E@fidonet>"},
      {"x@y <z> 100%", "<x%40y%20%3Cz%3E%20100%25@fidonet>"},
      {"\xff\x01", "<%FF%01@fidonet>"},
      {"!#$&'*+-/=?^_`{|}~", "<!#$&'*+-/=?^_`{|}~@fidonet>"},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(message_id_for_msgid(c.msgid), c.message_id) << c.msgid;
  }
}

TEST(MessageId, UnescapesBackToTheTrimmedValue) {
  // None of these values has outer blanks, since trimming would drop them and the comparison with
  // the original would fail.
  for (const char* value : {"2:5020/1.5 1a2b3c4d", ".a..b.", "x@y <z> 100%", "\xff\x01 z", "fidonet"}) {
    const auto back = msgid_from_message_id(message_id_for_msgid(value));
    // ASSERT ends the test here, so an empty optional is never dereferenced below.
    ASSERT_TRUE(back.has_value()) << value;
    EXPECT_EQ(*back, value);
  }
}

TEST(MessageId, OtherIdsHaveNoMsgid) {
  // Covers foreign suffixes, an empty body, a missing '<', and escapes that are cut short or not
  // hex.
  for (const char* id : {"<12@fido.test.morvalen>", "<abc@example.org>", "<@fidonet>", "abc@fidonet>",
                         "<a%2@fidonet>", "<a%zz@fidonet>", "<a%@fidonet>", ""}) {
    EXPECT_FALSE(msgid_from_message_id(id).has_value()) << id;
  }
}

TEST(MessageId, NumberIdsNameGroupAndStoredNumber) {
  EXPECT_EQ(message_id_for_number(42, "fido.net"), "<42@fido.net.morvalen>");
}

}  // namespace
}  // namespace morvalen::nntpd
