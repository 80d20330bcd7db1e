// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/command.h"

#include <gtest/gtest.h>

#include <climits>

namespace morvalen::nntpd {
namespace {

// Checks command line splitting, number and range parsing, and wildmat matching with literal
// inputs. Both sides of each limit are tried where one exists, such as 510 and 511 characters for
// a line. The functions share no state, so the tests can run in any order.
TEST(ParseCommand, VerbUpperCasedArgumentsAsSent) {
  const Command c = parse_command("over\t 1-10  \r");
  EXPECT_EQ(c.problem, LineProblem::none);
  EXPECT_EQ(c.verb, "OVER");
  ASSERT_EQ(c.args.size(), 1u);
  EXPECT_EQ(c.args[0], "1-10");
  EXPECT_EQ(parse_command("AUTHINFO pass Se cret").args, (std::vector<std::string>{"pass", "Se", "cret"}));
}

TEST(ParseCommand, TellsProblemLines) {
  EXPECT_EQ(parse_command("").problem, LineProblem::empty);
  EXPECT_EQ(parse_command("   \t").problem, LineProblem::empty);
  EXPECT_EQ(parse_command(std::string(510, 'A')).problem, LineProblem::none);   // 512 with CR LF
  EXPECT_EQ(parse_command(std::string(511, 'A')).problem, LineProblem::too_long);
  // The length of 9 carries the NUL into the string; without it the line would be a valid "GROUP
  // a".
  EXPECT_EQ(parse_command(std::string("GROUP a\0b", 9)).problem, LineProblem::bad_bytes);
  EXPECT_EQ(parse_command("GROUP \x1b[2J").problem, LineProblem::bad_bytes);
  // The same two UTF-8 bytes are refused in a verb but accepted in an argument on the next line.
  EXPECT_EQ(parse_command("\xc3\xa9T").problem, LineProblem::bad_bytes);
  EXPECT_EQ(parse_command("GROUP gr\xc3\xa9").problem, LineProblem::none);
}

TEST(Ranges, AllThreeFormsAndNonsense) {
  Range r;
  ASSERT_TRUE(parse_range("5", &r));
  EXPECT_EQ(r.low, 5);
  EXPECT_EQ(r.high, 5);
  ASSERT_TRUE(parse_range("5-", &r));
  EXPECT_EQ(r.high, INT32_MAX);
  ASSERT_TRUE(parse_range("5-9", &r));
  EXPECT_EQ(r.high, 9);
  // "5--9" fails because its second half is "-9", and the twenty digits exceed the sixteen
  // allowed.
  for (const char* bad : {"", "-", "-5", "a", "5-a", "5--9", "99999999999999999999", "1 2"}) {
    EXPECT_FALSE(parse_range(bad, &r)) << bad;
  }
  int32_t n = 0;
  EXPECT_FALSE(parse_article_number("0", &n));
  // One above INT32_MAX: it parses as a number, and the range check then refuses it.
  EXPECT_FALSE(parse_article_number("2147483648", &n));
  EXPECT_TRUE(parse_article_number("2147483647", &n));
}

TEST(Wildmat, StarsQuestionMarksListsAndNegation) {
  EXPECT_TRUE(wildmat_matches("*", "fido.net"));
  EXPECT_TRUE(wildmat_matches("fido.*", "fido.net"));
  EXPECT_FALSE(wildmat_matches("fido.*", "alt.net"));
  EXPECT_TRUE(wildmat_matches("f?do.n*t", "fido.net"));
  EXPECT_FALSE(wildmat_matches("fido.*,!*.net", "fido.net"));
  EXPECT_TRUE(wildmat_matches("!*.net,fido.*", "fido.net"));
  // Retrying every star would take exponential time here; going back only to the last one finishes
  // quickly.
  EXPECT_FALSE(wildmat_matches(std::string(300, '*') + "x", std::string(300, 'a')));
  EXPECT_TRUE(is_message_id("<a@b>"));
  EXPECT_FALSE(is_message_id("<a b>"));
  EXPECT_FALSE(is_message_id("<>"));
}

}  // namespace
}  // namespace morvalen::nntpd
