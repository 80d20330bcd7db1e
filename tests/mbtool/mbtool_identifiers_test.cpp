// SPDX-License-Identifier: MIT
// mbtool and the library must agree on where every base is, whatever the
// area identifier looks like: for a table of awkward identifiers in every
// format, a base the library made and wrote to is created, found, listed,
// read, checked and copied by mbtool, and what mbtool posts is read back
// by the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// A directory under the test's root, and the board or area number where
// the format has them.
struct Awkward {
  const char* name;
  std::string (*directory)(const std::string& root);
  int number = 1;
  char only_letter = 0;  // a case for one format only
};

// A directory of exactly `length` characters below `root`, empty when the
// root is already too long for it.
std::string of_length(const std::string& root, size_t length) {
  if (root.size() + 2 > length) return {};
  return root + "/" + std::string(length - root.size() - 1, 'd');
}

const std::vector<Awkward>& awkward_cases() {
  static const std::vector<Awkward> cases = {
      {"DotInDirectory", [](const std::string& root) { return root + "/fido.net/echo"; }},
      {"DotDotComponent", [](const std::string& root) { return root + "/up/../echo"; }},
      {"Backslashes", [](const std::string& root) { return root + "\\fido\\echo"; }},
      {"Length60", [](const std::string& root) { return of_length(root, 60); }},
      {"Length67", [](const std::string& root) { return of_length(root, 67); }},
      {"Length115", [](const std::string& root) { return of_length(root, 115); }},
      {"Length128", [](const std::string& root) { return of_length(root, 128); }},
      {"Board200", [](const std::string& root) { return root + "/hudson"; }, 200, 'H'},
      {"Area999", [](const std::string& root) { return root + "/ezy"; }, 999, 'E'},
      {"Area1000", [](const std::string& root) { return root + "/ezy"; }, 1000, 'E'},
      {"Area1001", [](const std::string& root) { return root + "/ezy"; }, 1001, 'E'},
      {"Area1024", [](const std::string& root) { return root + "/ezy"; }, 1024, 'E'},
  };
  return cases;
}

// The identifier in the forms the area identifiers are documented with:
// a board number of three characters for Hudson, an area number of four
// for Ezycom, the base's name for JAM and Squish.
std::string identifier(char letter, const std::string& directory, int number) {
  switch (letter) {
    case 'H':
      return "H" + pad_left(std::to_string(number), '0', 3) + directory + "/";
    case 'E':
      return "E" + pad_left(std::to_string(number), '0', 4) + directory + "/";
    case 'F':
      return "F" + directory;
    default:
      return std::string(1, letter) + directory + "/base";
  }
}

struct Param {
  char letter;
  const Awkward* awkward;
};

void PrintTo(const Param& param, std::ostream* out) {
  *out << param.letter << " " << param.awkward->name;
}

class AwkwardIdentifierTest : public ::testing::TestWithParam<Param> {};

void store_with_library(const std::string& area_id, const std::string& subject) {
  AreaHandle area;
  ASSERT_TRUE(open_area(area_id, area)) << area_id;
  area->start_new_message();
  area->set_from("Library Writer");
  area->set_to("Sysop");
  area->set_subject(subject);
  area->set_date("05-06-26");
  area->set_time("07:08");
  area->put_line("written by the library");
  EXPECT_EQ(area->write_message(), 0);
  EXPECT_TRUE(close_area(area));
}

std::vector<std::string> subjects_through_library(const std::string& area_id) {
  std::vector<std::string> subjects;
  AreaHandle area;
  if (!open_area(area_id, area)) return subjects;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    subjects.push_back(area->get_subject());
  }
  close_area(area);
  return subjects;
}

TEST_P(AwkwardIdentifierTest, MbtoolAndTheLibraryAgreeOnTheBase) {
  TempDir dir;
  const Param& param = GetParam();
  std::string directory = param.awkward->directory(dir.path());
  if (directory.empty()) GTEST_SKIP() << "the temporary directory is too long for this case";
  const std::string id = identifier(param.letter, directory, param.awkward->number);

  RunResult created = mbtool({"create", id});
  ASSERT_EQ(created.exit_code, 0) << id << "\n" << created.out << created.err;
  store_with_library(id, "from the library");

  RunResult posted =
      mbtool({"post", id, "--from", "Tool User", "--to", "Sysop", "--subject", "from mbtool"},
             "posted by mbtool\n");
  ASSERT_EQ(posted.exit_code, 0) << id << "\n" << posted.err;
  std::string number = posted.out.substr(0, posted.out.find('\n'));

  RunResult listed = mbtool({"list", id});
  ASSERT_EQ(listed.exit_code, 0) << id << "\n" << listed.err;
  EXPECT_NE(listed.out.find("from the library"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("from mbtool"), std::string::npos) << listed.out;

  RunResult read = mbtool({"read", id, number});
  ASSERT_EQ(read.exit_code, 0) << id << "\n" << read.err;
  EXPECT_NE(read.out.find("posted by mbtool"), std::string::npos) << read.out;

  RunResult checked = mbtool({"check", id});
  EXPECT_EQ(checked.exit_code, 0) << id << "\n" << checked.out << checked.err;
  EXPECT_NE(checked.out.find("no problems found"), std::string::npos) << checked.out;

  RunResult info = mbtool({"info", id});
  EXPECT_EQ(info.exit_code, 0) << id << "\n" << info.err;

  const std::string copy = "J" + dir.path() + "/copy/base";
  RunResult copied = mbtool({"copy", id, copy});
  ASSERT_EQ(copied.exit_code, 0) << id << "\n" << copied.out << copied.err;
  EXPECT_NE(copied.out.find("copied 2 messages"), std::string::npos) << copied.out;

  EXPECT_EQ(subjects_through_library(id),
            (std::vector<std::string>{"from the library", "from mbtool"}));
}

std::vector<Param> all_params() {
  std::vector<Param> params;
  for (const MessageFormat& format : message_formats()) {
    for (const Awkward& awkward : awkward_cases()) {
      if (awkward.only_letter == 0 || awkward.only_letter == format.letter) {
        params.push_back({format.letter, &awkward});
      }
    }
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Formats, AwkwardIdentifierTest, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return format_label(info.param.letter) + info.param.awkward->name;
                         });

}  // namespace
}  // namespace morvalen::testing
