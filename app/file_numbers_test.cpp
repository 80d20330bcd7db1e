// SPDX-License-Identifier: MIT
#include "app/file_numbers.h"

#include <gtest/gtest.h>

#include "app/notifier_text.h"

namespace morvalen::notifier {
namespace {

// Checks the accepted spellings against padded_number, then takes and frees numbers on FileNumbers
// objects built from plain name lists, with no directory involved.
TEST(FileNumbersTest, OnlyTheNamesTheNotifierWritesAreNumbers) {
  const struct {
    const char* name;
    int32_t number;
  } cases[] = {
      {"0001", 1},     {"0042", 42},   {"9999", 9999}, {"10000", 10000}, {"123456", 123456},
      {"2147483647", 2147483647},      {"2147483648", 0},                // past a 32-bit number
      {"0000", 0},     {"001", 0},     {"1", 0},       {"00001", 0},     // not padded_number's spelling
      {"01234", 0},    {"0001.txt", 0}, {"notes", 0},  {"12a4", 0},      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_number_of(c.name), c.number) << c.name;
    if (c.number != 0) {
      // The round trip shows that an accepted name is exactly what padded_number writes, so two
      // spellings cannot share a number.
      EXPECT_EQ(padded_number(c.number, 4, '0'), c.name);
    }
  }
}

TEST(FileNumbersTest, FirstFreeIsTheLowestNumberNeitherListedNorTaken) {
  FileNumbers numbers({"0001", "0003", "notes", "00002", "0005"});
  EXPECT_EQ(numbers.first_free(), 2);  // "00002" is not number 2
  numbers.take(2);
  EXPECT_EQ(numbers.first_free(), 4);
  numbers.take(4);
  EXPECT_EQ(numbers.first_free(), 6);
  numbers.free(3);  // a file of ours taken back: its number is free again
  EXPECT_EQ(numbers.first_free(), 3);
  numbers.take(3);
  // The search restarted at 3, so 3, 4 and 5 are probed again and found taken.
  EXPECT_EQ(numbers.first_free(), 6);
}

TEST(FileNumbersTest, NumbersPastTenThousandFollowOn) {
  std::vector<std::string> names;
  // The names run across the change from four digits to five; were "10000" not recognised, 10000
  // would come back as free.
  for (int32_t k = 1; k <= 10001; ++k) names.push_back(padded_number(k, 4, '0'));
  FileNumbers numbers(names);
  EXPECT_EQ(numbers.first_free(), 10002);
}

}  // namespace
}  // namespace morvalen::notifier
