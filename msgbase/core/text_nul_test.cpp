// SPDX-License-Identifier: MIT
// A NUL byte inside a text being stored, in every format.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "msgbase/areas/area.h"
#include "msgbase/core/message_base.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::AreaFormat;
using testing::TempDir;

TEST(RefuseNulInText, FindsANulAnywhere) {
  const struct {
    std::string text;
    uint16_t expected;
  } cases[] = {
      {"", 0},
      {"abc\rdef\r", 0},
      {std::string("abc\0def", 7), kErrorNulInText},
      {std::string("\0", 1), kErrorNulInText},
      {std::string("abc\0", 4), kErrorNulInText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refuse_nul_in_text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()),
              c.expected)
        << c.text.size();
  }
}

std::map<std::string, std::string> base_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().string()] = testing::read_text(entry.path().string());
    }
  }
  return files;
}

class NulInText : public ::testing::TestWithParam<AreaFormat> {};

// Squish, Ezycom and *.MSG texts end at their first NUL, so "abc\0def"
// would read back as "abc": write_message refuses it and changes no byte
// of the base. JAM and Hudson store the length of a text, so there it is
// stored and read back whole.
TEST_P(NulInText, IsRefusedWhereItWouldEndTheText) {
  const AreaFormat& format = GetParam();
  if (!testing::format_available(format)) GTEST_SKIP() << format.name << " not built";
  const bool text_ends_at_nul = format.letter == 'S' || format.letter == 'E' || format.letter == 'F';
  TempDir dir;
  ASSERT_EQ(testing::create_empty_base(format, dir.path()), 0);
  AreaHandle base;
  ASSERT_TRUE(open_area(format.area_id(dir.path()), base));
  base->start_new_message();
  base->set_to("Before");
  base->put_line("first");
  ASSERT_EQ(base->write_message(), 0);
  const auto before = base_files(dir.path());

  const std::string text("abc\0def\r", 8);
  base->start_new_message();
  base->set_to("Holder");
  base->put_string(text);
  if (text_ends_at_nul) {
    EXPECT_EQ(base->write_message(), kErrorNulInText);
    EXPECT_EQ(base_files(dir.path()), before);
    EXPECT_EQ(base->count_messages(), 1);
  } else {
    ASSERT_EQ(base->write_message(), 0);
    EXPECT_EQ(base->count_messages(), 2);
    base->seek_first(base->get_highest_number());
    ASSERT_TRUE(base->seek_found());
    base->read_header();
    EXPECT_EQ(base->get_to(), "Holder");
    base->start_text();
    std::string read(64, 'x');
    read.resize(base->get_text_block(reinterpret_cast<uint8_t*>(read.data()), read.size()));
    // (Hudson's reader gives the 0 that ends its text as well.)
    EXPECT_EQ(read.substr(0, text.size()), text);
    EXPECT_EQ(read.find_first_not_of('\0', text.size()), std::string::npos);
  }
  // A text without NUL is stored as ever afterwards.
  base->start_new_message();
  base->put_line("fine");
  EXPECT_EQ(base->write_message(), 0);
  EXPECT_TRUE(close_area(base));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, NulInText, ::testing::ValuesIn(testing::area_formats()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen
