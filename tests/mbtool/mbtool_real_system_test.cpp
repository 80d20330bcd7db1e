// SPDX-License-Identifier: MIT
// mbtool as a sysop meets it on a real system: mail in the DOS code pages
// shown as letters on a UTF-8 terminal (and as bytes where they are asked
// for or go to a program), check naming files as the system does, list
// showing only messages after a JAM pack, and delete taking several
// numbers and ranges, all taken to keys before the first message goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

bool built(char letter) {
  const std::vector<char> formats = built_formats();
  return std::find(formats.begin(), formats.end(), letter) != formats.end();
}

const std::string kRussianUtf8 = "Привет, мир";
const std::string kRussianCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";

// mbtool on a terminal whose locale is `locale`.
RunResult on_terminal(const std::string& locale, std::vector<std::string> args) {
  std::vector<std::string> argv = {"env", "LC_ALL=" + locale, "python3", script_path("run_in_terminal.py"),
                                   mbtool_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

class TerminalCharset : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    area_ = area_id(GetParam(), dir_.path());
    ASSERT_EQ(mbtool({"create", area_}).exit_code, 0);
    RunResult posted = mbtool({"post", area_, "--from", "Ivan", "--to", "All", "--subject", kRussianUtf8,
                               "--charset", "CP866"},
                              kRussianUtf8 + "\n");
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    number_ = posted.out.substr(0, posted.out.find('\n'));
  }
  TempDir dir_;
  std::string area_, number_;
};

TEST_P(TerminalCharset, ReadAndListDecodeOnAUtf8TerminalAndKeepBytesElsewhere) {
  // A UTF-8 terminal: the CP866 mail shows as the letters it holds.
  RunResult read = on_terminal("C.UTF-8", {"read", area_, number_});
  EXPECT_EQ(read.exit_code, 0) << read.out;
  EXPECT_NE(read.out.find("Subject:    " + kRussianUtf8 + "\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\n" + kRussianUtf8 + "\n"), std::string::npos) << read.out;
  RunResult listed = on_terminal("C.UTF-8", {"list", area_});
  EXPECT_NE(listed.out.find(kRussianUtf8 + "\n"), std::string::npos) << listed.out;

  // --raw keeps the bytes there too.
  RunResult raw = on_terminal("C.UTF-8", {"read", area_, number_, "--raw"});
  EXPECT_NE(raw.out.find(kRussianCp866), std::string::npos) << raw.out;
  RunResult raw_list = on_terminal("C.UTF-8", {"list", area_, "--raw"});
  EXPECT_EQ(raw_list.out.find(kRussianUtf8), std::string::npos) << raw_list.out;

  // A terminal of another character set, and a pipe, get the bytes (their
  // control bytes shown as \xHH) as before.
  for (const RunResult& bytes : {on_terminal("C", {"read", area_, number_}), mbtool({"read", area_, number_})}) {
    EXPECT_EQ(bytes.out.find(kRussianUtf8), std::string::npos) << bytes.out;
    EXPECT_NE(bytes.out.find("\\x8f"), std::string::npos) << bytes.out;
  }
  EXPECT_EQ(mbtool({"list", area_}).out.find(kRussianUtf8), std::string::npos);
  // --utf8 decodes into a pipe.
  EXPECT_NE(mbtool({"read", area_, number_, "--utf8"}).out.find(kRussianUtf8), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, TerminalCharset, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) { return format_label(info.param); });

// *.MSG keeps its files' names DOS-style inside ("msg\3.msg"); check names
// them as the system does, so that they can be pasted into a shell.
TEST(CheckPaths, FilesAreNamedAsTheSystemNamesThem) {
  if (!built('F')) GTEST_SKIP();
  TempDir dir;
  const std::string directory = dir.file("msg");
  const std::string area = "F" + directory;  // no separator at the end
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  write_text(directory + "/3.msg", "short");
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.out.rfind(directory + "/3.msg: header cannot be parsed", 0), 0u) << checked.out;
  EXPECT_EQ(checked.out.find('\\'), std::string::npos) << checked.out;
}

// A JAM pack leaves the index records of the messages it dropped, emptied;
// list shows messages, not the places where they were.
TEST(ListAfterPack, OnlyMessagesAreListed) {
  if (!built('J')) GTEST_SKIP();
  TempDir dir;
  const std::string area = area_id('J', dir.path());
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  for (const char* subject : {"one", "two", "three", "four"}) {
    ASSERT_EQ(mbtool({"post", area, "--from", "a", "--to", "b", "--subject", subject}, "x\n").exit_code, 0);
  }
  ASSERT_EQ(mbtool({"delete", area, "1", "3"}).exit_code, 0);
  ASSERT_EQ(mbtool({"pack", area}).exit_code, 0);
  RunResult listed = mbtool({"list", area});
  EXPECT_EQ(listed.out.find(" D"), std::string::npos) << listed.out;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
  EXPECT_NE(listed.out.find("two\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("four\n"), std::string::npos) << listed.out;
}

std::vector<std::string> subjects_in(const std::string& area) {
  std::vector<std::string> subjects;
  RunResult listed = mbtool({"list", area});
  for (size_t start = 0; start < listed.out.size();) {
    size_t end = listed.out.find('\n', start);
    const std::string line = listed.out.substr(start, end - start);
    subjects.push_back(line.substr(line.rfind("  ") + 2));
    start = end + 1;
  }
  return subjects;
}

// Numbers and ranges of the numbers list shows, all taken to keys under
// one hold of the base lock before the first delete: in Squish, whose
// numbers are positions, deleting 1 must not turn the later 2 into what
// was 3.
TEST(DeleteMany, NumbersAndRangesNameWhatListShowedBeforeTheFirstDelete) {
  for (char letter : built_formats()) {
    TempDir dir;
    const std::string area = area_id(letter, dir.path());
    SCOPED_TRACE(area);
    ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
    std::vector<std::string> numbers;
    for (int i = 1; i <= 12; ++i) {
      RunResult posted =
          mbtool({"post", area, "--from", "a", "--to", "b", "--subject", "m" + std::to_string(i)}, "x\n");
      ASSERT_EQ(posted.exit_code, 0) << posted.err;
      numbers.push_back(posted.out.substr(0, posted.out.find('\n')));
    }
    // The first, the third, and the ninth to the eleventh as list shows them.
    RunResult deleted = mbtool({"delete", area, numbers[0], numbers[2], numbers[8] + "-" + numbers[10]});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
    EXPECT_EQ(subjects_in(area), (std::vector<std::string>{"m2", "m4", "m5", "m6", "m7", "m8", "m12"}));
    // A number that names no message: nothing is deleted at all.
    RunResult missing = mbtool({"delete", area, "1-1000", "999999"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("mbtool: no message 999999 in " + area + "; nothing was deleted"), std::string::npos)
        << missing.err;
    EXPECT_EQ(subjects_in(area).size(), 7u);
    RunResult backwards = mbtool({"delete", area, "5-2"});
    EXPECT_EQ(backwards.exit_code, 2);
  }
}

}  // namespace
}  // namespace morvalen::testing
