// SPDX-License-Identifier: MIT
#include "tools/mbtool/cli_args.h"

#include <gtest/gtest.h>

namespace morvalen::mbtool {
namespace {

// Checks the command-line parser by feeding it word lists and comparing what comes back. The
// parsing tests share this table, which accepts two options with a value and one flag, so any
// other option name has to be refused. Integer parsing is tested apart, at both ends of its range.
const KnownOptions kKnown = {{"from", "kludge"}, {"json"}};

TEST(ParsedArgsTest, SeparatesPositionalsValuesAndFlags) {
  ParsedArgs args = ParsedArgs::parse(
      {"J/base", "--from", "Joe", "--kludge=PID: x", "--json", "--kludge", "MSGID: 1", "7"}, kKnown);
  EXPECT_EQ(args.positionals(), (std::vector<std::string>{"J/base", "7"}));
  EXPECT_EQ(args.value("from"), "Joe");
  EXPECT_EQ(args.values("kludge"), (std::vector<std::string>{"PID: x", "MSGID: 1"}));
  EXPECT_TRUE(args.has_flag("json"));
  EXPECT_FALSE(args.has("to"));
  EXPECT_EQ(args.value("to", "none"), "none");
}

TEST(ParsedArgsTest, DoubleDashEndsOptionsAndNegativeNumbersArePositional) {
  // After "--" even the known flag json stays a plain word, and the "--" itself is dropped.
  ParsedArgs args = ParsedArgs::parse({"--", "--json", "-3"}, kKnown);
  EXPECT_EQ(args.positionals(), (std::vector<std::string>{"--json", "-3"}));
  EXPECT_FALSE(args.has_flag("json"));
  // A dash before a digit needs no "--" to be positional, while "-x" below is refused.
  EXPECT_EQ(ParsedArgs::parse({"-3"}, kKnown).positionals(), std::vector<std::string>{"-3"});
}

TEST(ParsedArgsTest, MalformedOptionsAreUsageErrors) {
  // In order: an unknown name, a missing value, a value given to a flag, an unknown short option.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--from"}, {"--json=yes"}, {"-x"}}) {
    EXPECT_THROW(ParsedArgs::parse(words, kKnown), UsageError) << words[0];
  }
  ParsedArgs two = ParsedArgs::parse({"a", "b"}, kKnown);
  // Both bounds are inclusive: two words fail 3 to 3 and 1 to 1 but pass 2 to 2.
  EXPECT_THROW(two.expect_positionals(3, 3), UsageError);
  EXPECT_THROW(two.expect_positionals(1, 1), UsageError);
  EXPECT_NO_THROW(two.expect_positionals(2, 2));
}

TEST(ParseIntArgTest, AcceptsSigned32BitDecimalOnly) {
  EXPECT_EQ(parse_int_arg("42", "n"), 42);
  EXPECT_EQ(parse_int_arg("-2147483648", "n"), INT32_MIN);
  EXPECT_EQ(parse_int_arg("2147483647", "n"), INT32_MAX);
  // 2147483648 is one past INT32_MAX; the twenty nines overflow even 64 bits, so a range check
  // after a wider conversion would not be enough.
  for (const char* bad : {"", "-", "12a", "2147483648", "99999999999999999999", "0x10"}) {
    EXPECT_THROW(parse_int_arg(bad, "n"), UsageError) << bad;
  }
}

}  // namespace
}  // namespace morvalen::mbtool
