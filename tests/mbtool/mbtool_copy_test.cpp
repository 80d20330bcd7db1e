// SPDX-License-Identifier: MIT
// mbtool copy between every pair of formats built here: a base holding a
// few dozen messages of every kind is copied into each format, and the
// export of the copy is compared field by field with the export of the
// source. A field that differs must be named in copy's report of what the
// destination could not keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

constexpr int kMessages = 30;

std::string repeat_to(const std::string& text, size_t length) {
  std::string out;
  while (out.size() < length) out += text;
  return out.substr(0, length);
}

// Fills `area` with messages that between them use every field: long and
// short names and subjects, zones above 255, points, every attribute, reply
// links, control lines, long texts, 8-bit bytes, a last line without CR,
// and two deleted messages.
void fill_source(const std::string& area) {
  static const char* kAttributes[] = {
      "received",    "private",      "local",           "sent",          "crash",      "kill-sent",
      "file-attach", "file-request", "receipt-request", "audit-request", "is-receipt", "echoed"};
  std::vector<std::string> numbers;
  for (int i = 0; i < kMessages; ++i) {
    char date[16], time[8], msgid[40];
    std::snprintf(date, sizeof date, "%02d-%02d-%02d", i % 12 + 1, i % 28 + 1, (90 + i) % 100);
    std::snprintf(time, sizeof time, "%02d:%02d", i % 24, (i * 7) % 60);
    std::snprintf(msgid, sizeof msgid, "MSGID: 2:250/1 %08x", 0x1000 + i);
    std::string from = i % 5 == 0 ? repeat_to("Bartholomew Featherstonehaugh ", 60)
                                  : "Sender " + std::to_string(i);
    std::string to =
        i % 7 == 0 ? repeat_to("Maximiliane Wolkenstein ", 50) : "Recipient " + std::to_string(i);
    std::string subject =
        i % 3 == 0 ? repeat_to("A rather long subject line ", 100) : "Subject " + std::to_string(i);
    std::string orig = (i % 6 == 0 ? "300:" : "2:") + std::string("250/") + std::to_string(i + 1) +
                       (i % 4 == 0 ? ".7" : "");
    std::string dest = std::string("1:2/3") + (i % 5 == 1 ? ".5" : "");
    std::string attrs = std::string(kAttributes[i % 12]) + (i % 2 ? ",private" : "");
    std::vector<std::string> args = {
        "post",   area, "--from", from, "--to",   to,   "--subject", subject, "--orig",   orig,
        "--dest", dest, "--date", date, "--time", time, "--attr",    attrs,   "--kludge", msgid};
    if (i % 2 == 0) args.insert(args.end(), {"--kludge", "PID: mbtool-test " + std::to_string(i)});
    if (i % 5 == 2) args.insert(args.end(), {"--kludge", "CHRS: CP437 2"});
    if (i % 3 == 1 && !numbers.empty()) {
      args.insert(args.end(), {"--reply-to", numbers.back(), "--next-reply", numbers.back()});
    }
    std::string text = "Hello " + std::to_string(i) + "\n";
    if (i % 4 == 0) text += "From the desk of somebody\n";
    if (i % 5 == 3)
      text +=
          "Gr\x81\xE1"
          "e aus K\x94ln\n";
    if (i % 10 == 9) {
      for (int line = 0; line < 300; ++line) text += repeat_to("long text ", 69) + "\n";
    }
    if (i % 8 == 3) text += "no line end at the very end";
    RunResult posted = mbtool(args, text);
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    numbers.push_back(posted.out.substr(0, posted.out.find('\n')));
  }
  // Later numbers first: in some formats deleting renumbers what follows.
  for (int i : {11, 4}) {
    RunResult deleted = mbtool({"delete", area, numbers[static_cast<size_t>(i)]});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  }
}

class MbtoolCopyTest : public ::testing::TestWithParam<std::tuple<char, char>> {};

TEST_P(MbtoolCopyTest, CopyKeepsOrReportsEveryField) {
  auto [from, to] = GetParam();
  TempDir dir;
  std::string source = area_id(from, dir.path(), 1);
  std::string dest = area_id(to, dir.path(), 2);
  ASSERT_EQ(mbtool({"create", source}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(fill_source(source));

  RunResult copied = mbtool({"copy", source, dest});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_NE(copied.out.find("copied " + std::to_string(kMessages - 2) + " messages"),
            std::string::npos)
      << copied.out;
  // Every format delivers its control lines, JAM from its subfields, and
  // every format keeps these few short ones: none is reported lost.
  EXPECT_EQ(copied.out.find("not read from the source"), std::string::npos) << copied.out;
  EXPECT_EQ(copied.out.find("control line"), std::string::npos) << copied.out;
  std::printf("%s -> %s:\n%s", format_label(from).c_str(), format_label(to).c_str(),
              copied.out.c_str());

  RunResult source_export = mbtool({"export", source, "--format", "json"});
  RunResult dest_export = mbtool({"export", dest, "--format", "json"});
  ASSERT_EQ(source_export.exit_code, 0) << source_export.err;
  ASSERT_EQ(dest_export.exit_code, 0) << dest_export.err;
  write_text(dir.file("source.json"), source_export.out);
  write_text(dir.file("dest.json"), dest_export.out);
  write_text(dir.file("report.txt"), copied.out);
  RunResult compared =
      run_process({"python3", script_path("compare_copy.py"), dir.file("source.json"),
                   dir.file("dest.json"), dir.file("report.txt")});
  EXPECT_EQ(compared.exit_code, 0) << compared.out << compared.err;

  // A second copy into the same base needs --append.
  RunResult again = mbtool({"copy", source, dest});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already holds messages; give --append"), std::string::npos);
  RunResult appended = mbtool({"copy", source, dest, "--append"});
  EXPECT_EQ(appended.exit_code, 0) << appended.err;
  RunResult listed = mbtool({"list", dest});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2 * (kMessages - 2));
}

// --resume after a copy that stopped part way: the destination already held
// a message of its own, then the first messages of the source. Only the
// rest are stored; a second --resume stores nothing; each source message is
// in the destination once, in order, after the destination's own.
class MbtoolCopyResumeTest : public ::testing::TestWithParam<char> {};

std::vector<std::string> subjects_of(const std::string& area) {
  std::vector<std::string> subjects;
  RunResult listed = mbtool({"list", area, "--json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  for (size_t at = 0; (at = listed.out.find("\"subject\":\"", at)) != std::string::npos;) {
    at += 11;
    subjects.push_back(listed.out.substr(at, listed.out.find('"', at) - at));
  }
  return subjects;
}

void post(const std::string& area, const std::string& subject, const std::string& date) {
  RunResult posted = mbtool({"post", area, "--from", "Sender", "--to", "Recipient", "--subject",
                             subject, "--date", date, "--time", "10:00"},
                            "text of " + subject + "\n");
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
}

TEST_P(MbtoolCopyResumeTest, ResumeStoresOnlyWhatTheStoppedCopyHadNot) {
  const char letter = GetParam();
  TempDir dir;
  const std::string source = area_id('J', dir.path(), 1);
  const std::string dest = area_id(letter, dir.path(), 2);
  ASSERT_EQ(mbtool({"create", source}).exit_code, 0);
  ASSERT_EQ(mbtool({"create", dest}).exit_code, 0);
  post(dest, "own", "01-01-20");
  // The same header twice in the source: only their place tells them apart.
  for (const char* subject : {"m1", "m2", "m2", "m3"}) post(source, subject, "02-02-21");
  // The stopped copy: it had stored the first four.
  RunResult first = mbtool({"copy", source, dest, "--append"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  for (const char* subject : {"m4", "m5"}) post(source, subject, "02-02-21");
  std::vector<std::string> expected = {"own", "m1", "m2", "m2", "m3"};

  RunResult resumed = mbtool({"copy", source, dest, "--resume"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("copied 2 messages"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("resumed after 4 messages"), std::string::npos) << resumed.out;
  expected.insert(expected.end(), {"m4", "m5"});
  EXPECT_EQ(subjects_of(dest), expected);

  RunResult again = mbtool({"copy", source, dest, "--resume"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("copied 0 messages"), std::string::npos) << again.out;
  EXPECT_EQ(subjects_of(dest), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolCopyResumeTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

std::vector<std::tuple<char, char>> format_pairs() {
  std::vector<std::tuple<char, char>> pairs;
  for (char from : built_formats()) {
    for (char to : built_formats()) pairs.emplace_back(from, to);
  }
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(Pairs, MbtoolCopyTest, ::testing::ValuesIn(format_pairs()),
                         [](const ::testing::TestParamInfo<std::tuple<char, char>>& info) {
                           return format_label(std::get<0>(info.param)) + "To" +
                                  format_label(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace morvalen::testing

namespace morvalen::testing {
namespace {

// The same base spelled as itself, in other letter case, and through "..":
// copy refuses it at once, with or without --append, and changes nothing.
class MbtoolCopyItselfTest : public ::testing::TestWithParam<char> {};

// The identifier with every letter of the last directory of `root` in
// upper case: the formats find their files in any letter case.
std::string upper_cased_root(const std::string& id, const std::string& root) {
  const size_t slash = root.rfind('/');
  std::string upper = root;
  for (size_t i = slash + 1; i < upper.size(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  std::string spelled = id;
  spelled.replace(spelled.find(root), root.size(), upper);
  return spelled;
}

TEST_P(MbtoolCopyItselfTest, ACopyIntoItselfIsRefusedAtOnce) {
  TempDir dir;
  const std::string root = dir.file("Bases");
  const std::string area = area_id(GetParam(), root);
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  for (const char* subject : {"one", "two", "three"}) {
    ASSERT_EQ(
        mbtool({"post", area, "--from", "A", "--to", "B", "--subject", subject}, "x\n").exit_code,
        0);
  }
  std::string dotted = area;
  dotted.replace(dotted.find(root), root.size(), root + "/../Bases");
  for (const std::string& same : {area, upper_cased_root(area, root), dotted}) {
    for (bool append : {false, true}) {
      std::vector<std::string> args = {"copy", area, same};
      if (append) args.push_back("--append");
      RunResult copied = mbtool(args);
      EXPECT_EQ(copied.exit_code, 1) << same << "\n" << copied.out << copied.err;
      EXPECT_NE(copied.err.find("is the same base as " + area + " (the same files)"),
                std::string::npos)
          << same << "\n"
          << copied.err;
    }
  }
  RunResult listed = mbtool({"list", area});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolCopyItselfTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

// Boards of one Hudson base share its files and are different areas all
// the same: a copy from one to another is no copy into itself.
TEST(MbtoolCopyBoardsTest, AnotherBoardInTheSameFilesIsAnotherArea) {
  std::vector<char> formats = built_formats();
  if (std::find(formats.begin(), formats.end(), 'H') == formats.end()) GTEST_SKIP();
  TempDir dir;
  const std::string board1 = "H001" + dir.path() + "/hudson/";
  const std::string board2 = "H002" + dir.path() + "/hudson/";
  ASSERT_EQ(mbtool({"create", board1}).exit_code, 0);
  ASSERT_EQ(mbtool({"post", board1, "--from", "A", "--to", "B", "--subject", "s"}, "x\n").exit_code,
            0);
  RunResult copied = mbtool({"copy", board1, board2});
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  RunResult again = mbtool({"copy", board1, board2, "--append"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  RunResult listed = mbtool({"list", board2});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
}

}  // namespace
}  // namespace morvalen::testing
