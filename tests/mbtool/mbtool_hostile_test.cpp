// SPDX-License-Identifier: MIT
// Hostile mail text through every output path of mbtool: escape sequences,
// other C0 and C1 control bytes in headers and bodies reach no terminal
// raw, and no stored text, whatever line ends it holds, can make a second
// message of its own in the mbox export.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// ESC sequences that retitle and clear a terminal, a C1 CSI, a BEL, a
// backspace and a DEL.
const std::string kHostileName = "Evil\x1b]0;pwned\x07 One";
const std::string kHostileSubject =
    "\x9b"
    "2J\x1b[2Jgone\x08\x7f";
// "From " lines after a CR, after a lone LF inside a stored line, after CR
// LF, and after LF CR.
const std::string kHostileText =
    "Hello\x1b[2J\x1b]0;title\x07 there\r"
    "From cr@example.com Mon Jan  1 00:00:00 2024\r"
    "inside\nFrom lf@example.com Mon Jan  1 00:00:00 2024\r"
    "crlf\r\nFrom crlf@example.com Mon Jan  1 00:00:00 2024\r"
    "lfcr\n\rFrom lfcr@example.com Mon Jan  1 00:00:00 2024\r"
    "\x9b"
    "31mred\x85 next\x1b"
    "c\r";

bool has_control_bytes(const std::string& out) {
  return std::any_of(out.begin(), out.end(), [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
  });
}

class MbtoolHostileTest : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    area_ = area_id(GetParam(), dir_.path());
    ASSERT_EQ(mbtool({"create", area_}).exit_code, 0);
    // Written through the library: post turns every LF into a line end,
    // and a stored text from elsewhere need not have had that done.
    AreaHandle base;
    ASSERT_TRUE(open_area(area_, base));
    for (int i = 0; i < 2; ++i) {
      base->start_new_message();
      base->set_orig_address({2, 250, 1, 0});
      base->set_dest_address({2, 250, 2, 0});
      base->set_from(i == 0 ? kHostileName : "Plain Sender");
      base->set_to(i == 0 ? kHostileName : "Plain Reader");
      base->set_subject(i == 0 ? kHostileSubject : "Plain subject");
      base->set_date("12-22-26");
      base->set_time("15:00");
      base->put_kludge("\x01MSGID: 2:250/1 \x1b[2J" + std::to_string(i));
      base->put_string(i == 0 ? kHostileText : "Nothing to see\r");
      ASSERT_EQ(base->write_message(), 0);
    }
    EXPECT_TRUE(close_area(base));
    // The number list shows for the first (*.MSG keeps 1.MSG for itself).
    RunResult listed = mbtool({"list", area_});
    const size_t start = listed.out.find_first_not_of(' ');
    first_ = listed.out.substr(start, listed.out.find(' ', start) - start);
  }

  TempDir dir_;
  std::string area_;
  std::string first_;
};

TEST_P(MbtoolHostileTest, EveryOutputButRawShowsControlBytesAsEscapes) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"read", area_, first_},
                                               {"list", area_},
                                               {"search", area_, kHostileName}}) {
    RunResult run = mbtool(args);
    ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
    EXPECT_FALSE(has_control_bytes(run.out)) << args[0] << ":\n" << run.out;
  }
  RunResult read = mbtool({"read", area_, first_});
  EXPECT_NE(read.out.find("Hello\\x1b[2J\\x1b]0;title\\x07 there\n"), std::string::npos)
      << read.out;
  EXPECT_NE(read.out.find("\\x9b31mred\\x85 next\\x1bc\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Subject:    \\x9b2J\\x1b[2Jgone\\x08\\x7f\n"), std::string::npos)
      << read.out;
  RunResult listed = mbtool({"list", area_});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
  // JSON lines stay one line of ASCII each.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", area_, "--json"}, {"export", area_, "--format", "json"}}) {
    RunResult run = mbtool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_FALSE(has_control_bytes(run.out)) << run.out;
    EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(),
                            [](char c) { return static_cast<uint8_t>(c) < 0x80; }));
  }
  // --raw is for pipes: the bytes as stored.
  RunResult raw = mbtool({"read", area_, first_, "--raw"});
  EXPECT_NE(raw.out.find("Hello\x1b[2J"), std::string::npos);
}

TEST_P(MbtoolHostileTest, NoStoredTextStartsAMessageInTheMbox) {
  RunResult exported = mbtool({"export", area_, "--format", "mbox"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  write_text(dir_.file("out.mbox"), exported.out);
  RunResult checked =
      run_process({"python3", script_path("check_mbox.py"), dir_.file("out.mbox"), "2"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err << "\n" << exported.out;
  for (const char* quoted : {"\n>From cr@", "\n>From lf@", "\n>From crlf@", "\n>From lfcr@"}) {
    EXPECT_NE(exported.out.find(quoted), std::string::npos) << quoted << "\n" << exported.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolHostileTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

}  // namespace
}  // namespace morvalen::testing
