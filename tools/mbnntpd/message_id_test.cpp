// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/message_id.h"

#include <gtest/gtest.h>

namespace morvalen::nntpd {
namespace {

TEST(MessageId, NumberIdsNameGroupAndStoredNumber) {
  EXPECT_EQ(message_id_for_number(42, "fido.net"), "<42@fido.net.morvalen>");
  std::string group;
  int64_t number = 0;
  ASSERT_TRUE(parse_number_id("<42@fido.net.morvalen>", &group, &number));
  EXPECT_EQ(group, "fido.net");
  EXPECT_EQ(number, 42);
  // Refused in turn: a letter in the number, eleven digits (the '@' then sits at index 12, past
  // the limit of 11), an id without the suffix, and an empty string.
  for (const char* id : {"<x@fido.net.morvalen>", "<99999999999@g.morvalen>", "<42@fidonet>", ""}) {
    EXPECT_FALSE(parse_number_id(id, &group, &number)) << id;
  }
}

}  // namespace
}  // namespace morvalen::nntpd
