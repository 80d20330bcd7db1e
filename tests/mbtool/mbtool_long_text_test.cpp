// SPDX-License-Identifier: MIT
// mbtool post and copy of long texts: a text is stored whole, or the tool
// fails with a message that says why, a non-zero exit, and nothing of that
// message in the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

constexpr char kTooLong[] = "longer than this base can hold";

// Lines ended by LF, as a user pipes them in, of at least `bytes` bytes.
std::string long_input(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "Line " + std::to_string(i) + " of a long text that has to arrive whole\n";
  }
  return text;
}

std::string as_stored(std::string text) {
  std::replace(text.begin(), text.end(), '\n', '\r');
  return text;
}

RunResult post(const std::string& area, const std::string& text) {
  return mbtool({"post", area, "--from", "Long Writer", "--to", "Reader", "--subject", "Long"},
                text);
}

// The number of messages `list` shows (not `info`, which reads whole files).
std::string message_count(const std::string& area) {
  RunResult listed = mbtool({"list", area, "--json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  size_t count = 0;
  for (size_t at = listed.out.find("\"number\":"); at != std::string::npos;
       at = listed.out.find("\"number\":", at + 1)) {
    ++count;
  }
  return std::to_string(count);
}

// The file in `directory` named `name` in any letter case.
std::string file_in(const std::string& directory, const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (lower(entry.path().filename().string()) == lower(name)) return entry.path().string();
  }
  ADD_FAILURE() << name << " not in " << directory;
  return directory + "/" + name;
}

class MbtoolLongTextTest : public ::testing::TestWithParam<char> {};

// 107 KB: past every fixed buffer the readers and writers once had.
TEST_P(MbtoolLongTextTest, PostAndCopyKeepA107KBTextWhole) {
  TempDir dir;
  const std::string area = area_id(GetParam(), dir.path(), 1);
  const std::string copy = area_id(GetParam(), dir.path(), 2);
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  const std::string input = long_input(107 * 1024);
  RunResult posted = post(area, input);
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
  const std::string number = posted.out.substr(0, posted.out.find('\n'));

  RunResult read = mbtool({"read", area, number, "--raw"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find(as_stored(input)), std::string::npos) << read.out.size() << " bytes";

  RunResult copied = mbtool({"copy", area, copy});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(copied.out.find("text: cut"), std::string::npos) << copied.out;
  RunResult listed = mbtool({"list", copy, "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const size_t at = listed.out.find("\"number\":");
  ASSERT_NE(at, std::string::npos) << listed.out;
  const std::string copy_number =
      listed.out.substr(at + 9, listed.out.find_first_not_of("0123456789", at + 9) - at - 9);
  RunResult read_copy = mbtool({"read", copy, copy_number, "--raw"});
  ASSERT_EQ(read_copy.exit_code, 0) << read_copy.err;
  EXPECT_NE(read_copy.out.find(as_stored(input)), std::string::npos)
      << read_copy.out.size() << " bytes";
}

std::vector<char> formats_with_whole_texts() { return built_formats(); }

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolLongTextTest,
                         ::testing::ValuesIn(formats_with_whole_texts()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

// Texts past what a format's files can hold: Hudson counts 65535 blocks of
// 255 characters; JAM and Ezycom point to a text with a 32-bit offset,
// unsigned and signed, so a text file grown (sparse) near its end leaves
// room for no more.
struct TooLongCase {
  char letter;
  size_t text_bytes;
  const char* text_file;    // in the base directory; empty: none to grow
  uintmax_t grown_to;
};

void PrintTo(const TooLongCase& c, std::ostream* os) { *os << format_label(c.letter); }

class MbtoolTooLongTest : public ::testing::TestWithParam<TooLongCase> {};

TEST_P(MbtoolTooLongTest, PostAndCopyFailClearlyAndStoreNothing) {
  const TooLongCase& c = GetParam();
  TempDir dir;
  const std::string area = area_id(c.letter, dir.path(), 1);
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  ASSERT_EQ(post(area, "First\n").exit_code, 0);
  if (*c.text_file != '\0') {
    std::string directory = dir.path() + (c.letter == 'J' ? "/jam1" : "/ezycom1/AREA1");
    std::filesystem::resize_file(file_in(directory, c.text_file), c.grown_to);
  }
  const std::string text = long_input(c.text_bytes);
  RunResult posted = post(area, text);
  EXPECT_NE(posted.exit_code, 0);
  EXPECT_NE(posted.err.find(kTooLong), std::string::npos) << posted.err;
  EXPECT_EQ(message_count(area), "1");

  // The same text copied from a *.MSG directory, which holds it.
  const std::string source = area_id('F', dir.path(), 9);
  ASSERT_EQ(mbtool({"create", source}).exit_code, 0);
  ASSERT_EQ(post(source, text).exit_code, 0);
  RunResult copied = mbtool({"copy", source, area, "--append"});
  EXPECT_NE(copied.exit_code, 0);
  EXPECT_NE(copied.err.find(kTooLong), std::string::npos) << copied.err;
  EXPECT_EQ(message_count(area), "1");
}

std::vector<TooLongCase> too_long_cases() {
  std::vector<TooLongCase> cases;
  const std::string built = MBTOOL_TEST_FORMATS;
  if (built.find('H') != std::string::npos) cases.push_back({'H', 65535u * 255 + 10, "", 0});
  if (built.find('J') != std::string::npos) {
    cases.push_back({'J', 2000, "base.jdt", 0xFFFFFFFFu - 1000});
  }
  if (built.find('E') != std::string::npos) {
    cases.push_back({'E', 2000, "msgt001.bbs", 0x7FFFFFFFu - 1000});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolTooLongTest, ::testing::ValuesIn(too_long_cases()),
                         [](const ::testing::TestParamInfo<TooLongCase>& info) {
                           return format_label(info.param.letter);
                         });

}  // namespace
}  // namespace morvalen::testing
