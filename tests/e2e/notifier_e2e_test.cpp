// The notifier end to end: the real executable, run in a temporary working
// directory on areas of every format, checked by its console output, its
// log, the marker file, the extracted files, the area afterwards and its
// exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/area_formats.h"
#include "tests/e2e/run_morvalen.h"
#include "tests/support/temp_dir.h"

namespace morvalen::e2e {
namespace {

using morvalen::testing::config_area_id;
using morvalen::testing::read_text;
using morvalen::testing::TempDir;
using morvalen::testing::write_text;

const std::string kBanner =
    "   Morvalen! V1.0 Internet/Netmail Product Notifier\n"
    "   Hands gated Internet mail from a FidoNet netmail area to its recipients.\n"
    "\n";

// The log with the time stamps of its "Morvalen msg #" lines replaced by T.
std::string log_of(const TempDir& dir, const std::string& name = "MORVALEN.LOG") {
  static const std::regex kStamp(" at [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d for ");
  return std::regex_replace(read_text(dir.file(name)), kStamp, " at T for ");
}

bool exists(const TempDir& dir, const std::string& name) { return std::filesystem::exists(dir.file(name)); }

const std::string kJohnOk = "From: John Doe <john@example.org>\r\rHello\r";

class NotifierEndToEnd : public ::testing::TestWithParam<AreaFormat> {
 protected:
  const AreaFormat& format() const { return GetParam(); }

  // Writes the area and a configuration naming it; `more` is added to it.
  void set_up(const std::vector<Mail>& mails, const std::string& more = "") {
    area_id_ = format().write_area(dir_.path(), mails);
    write_text(dir_.file("Morvalen.CFG"),
               "; Morvalen test configuration\r\n"
               "MSGAREAID " + config_area_id(area_id_, dir_.path()) + "\r\n"
               "AREA JOHN john@example.org\r\n"
               "AREA \"Jane Roe\" Jane@Example.org\r\n" + more);
    std::filesystem::create_directory(dir_.file("JOHN"));
    std::filesystem::create_directory(dir_.file("Jane Roe"));
  }

  RunResult run(const std::vector<std::string>& parameters = {}) { return run_morvalen(dir_.path(), parameters); }
  std::vector<StoredMail> area() const { return format().read_area(area_id_); }

  // The progress number of message k (from 1) after `deleted_before`
  // earlier messages of this run were deleted.
  std::string shown(int k, int deleted_before = 0) const {
    return std::to_string(format().shows_position ? k - deleted_before : k);
  }

  TempDir dir_;
  std::string area_id_;
};

TEST_P(NotifierEndToEnd, MainRoad) {
  set_up({
      {"JOHN",
       "FROM: Internet Gate <other@example.org>\r"
       "REPLY-TO: John Doe <john@example.org>\r"
       "Subject: first\r"
       "\r"
       "Hello John,\r"
       "\x01PID: gate 1.0\r"
       "\r"
       "bye\r"},
      {"jane roe", "From: [jane@example.org]\r\rFirst line\rlast line without a line end"},
      {"SOMEBODY ELSE", kJohnOk},
      {"John", "From: spam@example.com\r\rBuy now\r"},
      {"JOHN", kJohnOk, /*received=*/true},
  });
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.console, kBanner +
                                "Msg: " + shown(1) + "\r\nMorvalen message found...JOHN: JOHN/0001\n" +
                                "Msg: " + shown(2, 1) + "\r\nMorvalen message found...JANE ROE: JANE ROE/0001\n" +
                                "Msg: " + shown(3, 2) + "\r" +
                                "Msg: " + shown(4, 2) + "\r\nMorvalen message found...JOHN: JOHN/0002\n" +
                                "Msg: " + shown(5, 2) + "\r" + "Done.\n");
  EXPECT_EQ(log_of(dir_),
            "Morvalen msg #" + shown(1) + " at T for JOHN\r\n"
            "ToInternet Line=\"FROM: Internet Gate <other@example.org>\"\r\n"
            "ToInternet Line=\"REPLY-TO: John Doe <john@example.org>\"\r\n"
            "Morvalen msg #" + shown(2, 1) + " at T for JANE ROE\r\n"
            "ToInternet Line=\"From: [jane@example.org]\"\r\n"
            "Morvalen msg #" + shown(4, 2) + " at T for JOHN\r\n"
            "ToInternet Line=\"From: spam@example.com\"\r\n"
            "Message from wrong sender (spam@example.com). Probably SPAM!\r\n");
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "\r\nHello John,\r\n\r\nbye\r\n");
  EXPECT_EQ(read_text(dir_.file("Jane Roe/0001")), "\r\nFirst line\r\nlast line without a line end\r\n");
  EXPECT_FALSE(exists(dir_, "JOHN/0002"));  // the junk file was removed again
  EXPECT_FALSE(exists(dir_, "JANE ROE"));   // the directory was found in its own letter case
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "5\r\n");
  EXPECT_EQ(area(), (std::vector<StoredMail>{{3, "SOMEBODY ELSE", false}, {4, "John", false}, {5, "JOHN", true}}));
}

TEST_P(NotifierEndToEnd, SecondRunStartsAtTheMarkedMessage) {
  set_up({{"JOHN", kJohnOk}, {"OTHER", kJohnOk}, {"OTHER", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "3\r\n");
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.console, kBanner + "Msg: " + shown(3, 1) + "\rDone.\n");
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "3\r\n");
}

TEST_P(NotifierEndToEnd, MarkerKeepsItsPlaceAfterAMiddleMessageWasDeleted) {
  // The accepted message 2 is deleted; the marker still names message 4, so
  // the next run visits message 4 alone and meets the junk message 3 no
  // more.
  set_up({{"OTHER", kJohnOk}, {"JOHN", kJohnOk}, {"JOHN", "From: spam@example.com\r\rBuy now\r"}, {"OTHER", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "4\r\n");
  std::string log_after_first_run = log_of(dir_);
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.console, kBanner + "Msg: " + shown(4, 1) + "\rDone.\n");
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "4\r\n");
  EXPECT_EQ(log_of(dir_), log_after_first_run);
  EXPECT_EQ(area(), (std::vector<StoredMail>{{1, "OTHER", false}, {3, "JOHN", false}, {4, "OTHER", false}}));
}

TEST_P(NotifierEndToEnd, DeletedMailIsNotNewMail) {
  set_up({{"JOHN", kJohnOk}, {"JOHN", "From: john@example.org\r\rSecond\r"}});
  delete_through_library(area_id_, 1);
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "\r\nSecond\r\n");
  EXPECT_FALSE(exists(dir_, "JOHN/0002"));
  std::string log = log_of(dir_);
  EXPECT_EQ(log.find("Morvalen msg #"), log.rfind("Morvalen msg #")) << log;
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "2\r\n");
  EXPECT_EQ(area(), std::vector<StoredMail>{});
}

TEST_P(NotifierEndToEnd, DebugModeKeepsAcceptedMailMarkedReceived) {
  set_up({{"JOHN", kJohnOk}});
  write_text(dir_.file("morvalen.log"), "earlier run\r\n\x1a");
  RunResult result = run({"-debug"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_EQ(area(), (std::vector<StoredMail>{{1, "JOHN", true}}));
  // The log is found in its own letter case and continued over its end mark.
  EXPECT_EQ(log_of(dir_, "morvalen.log"),
            "earlier run\r\nMorvalen msg #1 at T for JOHN\r\nToInternet Line=\"From: John Doe <john@example.org>\"\r\n");
  EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));

  // The next run visits the message again and passes it over: received.
  RunResult again = run();
  EXPECT_EQ(again.console, kBanner + "Msg: 1\rDone.\n");
  EXPECT_FALSE(exists(dir_, "JOHN/0002"));
  EXPECT_EQ(area(), (std::vector<StoredMail>{{1, "JOHN", true}}));
}

TEST_P(NotifierEndToEnd, DebugKeywordInTheConfiguration) {
  set_up({{"JOHN", kJohnOk}}, "debug\r\n");
  EXPECT_EQ(run().exit_code, 0);
  EXPECT_EQ(area(), (std::vector<StoredMail>{{1, "JOHN", true}}));
}

TEST_P(NotifierEndToEnd, NothingToDoMarkerAndReadAll) {
  set_up({{"JOHN", "From: spam@example.com\r\rBuy now\r"}, {"OTHER", kJohnOk}});
  write_text(dir_.file("LASTREAD.MV!"), "99999999\r\n");
  RunResult idle = run();
  EXPECT_EQ(idle.exit_code, 0);
  EXPECT_EQ(idle.console, kBanner + "No new messages...\n");
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "99999999\r\n");
  EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));

  // READALL scans from the first message whatever the marker holds; the
  // rejected message is met (and logged) again by every such run.
  write_text(dir_.file("Morvalen.CFG"), read_text(dir_.file("Morvalen.CFG")) + "ReadAll\r\n");
  for (int pass = 0; pass < 2; ++pass) {
    RunResult all = run();
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_EQ(all.console, kBanner + "Msg: 1\r\nMorvalen message found...JOHN: JOHN/0001\nMsg: 2\rDone.\n");
    EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "2\r\n");
  }
  EXPECT_EQ(log_of(dir_),
            "Morvalen msg #1 at T for JOHN\r\nToInternet Line=\"From: spam@example.com\"\r\n"
            "Message from wrong sender (spam@example.com). Probably SPAM!\r\n"
            "Morvalen msg #1 at T for JOHN\r\nToInternet Line=\"From: spam@example.com\"\r\n"
            "Message from wrong sender (spam@example.com). Probably SPAM!\r\n");
  EXPECT_FALSE(exists(dir_, "JOHN/0001"));
}

TEST_P(NotifierEndToEnd, FirstFreeFileNumber) {
  set_up({{"JOHN", kJohnOk}});
  write_text(dir_.file("JOHN/0001"), "older");
  write_text(dir_.file("JOHN/0003"), "older");
  RunResult result = run();
  EXPECT_EQ(result.console, kBanner + "Msg: 1\r\nMorvalen message found...JOHN: JOHN/0002\nDone.\n");
  EXPECT_EQ(read_text(dir_.file("JOHN/0002")), "\r\nHello\r\n");
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "older");
}

TEST_P(NotifierEndToEnd, EmptyAreaHasNoNewMail) {
  set_up({});
  write_text(dir_.file("LASTREAD.MV!"), "7\r\n");
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.console, kBanner + "No new mail...\n");
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "7\r\n");
}

TEST_P(NotifierEndToEnd, MissingRecipientDirectoryStopsTheRunWithTheMarkerUnchanged) {
  set_up({{"JOHN", kJohnOk}, {"OTHER", kJohnOk}});
  std::filesystem::remove(dir_.file("JOHN"));
  write_text(dir_.file("LASTREAD.MV!"), "1\r\n");
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.console, kBanner + "Msg: 1\r\nMorvalen message found...JOHN: JOHN/0001\n");
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "1\r\n");
  EXPECT_EQ(area(), (std::vector<StoredMail>{{1, "JOHN", false}, {2, "OTHER", false}}));
}

TEST_P(NotifierEndToEnd, AreaThatCannotBeOpened) {
  set_up({});
  std::string missing = format().missing_area(dir_.path());
  write_text(dir_.file("Morvalen.CFG"), "MSGAREAID " + config_area_id(missing, dir_.path()) + "\r\nAREA JOHN\r\n");
  RunResult result = run();
  if (format().opens_missing_area) {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.console, kBanner + "No new mail...\n");
  } else {
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.console, kBanner + "Unable to open input message base\n");
  }
  EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));
  EXPECT_FALSE(exists(dir_, "LASTREAD.MV!"));
}

INSTANTIATE_TEST_SUITE_P(Formats, NotifierEndToEnd, ::testing::ValuesIn(area_formats()),
                         [](const ::testing::TestParamInfo<AreaFormat>& info) { return info.param.name; });

// Configuration errors end the run before any area is opened.
class ConfigurationErrors : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ConfigurationErrors, MissingConfiguration) {
  const std::string message = "Unable to open \"Morvalen.CFG\" as a .CFG file!";
  RunResult result = run_morvalen(dir_.path());
  EXPECT_EQ(result.exit_code, 99);
  EXPECT_EQ(result.console, kBanner + message + "\n");
  EXPECT_EQ(read_text(dir_.file("MORVALEN.LOG")), message + "\r\n");
}

TEST_F(ConfigurationErrors, ConfigurationNamedOnTheCommandLine) {
  std::string area_id = write_msg_area(dir_.path(), {});
  std::filesystem::create_directory(dir_.file("Conf"));
  write_text(dir_.file("Conf/My.Cfg"), "MSGAREAID " + config_area_id(area_id, dir_.path()) + "\nAREA JOHN\n");
  RunResult result = run_morvalen(dir_.path(), {"/cconf\\MY.CFG"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.console, kBanner + "No new mail...\n");

  RunResult missing = run_morvalen(dir_.path(), {"-Cnothing.cfg"});
  EXPECT_EQ(missing.exit_code, 99);
  EXPECT_EQ(missing.console, kBanner + "Unable to open \"nothing.cfg\" as a .CFG file!\n");
}

TEST_F(ConfigurationErrors, UnknownKeywordWithItsLineNumber) {
  write_text(dir_.file("Morvalen.CFG"), "; comment\r\nAREA JOHN\r\nMsgArea Fnetmail\r\n");
  RunResult result = run_morvalen(dir_.path());
  EXPECT_EQ(result.exit_code, 99);
  const std::string first = "ERROR! Unknown Config Option in Morvalen.CFG! (Line 3)";
  const std::string second = "\"MsgArea Fnetmail\"";
  EXPECT_EQ(result.console, kBanner + first + "\n" + second + "\n");
  EXPECT_EQ(read_text(dir_.file("MORVALEN.LOG")), first + "\r\n" + second + "\r\n");
}

TEST_F(ConfigurationErrors, NoAreaLine) {
  write_text(dir_.file("Morvalen.CFG"), "MSGAREAID Fnetmail\r\n");
  RunResult result = run_morvalen(dir_.path());
  EXPECT_EQ(result.exit_code, 99);
  EXPECT_EQ(result.console, kBanner + "Error!  Unable to find any area definitions in \"Morvalen.CFG\"\n");
  EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));
}

TEST_F(ConfigurationErrors, NoMsgAreaIdOrAnUnknownFormat) {
  for (const char* config : {"AREA JOHN john@example.org\r\n", "MSGAREAID Xnetmail\r\nAREA JOHN\r\n"}) {
    write_text(dir_.file("Morvalen.CFG"), config);
    RunResult result = run_morvalen(dir_.path());
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.console, kBanner + "Unable to open input message base\n");
    EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));
  }
}

}  // namespace
}  // namespace morvalen::e2e
