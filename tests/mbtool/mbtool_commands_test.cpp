// SPDX-License-Identifier: MIT
// mbtool end to end: post, list, read, set, delete, search, lastread,
// create, info and export on real bases of each format, and the tool's
// answers to bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// Runs the mbtool program as a user would, one command after another on a base in a temporary
// directory, and compares exit code, output and error text with literals. The fixture creates an
// empty base before each parametrized test, which runs once per letter from built_formats(). Its
// post() returns the number the tool printed, and the tests hand that number to later commands, so
// none of them assumes how a format numbers its messages. The plain tests at the end build their
// own directories and cover help, bad input and refusals: exit code 2 for arguments that are
// rejected, 1 for a well-formed command that fails.
class MbtoolFormatTest : public ::testing::TestWithParam<char> {
 protected:
  // A failed ASSERT here is fatal, so GoogleTest skips the test body and no test runs on a base
  // that was not created.
  void SetUp() override {
    area_ = area_id(GetParam(), dir_.path());
    RunResult created = mbtool({"create", area_});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // Posts a message and returns the number mbtool printed for it.
  std::string post(const std::vector<std::string>& options, const std::string& text) {
    std::vector<std::string> args = {"post", area_};
    args.insert(args.end(), options.begin(), options.end());
    RunResult posted = mbtool(args, text);
    // ASSERT macros return without a value and cannot be used in a function returning a string. A
    // failed post is therefore recorded, and the calling test goes on with whatever was printed.
    EXPECT_EQ(posted.exit_code, 0) << posted.err;
    EXPECT_FALSE(posted.out.empty());
    // Only the first line counts as the number. Without a newline, find gives npos and substr
    // returns the whole output.
    return posted.out.substr(0, posted.out.find('\n'));
  }

  bool is_jam() const { return GetParam() == 'J'; }

  // GoogleTest builds a new fixture object for each test, so directory and base are not shared
  // between tests.
  TempDir dir_;
  std::string area_;
};

// Sends one message with all its fields through list, JSON, read, raw read and info. The text
// mixes CRLF and LF line ends on purpose: read must show both as LF, and raw read must give both
// as CR.
TEST_P(MbtoolFormatTest, PostThenListAndReadBack) {
  std::string number =
      post({"--from",        "John Doe", "--to",      "Jane Roe", "--subject",
            "Hello there",   "--orig",   "2:250/1.3", "--dest",   "2:250/7",
            "--date",        "03-14-96", "--time",    "09:26",    "--attr",
            "private,crash", "--type",   "net",       "--kludge", "MSGID: 2:250/1 1a2b3c4d"},
           "First line\r\nSecond line\nThird line\n");
  RunResult listed = mbtool({"list", area_});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // A substring match, so padding before the number does not matter. P and C stand for the private
  // and crash attributes given to post.
  EXPECT_NE(listed.out.find(number + "  PC"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("03-14-96 09:26  John Doe"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Jane Roe              Hello there\n"), std::string::npos)
      << listed.out;

  RunResult json = mbtool({"list", area_, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The explicit std::string wrappers give every element the type of the first, which a braced
  // list in a range-for needs. "crash" is looked for apart from "private", so other attributes may
  // stand between them; the closing bracket after the MSGID makes it the last entry of its array.
  for (const std::string& field :
       {"\"number\":" + number, std::string("\"from\":\"John Doe\""),
        std::string("\"subject\":\"Hello there\""), std::string("\"date\":\"03-14-96\""),
        std::string("\"dest\":\"2:250/7\""), std::string("\"attributes\":[\"private\""),
        std::string("\"crash\""), std::string("\"MSGID: 2:250/1 1a2b3c4d\"]")}) {
    EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;
  }

  RunResult read = mbtool({"read", area_, number});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // The expected text stops before the point number, so it matches whether the address is shown as
  // 2:250/1 or 2:250/1.3.
  EXPECT_NE(read.out.find("From:       John Doe (2:250/1"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Subject:    Hello there\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\n\n"), std::string::npos);
  EXPECT_NE(read.out.find("\nFirst line\nSecond line\nThird line\n"), std::string::npos)
      << read.out;
  // JAM keeps control lines in its header; read shows them all the same.
  EXPECT_NE(read.out.find("\n@MSGID: 2:250/1 1a2b3c4d\nFirst line\n"), std::string::npos)
      << read.out;

  RunResult raw = mbtool({"read", area_, number, "--raw"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_NE(raw.out.find("First line\rSecond line\rThird line\r"), std::string::npos);
  // JAM's header and Squish's control area keep control lines apart from
  // the text; the other formats keep them in it.
  if (!is_jam() && GetParam() != 'S') {
    // The control line was given to post without a lead byte; in the raw text it carries 0x01,
    // which plain read shows as @.
    EXPECT_NE(raw.out.find("\x01MSGID: 2:250/1 1a2b3c4d\r"), std::string::npos);
  } else {
    EXPECT_EQ(raw.out.find("MSGID"), std::string::npos);
  }

  RunResult info = mbtool({"info", area_});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("Messages:       1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Base header:\n"), std::string::npos) << info.out;
}

// The --from of list takes a message number, while the --from of post takes a sender's name. The
// message with that very number is still listed.
TEST_P(MbtoolFormatTest, ListFromSkipsEarlierMessages) {
  std::string first = post({"--from", "A", "--to", "B", "--subject", "one"}, "x\n");
  std::string second = post({"--from", "A", "--to", "B", "--subject", "two"}, "y\n");
  RunResult listed = mbtool({"list", area_, "--from", second});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out.find("one"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("two"), std::string::npos) << listed.out;
}

TEST_P(MbtoolFormatTest, SetSearchAndDelete) {
  std::string first = post({"--from", "A", "--to", "Jane Roe", "--subject", "for jane"}, "x\n");
  std::string second = post({"--from", "A", "--to", "Somebody", "--subject", "not her"}, "y\n");
  // The name is stored as "Jane Roe", so a hit on capitals shows that case is ignored.
  RunResult found = mbtool({"search", area_, "JANE ROE"});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find("for jane"), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("not her"), std::string::npos) << found.out;
  // The first name matches nobody, so the hit must come from the second one, again in another
  // letter case.
  RunResult by_handle = mbtool({"search", area_, "Nobody", "somebody"});
  EXPECT_NE(by_handle.out.find("not her"), std::string::npos) << by_handle.out;

  RunResult set = mbtool({"set", area_, first, "received=on", "private=on"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  RunResult listed = mbtool({"list", area_});
  EXPECT_NE(listed.out.find(first + "  RP"), std::string::npos) << listed.out;
  // Received mail is no longer found by the search.
  EXPECT_EQ(mbtool({"search", area_, "Jane Roe"}).out, "");

  RunResult deleted = mbtool({"delete", area_, first});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  RunResult after = mbtool({"list", area_});
  // Formats differ here: a deleted message either leaves the list or stays with a D mark. It was
  // posted first, so if it is still listed its line is the first. Its names and subject hold no
  // capital D, so they cannot pass for the mark.
  std::string deleted_line = after.out.substr(0, after.out.find('\n'));
  bool gone = after.out.find("for jane") == std::string::npos;
  bool marked = deleted_line.find("for jane") != std::string::npos &&
                deleted_line.find('D') != std::string::npos;
  EXPECT_TRUE(gone || marked) << after.out;
  EXPECT_NE(after.out.find("not her"), std::string::npos) << after.out;
  // A deleted message is not exported.
  EXPECT_EQ(mbtool({"export", area_, "--format", "json"}).out.find("for jane"), std::string::npos);
}

// The second command gives no value and runs as a separate process, so the 42 it prints must have
// been stored by the first. Both need the same working directory to find the same file.
TEST_P(MbtoolFormatTest, LastReadStoresAndPrints) {
  // Ezycom keeps its combined last-read file in the current directory and
  // never creates it.
  std::string cwd = dir_.path();
  if (GetParam() == 'E') write_bytes(dir_.file("lastcomb.bbs"), std::vector<uint8_t>(256, 0));
  RunResult stored = mbtool({"lastread", area_, "0", "42"}, "", cwd);
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "42\n");
  EXPECT_EQ(mbtool({"lastread", area_, "0"}, "", cwd).out, "42\n");
}

// The second create has valid arguments, hence exit code 1 and not 2. Listing afterwards shows
// that the refusal left the message in place.
TEST_P(MbtoolFormatTest, CreateRefusesABaseHoldingMessages) {
  post({"--from", "A", "--to", "B", "--subject", "kept"}, "x\n");
  RunResult again = mbtool({"create", area_});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("mbtool: cannot create"), std::string::npos) << again.err;
  EXPECT_NE(mbtool({"list", area_}).out.find("kept"), std::string::npos);
}

TEST_P(MbtoolFormatTest, ExportedMboxIsReadByPythonMailbox) {
  // In an mbox a line starting with "From " can be taken for the start of the next message, so the
  // text holds one such line and one that already carries a > quote.
  post({"--from", "John Doe", "--to", "Jane Roe", "--subject", "First", "--orig", "2:250/1.3",
        "--dest", "1:2/3", "--date", "01-05-96", "--time", "09:07", "--kludge",
        "MSGID: 2:250/1 1a2b3c4d", "--kludge", "PID: mbtool-test"},
       "Dear Jane,\nFrom here on it is mbox.\n>From quoted already\nBye\n");
  // The names, subject and text are CP437 bytes, as the CHRS line declares: 0x81 is u umlaut, 0x94
  // o umlaut, 0xE1 sharp s. The subject literal is split before its last letter because e is a hex
  // digit and would be read as part of the \xE1 escape.
  post({"--from", "J\x81rgen M\x94ller", "--to", "All", "--subject",
        "Gr\x81\xE1"
        "e",
        "--orig", "2:250/1", "--dest", "2:250/0", "--date", "12-31-99", "--time", "23:59",
        "--kludge", "CHRS: CP437 2"},
       "Sch\x94n\n");
  RunResult exported = mbtool({"export", area_, "--format", "mbox"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  write_text(dir_.file("out.mbox"), exported.out);
  // The script reads the mbox from a file and reports its verdict through its exit code.
  RunResult checked =
      run_process({"python3", script_path("read_mbox.py"), dir_.file("out.mbox"), "control-lines"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err << "\n" << exported.out;
}

// The lambda supplies the suffix of each test name, which GoogleTest requires to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Formats, MbtoolFormatTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

TEST(MbtoolUsageTest, HelpAndVersion) {
  RunResult help = mbtool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* command : {"list", "read", "post", "set", "delete", "search", "lastread",
                              "create", "info", "copy", "export", "check"}) {
    // The two spaces before and the one after make the command stand as an entry of its own, so
    // "set" inside a longer word does not count.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    RunResult command_help = mbtool({command, "--help"});
    EXPECT_EQ(command_help.exit_code, 0) << command;
    size_t example = command_help.out.find("example: ");
    ASSERT_NE(example, std::string::npos) << command_help.out;
    // The search starts at "example: ", so a usage line above it cannot satisfy the check.
    EXPECT_NE(command_help.out.find("mbtool " + std::string(command) + " ", example),
              std::string::npos)
        << command_help.out;
  }
  RunResult version = mbtool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(version.out.rfind("mbtool ", 0), 0u) << version.out;
}

TEST(MbtoolUsageTest, BadInputGivesAClearMessageAndExitCode) {
  TempDir dir;
  // This base is never created. The cases expecting 2 thus also show that bad arguments are
  // reported ahead of the missing base, which by itself gives 1.
  std::string missing = area_id(built_formats().at(0), dir.path(), 9);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{}, 2, "mbtool: no command given"},
      {{"frobnicate"}, 2, "mbtool: unknown command \"frobnicate\""},
      {{"list"}, 2, "mbtool: missing arguments"},
      {{"list", "X/somewhere"}, 2, "mbtool: bad area \"X/somewhere\""},
      {{"list", ""}, 2, "mbtool: bad area"},
      {{"list", missing, "--bogus"}, 2, "mbtool: unknown option --bogus"},
      {{"list", missing}, 1, "error 2 (file not found)"},
      {{"read", missing, "abc"}, 2, "mbtool: message number is not a number"},
      {{"post", missing, "--to", "x", "--subject", "y"}, 2, "mbtool: post needs --from"},
      {{"post", missing, "--from", "a", "--to", "b", "--subject", "c", "--orig", "zz"},
       2,
       "is not a FidoNet address"},
      {{"post", missing, "--from", "a", "--to", "b", "--subject", "c", "--date", "13-01-96",
        "--time", "10:00"},
       2,
       "--date must be MM-DD-YY"},
      {{"set", missing, "1", "shiny=on"}, 2, "unknown attribute \"shiny\""},
      {{"set", missing, "1", "private=maybe"}, 2, "say private=on or private=off"},
      {{"export", missing, "--format", "pdf"}, 2, "--format must be mbox or json"},
      {{"copy", missing}, 2, "missing arguments"},
  };
  for (const Case& c : cases) {
    RunResult result = mbtool(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Complaints go to the error stream only, so a script reading the output gets nothing to
    // mistake for a result.
    EXPECT_EQ(result.out, "");
  }
}

// What a format cannot store is refused with its reason, and nothing is
// stored: the base still holds only the message posted before.
TEST(MbtoolUsageTest, PostRefusesWhatTheFormatCannotStore) {
  // The JAM control line is 8 + 292 = 300 bytes, over the limit of 255. The other texts pass their
  // length of 8 explicitly, since a string built from the bare literal would end at the NUL after
  // "abc".
  struct Case {
    char letter;
    std::vector<std::string> options;
    std::string text;
    std::string message;
  } cases[] = {
      {'J', {"--kludge", "X-LONG: " + std::string(292, 'k')}, "x\n",
       "error 151 (JAM: a control line longer than the 255 bytes JAM allows)"},
      {'S', {}, std::string("abc\0def\n", 8),
       "error 7000 (the text holds a NUL byte, where a text of this format ends)"},
      {'E', {}, std::string("abc\0def\n", 8),
       "error 7000 (the text holds a NUL byte, where a text of this format ends)"},
      {'F', {}, std::string("abc\0def\n", 8),
       "error 7000 (the text holds a NUL byte, where a text of this format ends)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string area = area_id(c.letter, dir.path());
    // Adds the area to each failure in this round, as some of the checks below do not print it.
    SCOPED_TRACE(area);
    ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
    ASSERT_EQ(mbtool({"post", area, "--from", "a", "--to", "b", "--subject", "c"}, "x\n").exit_code,
              0);
    std::vector<std::string> args = {"post", area, "--from", "a", "--to", "b", "--subject", "d"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult result = mbtool(args, c.text);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("cannot store the message in " + area + ": " + c.message),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
    RunResult list = mbtool({"list", area});
    // list prints one line per message, so a single newline means that only the first post was
    // stored.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
  }
}

// Each base holds one message, and the numbers tried lie above the range, at zero and below it.
// They are well-formed numbers, so the exit code is 1, unlike "abc", which gives 2; -4 must also
// not be taken for an option.
TEST(MbtoolUsageTest, NumbersThatDoNotExistAreFailures) {
  TempDir dir;
  for (char letter : built_formats()) {
    std::string area = area_id(letter, dir.path());
    ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
    ASSERT_EQ(mbtool({"post", area, "--from", "a", "--to", "b", "--subject", "c"}, "x\n").exit_code,
              0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"read", area, "999"}, {"set", area, "0", "received=on"}, {"delete", area, "-4"}}) {
      RunResult result = mbtool(args);
      EXPECT_EQ(result.exit_code, 1) << area << " " << args[0];
      EXPECT_NE(result.err.find("mbtool: no message"), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace morvalen::testing
