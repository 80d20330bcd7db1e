// SPDX-License-Identifier: MIT
// Long texts through the area opener: a text of about 100 KB is stored and
// read back whole by a fresh object, through get_char, get_text_block and
// get_line alike; and a base whose text file was cut short below a stored
// text says that text is incomplete instead of handing out a part of it as
// the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

std::string long_text() {
  std::string text;
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    text += "Line " + std::to_string(i) + " of a text that has to come back whole, every word\r";
  }
  return text;
}

struct LongTextCase {
  const char* format;
  // The file that holds the texts, relative to the base directory; empty
  // where a cut file cannot be told from a shorter text (*.MSG has no
  // length field).
  const char* text_file;
};

void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.format; }

class LongText : public ::testing::TestWithParam<LongTextCase> {
 protected:
  void SetUp() override {
    format_ = find_area_format(GetParam().format);
    ASSERT_NE(format_, nullptr);
    if (!format_available(*format_)) GTEST_SKIP() << format_->name << " is not built";
    ASSERT_EQ(create_empty_base(*format_, dir_.path()), 0);
    id_ = format_->area_id(dir_.path());
  }

  void store(const std::string& text) {
    AreaHandle area;
    ASSERT_TRUE(open_area(id_, area));
    area->start_new_message();
    area->set_from("Writer");
    area->set_to("Reader");
    area->set_subject("Long");
    area->put_string(text.substr(0, text.size() / 2));
    for (char c : text.substr(text.size() / 2)) area->put_char(static_cast<uint8_t>(c));
    ASSERT_EQ(area->write_message(), 0);
    EXPECT_TRUE(close_area(area));
  }

  // The text of the first message, by each reader; the 0 with which
  // get_char and the block reader end a text in most formats is not text.
  struct Read {
    std::string by_char, by_block, by_line;
    bool incomplete = false;
  };
  Read read_back() {
    Read read;
    AreaHandle area;
    EXPECT_TRUE(open_area(id_, area));
    if (!area) return read;
    area->seek_first(1);
    EXPECT_TRUE(area->seek_found());
    area->read_header();
    area->start_text();
    while (!area->end_of_text()) {
      const uint8_t c = area->get_char();
      if (c != 0 || !area->end_of_text()) read.by_char.push_back(static_cast<char>(c));
    }
    area->start_text();
    std::vector<uint8_t> block(4096);
    for (size_t n; (n = area->get_text_block(block.data(), block.size())) > 0;) {
      read.by_block.append(reinterpret_cast<const char*>(block.data()), n);
    }
    if (!read.by_block.empty() && read.by_block.back() == '\0') read.by_block.pop_back();
    area->start_text();
    while (!area->end_of_text()) {
      const std::string line = area->get_line(255);
      if (!line.empty() || !area->end_of_text()) read.by_line += line + "\r";
    }
    read.incomplete = area->text_incomplete();
    EXPECT_TRUE(close_area(area));
    return read;
  }

  TempDir dir_;
  const AreaFormat* format_ = nullptr;
  std::string id_;
};

TEST_P(LongText, ATextOf100KBIsReadBackWholeByEveryReader) {
  const std::string text = long_text();
  store(text);
  Read read = read_back();
  // Sizes, not the texts, when they differ: 100 KB in a failure helps nobody.
  EXPECT_TRUE(read.by_char == text) << read.by_char.size() << " of " << text.size();
  EXPECT_TRUE(read.by_block == text) << read.by_block.size() << " of " << text.size();
  EXPECT_TRUE(read.by_line == text) << read.by_line.size() << " of " << text.size();
  EXPECT_FALSE(read.incomplete);
}

TEST_P(LongText, ATextCutByItsFileIsIncomplete) {
  if (*GetParam().text_file == '\0') GTEST_SKIP() << "the format has no text length to check";
  const std::string text = long_text();
  store(text);
  const std::string file = dir_.path() + "/" + GetParam().text_file;
  const uintmax_t size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, size / 2);
  Read read = read_back();
  EXPECT_TRUE(read.incomplete);
  EXPECT_LT(read.by_char.size(), text.size());
  EXPECT_EQ(read.by_char, text.substr(0, read.by_char.size()));
}

INSTANTIATE_TEST_SUITE_P(Formats, LongText,
                         ::testing::Values(LongTextCase{"jam", "base.jdt"},
                                           LongTextCase{"squish", "base.sqd"},
                                           LongTextCase{"hudson", "msgtxt.bbs"},
                                           LongTextCase{"ezycom", "AREA1/msgt001.bbs"},
                                           LongTextCase{"msgdir", ""}),
                         [](const ::testing::TestParamInfo<LongTextCase>& info) {
                           return std::string(info.param.format);
                         });

}  // namespace
}  // namespace morvalen::testing
