// SPDX-License-Identifier: MIT
// The notifier end to end: the real executable, run in a temporary working
// directory on areas of every format, checked by its console output, its
// log, the marker file, the extracted files, the area afterwards and its
// exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "app/run_lock.h"
#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"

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

// Line n (from 1) of the marker file, without its line end.
std::string marker_line(const TempDir& dir, int n) {
  std::string text = read_text(dir.file("LASTREAD.MV!"));
  size_t begin = 0;
  for (int i = 1; i < n && begin != std::string::npos; ++i) {
    begin = text.find("\r\n", begin);
    if (begin != std::string::npos) begin += 2;
  }
  if (begin == std::string::npos || begin >= text.size()) return {};
  return text.substr(begin, text.find("\r\n", begin) - begin);
}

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
  EXPECT_EQ(marker_line(dir_, 1), "5");
  // The second line identifies message 5, and there is no third.
  EXPECT_TRUE(std::regex_match(marker_line(dir_, 2), std::regex("[0-9a-f]{16}"))) << marker_line(dir_, 2);
  EXPECT_EQ(read_text(dir_.file("LASTREAD.MV!")), "5\r\n" + marker_line(dir_, 2) + "\r\n");
  EXPECT_EQ(area(), (std::vector<StoredMail>{{3, "SOMEBODY ELSE", false}, {4, "John", false}, {5, "JOHN", true}}));
}

TEST_P(NotifierEndToEnd, SecondRunStartsAtTheMarkedMessage) {
  set_up({{"JOHN", kJohnOk}, {"OTHER", kJohnOk}, {"OTHER", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(marker_line(dir_, 1), "3");
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.console, kBanner + "Msg: " + shown(3, 1) + "\rDone.\n");
  EXPECT_EQ(marker_line(dir_, 1), "3");
}

TEST_P(NotifierEndToEnd, MarkerKeepsItsPlaceAfterAMiddleMessageWasDeleted) {
  // The accepted message 2 is deleted; the marker still names message 4, so
  // the next run visits message 4 alone and meets the junk message 3 no
  // more.
  set_up({{"OTHER", kJohnOk}, {"JOHN", kJohnOk}, {"JOHN", "From: spam@example.com\r\rBuy now\r"}, {"OTHER", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(marker_line(dir_, 1), "4");
  std::string log_after_first_run = log_of(dir_);
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.console, kBanner + "Msg: " + shown(4, 1) + "\rDone.\n");
  EXPECT_EQ(marker_line(dir_, 1), "4");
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
  // The marker names the last message visited that stays in the base: the
  // flagged message 1 where the scan still meets it, otherwise message 2,
  // gone, so that the next run starts from the lowest message.
  EXPECT_EQ(marker_line(dir_, 1), format().visits_deleted ? "1" : "2");
  EXPECT_EQ(area(), std::vector<StoredMail>{});
}

// The nightly pack drops the mail the notifier deleted; the next run finds
// nothing it handled again, and mail stored after the pack is new mail.
TEST_P(NotifierEndToEnd, RunsOnAPackedBase) {
  set_up({{"JOHN", kJohnOk}, {"OTHER", kJohnOk}, {"JOHN", "From: john@example.org\r\rSecond\r"},
          {"OTHER", kJohnOk}});
  const MessageFormat& catalog = *format_of_area(area_id_);
  if (catalog.pack_base == nullptr) GTEST_SKIP() << catalog.name << " has no packer";
  ASSERT_EQ(run().exit_code, 0);
  std::vector<StoredMail> before = area();
  PackReport report;
  ASSERT_TRUE(catalog.pack_base(area_path_of(area_id_), {}, &report)) << report.failure;
  // Only *.MSG, which erases what it deletes, has nothing to drop.
  EXPECT_EQ(report.nothing_to_do, catalog.letter == 'F');
  // A format whose numbers are its records closes them up: the same mail
  // in the same order, numbered from 1.
  if (report.renumbered) {
    for (size_t i = 0; i < before.size(); ++i) before[i].number = static_cast<int32_t>(i + 1);
  }
  EXPECT_EQ(area(), before);
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_FALSE(exists(dir_, "JOHN/0003"));
  post_through_library(area_id_, {{"JOHN", "From: john@example.org\r\rThird\r"}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("JOHN/0003")), "\r\nThird\r\n");
  EXPECT_EQ(area(), before);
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
    EXPECT_EQ(marker_line(dir_, 1), "2");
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
  // A *.MSG directory named wrong (Fnetmal) is no empty area either: mail
  // would wait there for ever, and nothing would say why.
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.console, kBanner + "Unable to open input message base\n");
  EXPECT_FALSE(std::filesystem::exists(area_path_of(missing))) << "the run made " << missing;
  EXPECT_FALSE(exists(dir_, "MORVALEN.LOG"));
  EXPECT_FALSE(exists(dir_, "LASTREAD.MV!"));
}

// The bodies of the files in JOHN/, sorted; hidden work files fail the test.
std::vector<std::string> bodies_for_john(const TempDir& dir) {
  std::vector<std::string> bodies;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("JOHN"))) {
    std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "work file left: " << name;
    bodies.push_back(read_text(entry.path().string()));
  }
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

TEST_P(NotifierEndToEnd, NewMailUnderFreedNumbersIsNotPassedOver) {
  // A *.MSG writer numbers new mail one above the highest message present,
  // so mail posted after a run that deleted the last messages takes their
  // numbers, at and below the one that run saw last.
  auto mail = [](int i) { return Mail{"JOHN", "From: john@example.org\r\rmail " + std::to_string(i) + "\r"}; };
  set_up({mail(1), mail(2), mail(3)});
  ASSERT_EQ(run().exit_code, 0);
  post_through_library(area_id_, {mail(4), mail(5), mail(6)});
  ASSERT_EQ(run().exit_code, 0);
  // Junk stays in the area and becomes the marked message; mail behind it
  // is reached by the next runs.
  post_through_library(area_id_, {{"JOHN", "From: spam@example.com\r\rBuy now\r"}, mail(7), mail(8)});
  ASSERT_EQ(run().exit_code, 0);
  post_through_library(area_id_, {mail(9)});
  ASSERT_EQ(run().exit_code, 0);
  std::vector<std::string> expected;
  for (int i = 1; i <= 9; ++i) expected.push_back("\r\nmail " + std::to_string(i) + "\r\n");
  EXPECT_EQ(bodies_for_john(dir_), expected);
  std::vector<StoredMail> left = area();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].to, "JOHN");
  EXPECT_FALSE(left[0].received);
}

TEST_P(NotifierEndToEnd, MarkerNamesTheLastMessageThatStays) {
  // The accepted message 3 is deleted; the marker names message 2, which
  // stays, and the next run finds it there and starts at it.
  set_up({{"OTHER", kJohnOk}, {"OTHER", kJohnOk}, {"JOHN", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(marker_line(dir_, 1), "2");
  RunResult again = run();
  EXPECT_EQ(again.exit_code, 0);
  // Where the deleted message stays flagged, the scan still passes it, and
  // it stays: it becomes the marked message.
  EXPECT_EQ(again.console, kBanner + (format().visits_deleted ? "Msg: 2\rMsg: 3\rDone.\n" : "Msg: 2\rDone.\n"));
  EXPECT_EQ(marker_line(dir_, 1), format().visits_deleted ? "3" : "2");
}

TEST_P(NotifierEndToEnd, LongFromLineKeepsItsAddress) {
  const std::string from = "From: =?UTF-8?B?Sm9obiBEb2UgdGhlIFRoaXJkIG9mIEV4YW1wbGUgU3RyZWV0IDEyMzQ1Njc?= <john@example.org>";
  ASSERT_EQ(from.size(), 96u);
  std::string paragraph;
  for (int i = 0; i < 20; ++i) paragraph += "word" + std::to_string(i) + " ";
  set_up({{"JOHN", from + "\rSubject: a long one\r\r" + paragraph + "\r"}});
  ASSERT_EQ(run().exit_code, 0);
  EXPECT_EQ(log_of(dir_), "Morvalen msg #1 at T for JOHN\r\nToInternet Line=\"" + from + "\"\r\n");
  std::string body = read_text(dir_.file("JOHN/0001"));
  EXPECT_EQ(body.find("\r\nword0 "), 0u) << body;
  EXPECT_LE(body.find("\r\n", 2), 80u);  // the body is still wrapped at 78
  EXPECT_EQ(area(), std::vector<StoredMail>{});
}

TEST_P(NotifierEndToEnd, MarkerOfAnotherMessageStartsFromTheLowest) {
  set_up({{"OTHER", kJohnOk}, {"JOHN", kJohnOk}});
  // A marker naming message 2 under an identity no message has: the
  // message under that number is not the one marked.
  write_text(dir_.file("LASTREAD.MV!"), "2\r\n0000000000000000\r\n");
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.console.find(kBanner + "Msg: 1\r"), 0u) << result.console;
  EXPECT_EQ(bodies_for_john(dir_), std::vector<std::string>{"\r\nHello\r\n"});
  // A marker of one line, as written by hand, still starts at its number.
  write_text(dir_.file("LASTREAD.MV!"), "2\r\n");
  post_through_library(area_id_, {{"OTHER", kJohnOk}});
  RunResult by_hand = run();
  EXPECT_EQ(by_hand.console.find(kBanner + "Msg: 1\r"), std::string::npos) << by_hand.console;
}

// The directories of the area's base files.
std::vector<std::string> base_directories_of(const std::string& area_id) {
  std::vector<std::string> found;
  for (const std::string& dir : format_of_area(area_id)->base_directories(area_path_of(area_id))) {
    if (!dir.empty()) found.push_back(platform::resolve_path(dir));
  }
  return found;
}

// Takes the write permission on the base's files and directories away from
// an unprivileged run (root's runs keep it), and gives the working directory
// to everyone, so that such a run can work there.
void make_base_read_only(const TempDir& dir, const std::string& area_id, bool read_only) {
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::all);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
  }
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const std::string& base_dir : base_directories_of(area_id)) {
    for (const auto& entry : fs::recursive_directory_iterator(base_dir)) {
      fs::permissions(entry.path(), write, read_only ? fs::perm_options::remove : fs::perm_options::add);
    }
    fs::permissions(base_dir, fs::perms::owner_write, read_only ? fs::perm_options::remove : fs::perm_options::add);
    if (!read_only) fs::permissions(base_dir, fs::perms::all);
  }
}

// The numbered files in JOHN/, whatever else is there.
std::vector<std::string> numbered_files_for_john(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("JOHN"))) {
    std::string name = entry.path().filename().string();
    if (name[0] != '.') names.push_back(name);
  }
  return names;
}

TEST_P(NotifierEndToEnd, ReadOnlyBaseDeliversNothingTwice) {
  // A base the run may read but not change (a read-only mount, a base of
  // another user): whatever the run delivers, it must be able to mark.
  set_up({{"JOHN", kJohnOk}, {"OTHER", kJohnOk}});
  make_base_read_only(dir_, area_id_, true);
  for (int pass = 0; pass < 3; ++pass) {
    RunResult result = run_morvalen(dir_.path(), {}, /*unprivileged=*/true);
    // Formats that open their files for writing cannot open the base at
    // all; the others stop at the first mail, whose mark did not stick.
    if (result.exit_code == 4) {
      EXPECT_EQ(result.console, kBanner + "Unable to open input message base\n");
    } else {
      EXPECT_EQ(result.exit_code, 97) << result.console;
      EXPECT_NE(log_of(dir_).find("Message #1 could not be marked received (is the base read-only?); "
                                  "JOHN/0001 was taken back; the run stops here and the next one tries again\r\n"),
                std::string::npos)
          << log_of(dir_);
    }
    EXPECT_EQ(numbered_files_for_john(dir_), std::vector<std::string>{}) << "pass " << pass;
  }
  make_base_read_only(dir_, area_id_, false);
  RunResult writable = run_morvalen(dir_.path(), {}, /*unprivileged=*/true);
  EXPECT_EQ(writable.exit_code, 0) << writable.console;
  EXPECT_EQ(bodies_for_john(dir_), std::vector<std::string>{"\r\nHello\r\n"});
  EXPECT_EQ(area(), (std::vector<StoredMail>{{2, "OTHER", false}}));
  // The lock of a read-only base's area went to the temporary directory.
  platform::PathInfo base_dir;
  ASSERT_EQ(platform::path_info(base_directories_of(area_id_).back(), &base_dir), 0);
  std::filesystem::remove("/tmp/morvalen-area-" + std::to_string(base_dir.device) + "-" +
                          std::to_string(base_dir.inode) + ".lck");
}

TEST_P(NotifierEndToEnd, MarkerIdentityIsTheOneEarlierVersionsWrote) {
  // Markers written by earlier versions name their message by this digest:
  // a run that made it differently would start from the lowest message
  // again, logging old junk once more.
  set_up({{"OTHER", kJohnOk}});
  ASSERT_EQ(run().exit_code, 0);
  const std::map<std::string, std::string> written = {
      {"Msg", "63dec94fd8d26625"},    {"Jam", "696dd3cb39ec0005"},    {"Ezycom", "696dd3cb39ec0005"},
      {"Hudson", "696dd3cb39ec0005"}, {"Squish", "1eea568cd55dc915"}};
  EXPECT_EQ(marker_line(dir_, 2), written.at(format().name));
}

INSTANTIATE_TEST_SUITE_P(Formats, NotifierEndToEnd, ::testing::ValuesIn(area_formats()),
                         [](const ::testing::TestParamInfo<AreaFormat>& info) { return info.param.name; });

// One run per working directory: a second run waits for the first one.
class SecondRun : public ::testing::Test {
 protected:
  SecondRun() {
    area_id_ = write_msg_area(dir_.path(), {{"JOHN", kJohnOk}});
    write_text(dir_.file("Morvalen.CFG"), "MSGAREAID " + config_area_id(area_id_, dir_.path()) + "\r\nAREA JOHN john@example.org\r\n");
    std::filesystem::create_directory(dir_.file("JOHN"));
    setenv("MORVALEN_TEST_LOCK_WAIT_MS", "700", 1);
  }
  ~SecondRun() override { unsetenv("MORVALEN_TEST_LOCK_WAIT_MS"); }

  // Holds the lock a run takes, as a run in progress does.
  std::unique_ptr<morvalen::testing::HoldingChild> hold_the_run_lock() {
    std::string lock_file = dir_.file("MORVALEN.LCK");
    return std::make_unique<morvalen::testing::HoldingChild>([lock_file] {
      platform::Handle handle = platform::kNoHandle;
      if (platform::open_or_create_file(lock_file, &handle) != 0) return 1;
      return platform::lock_bytes(handle, 0, 1) == 0 ? 0 : 1;
    });
  }

  TempDir dir_;
  std::string area_id_;
};

TEST_F(SecondRun, GivesUpAfterTheWaitWithItsOwnExitCode) {
  auto first = hold_the_run_lock();
  ASSERT_TRUE(first->taken());
  auto begin = std::chrono::steady_clock::now();
  RunResult result = run_morvalen(dir_.path());
  auto waited = std::chrono::steady_clock::now() - begin;
  const std::string message = "Another Morvalen run is busy in this directory; gave up after 1 second";
  EXPECT_EQ(result.exit_code, 98);
  EXPECT_EQ(result.console, kBanner + message + "\n");
  EXPECT_EQ(read_text(dir_.file("MORVALEN.LOG")), message + "\r\n");
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  // Nothing was touched: the mail is still there, no file, no marker.
  EXPECT_TRUE(std::filesystem::exists(area_id_.substr(1) + "/1.MSG"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("JOHN")));
  EXPECT_FALSE(exists(dir_, "LASTREAD.MV!"));
}

TEST_F(SecondRun, GoesOnOnceTheFirstRunHasEnded) {
  setenv("MORVALEN_TEST_LOCK_WAIT_MS", "10000", 1);
  auto first = hold_the_run_lock();
  ASSERT_TRUE(first->taken());
  std::thread end_first([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->release();
  });
  RunResult result = run_morvalen(dir_.path());
  end_first.join();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_FALSE(std::filesystem::exists(area_id_.substr(1) + "/1.MSG"));
}

// One run per area, whatever its working directory.
class AreaLock : public ::testing::Test {
 protected:
  AreaLock() { setenv("MORVALEN_TEST_LOCK_WAIT_MS", "700", 1); }
  ~AreaLock() override { unsetenv("MORVALEN_TEST_LOCK_WAIT_MS"); }

  // A working directory `name` whose configuration names `area_id`.
  std::string work_dir(const std::string& name, const std::string& area_id) {
    std::string dir = dir_.file(name);
    std::filesystem::create_directories(dir + "/JOHN");
    write_text(dir + "/Morvalen.CFG", "MSGAREAID " + morvalen::testing::config_area_id(area_id, dir) +
                                          "\r\nAREA JOHN john@example.org\r\n");
    return dir;
  }

  common::AreaLockPlace place_of(const std::string& area_id) { return common::area_lock_place(area_id); }

  TempDir dir_;
};

TEST_F(AreaLock, ARunFromAnotherDirectoryWaitsForTheArea) {
  std::string area_id = write_msg_area(dir_.path(), {{"JOHN", kJohnOk}});
  std::string cron_dir = work_dir("cron", area_id);
  std::string by_hand = work_dir("by-hand", area_id);
  common::AreaLockPlace place = place_of(area_id);
  // The first run holds the area, as a run in progress in `cron_dir` does.
  morvalen::testing::HoldingChild first([place] {
    platform::Handle handle = platform::kNoHandle;
    if (platform::open_or_create_file(place.path, &handle) != 0) return 1;
    return platform::lock_bytes(handle, place.offset, 1) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(first.taken());
  RunResult result = run_morvalen(by_hand);
  // The area as the configuration names it.
  const std::string message = "Another Morvalen run is busy with area " +
                              morvalen::testing::config_area_id(area_id, by_hand) + "; gave up after 1 second";
  EXPECT_EQ(result.exit_code, 98);
  EXPECT_EQ(result.console, kBanner + message + "\n");
  EXPECT_EQ(read_text(by_hand + "/MORVALEN.LOG"), message + "\r\n");
  EXPECT_TRUE(std::filesystem::exists(area_id.substr(1) + "/1.MSG"));
  EXPECT_TRUE(std::filesystem::is_empty(by_hand + "/JOHN"));
  EXPECT_FALSE(std::filesystem::exists(by_hand + "/LASTREAD.MV!"));
  first.release();
  EXPECT_EQ(run_morvalen(by_hand).exit_code, 0);
  EXPECT_EQ(read_text(by_hand + "/JOHN/0001"), "\r\nHello\r\n");
}

TEST_F(AreaLock, TheLockBelongsToTheAreaHoweverItsPathIsSpelled) {
  std::filesystem::create_directories(dir_.file("jam"));
  std::filesystem::create_directories(dir_.file("hudson"));
  const std::string jam = "J" + dir_.file("jam/netmail");
  const std::string hudson = "H001" + dir_.file("hudson/");
  for (const std::string& id : {jam, "J" + dir_.file("jam/other"), hudson}) {
    AreaHandle base;
    ASSERT_TRUE(make_area_base(id, base));
    ASSERT_EQ(base->create_base(0, 0), 0) << id;
    dispose_area_base(base);
  }
  common::AreaLockPlace place = place_of(jam);
  EXPECT_EQ(place.path, dir_.file("jam/morvalen-areas.lck"));
  // Letter case, doubled separators and backslashes name the same files.
  for (const std::string& spelled : {"J" + dir_.file("JAM/NetMail"), "J" + dir_.file("jam//netmail"),
                                     "J" + dir_.file("jam\\netmail")}) {
    common::AreaLockPlace same = place_of(spelled);
    EXPECT_EQ(same.offset, place.offset) << spelled;
    EXPECT_EQ(platform::resolve_path(same.path), place.path) << spelled;
  }
  // Another base in the same directory locks a byte of its own; the boards
  // of one Hudson base, which share its files, take turns.
  EXPECT_NE(place_of("J" + dir_.file("jam/other")).offset, place.offset);
  EXPECT_EQ(place_of(hudson).offset, place_of("H002" + dir_.file("hudson/")).offset);
  EXPECT_EQ(place_of(hudson).path, dir_.file("hudson/morvalen-areas.lck"));
}

// --help and --version answer without touching a file.
TEST(Questions, HelpAndVersionTouchNothing) {
  TempDir dir;
  RunResult help = run_morvalen(dir.path(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.console.rfind("usage: morvalen [/Cpath] [/DEBUG]\n", 0), 0u) << help.console;
  RunResult version = run_morvalen(dir.path(), {"/DEBUG", "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(std::regex_match(version.console, std::regex("morvalen [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.console;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Work files a killed run left in a recipient directory.
using LeftWorkFiles = SecondRun;

TEST_F(LeftWorkFiles, AreGoneAfterTheNextRun) {
  // Half-written, and delivered (a second name of 0001) for a message that
  // is no longer in the area; both are traces of killed runs.
  write_text(dir_.file("JOHN/.morvalen-00000000000000aa.tmp"), "\r\nHal");
  write_text(dir_.file("JOHN/0001"), "\r\nDelivered\r\n");
  std::filesystem::create_hard_link(dir_.file("JOHN/0001"), dir_.file("JOHN/.morvalen-00000000000000bb.tmp"));
  RunResult result = run_morvalen(dir_.path());
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("JOHN"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0001", "0002"}));
  EXPECT_EQ(read_text(dir_.file("JOHN/0001")), "\r\nDelivered\r\n");
  EXPECT_EQ(read_text(dir_.file("JOHN/0002")), "\r\nHello\r\n");
}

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
