// SPDX-License-Identifier: MIT
#include "app/scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/config.h"
#include "app/extract.h"
#include "app/message_identity.h"
#include "app/run_settings.h"
#include "app/testing/fake_area.h"
#include "app/testing/notifier_fixture.h"

namespace morvalen::notifier {
namespace {

using morvalen::testing::FakeMessage;
using morvalen::testing::MemoryStore;
using morvalen::testing::read_text;
using morvalen::testing::write_text;

class ScanTest : public morvalen::testing::NotifierTest {
 protected:
  ScanTest() {
    write_text(file("Morvalen.CFG"), "AREA JOHN john@example.org\n");
    run([] { load_config(); });
  }

  MemoryStore& use_area(const std::vector<FakeMessage>& messages) {
    std::shared_ptr<MemoryStore> store = morvalen::testing::fake_store(messages);
    run_settings().area_base = morvalen::testing::fake_engine(store);
    store_ = store;
    return *store;
  }

  std::shared_ptr<MemoryStore> store_;
};

TEST_F(ScanTest, StartNumberFromTheMarker) {
  struct StartCase {
    const char* marker;  // nullptr: no marker file
    bool read_all;
    int32_t expected;
  };
  // The last two cases show that read_all wins over any number in the marker, even the one that
  // means there is nothing to do.
  const StartCase cases[] = {
      {nullptr, false, 1}, {"17\r\n", false, 17}, {" 1 7 \r\n9\r\n", false, 17},
      {"", false, 0},      {"junk\r\n", false, 0}, {"99999999\r\n", false, 99999999},
      {"99999999\r\n", true, 1}, {"17\r\n", true, 1},
  };
  for (const StartCase& c : cases) {
    std::filesystem::remove(file("LASTREAD.MV!"));
    if (c.marker != nullptr) write_text(file("lastread.mv!"), c.marker);
    run_settings().read_all = c.read_all;
    EXPECT_EQ(start_number(), c.expected) << (c.marker ? c.marker : "none");
  }
}

TEST_F(ScanTest, MarkerIsReplacedByTheNumberAndTheIdentity) {
  write_text(file("LASTREAD.MV!"), "3\r\nold stuff\r\nmore\r\n");
  store_marker({12, "0123456789abcdef"});
  EXPECT_EQ(read_text(file("LASTREAD.MV!")), "12\r\n0123456789abcdef\r\n");
  EXPECT_EQ(read_marker(), (Marker{12, "0123456789abcdef"}));
  store_marker({12, ""});
  EXPECT_EQ(read_text(file("LASTREAD.MV!")), "12\r\n");
  EXPECT_EQ(read_marker(), (Marker{12, ""}));
  // The last store_marker left no identity, so the file is written anew; otherwise the empty
  // identity expected below would prove nothing.
  write_text(file("LASTREAD.MV!"), "12\r\n0123456789abcdef\r\n");
  run_settings().read_all = true;  // READALL ignores the whole marker
  EXPECT_EQ(read_marker(), (Marker{1, ""}));
}

TEST_F(ScanTest, ProgressLinesAndTheLastStoredNumber) {
  use_area({{2, 0, "OTHER", ""}, {5, 0, "SOMEONE", ""}, {9, 0, "NOBODY", ""}});
  Marker last;
  EXPECT_EQ(run([&] { last = scan_messages(3).next; }), 0);
  EXPECT_EQ(last.number, 9);
  EXPECT_EQ(console, "Msg: 5\rMsg: 9\r");  // from the first message at or after 3
}

TEST_F(ScanTest, MarkerKeepsTheStoredNumberWhileProgressShowsTheMessageNumber) {
  // As in a Squish base after deletions: stored 40 and 41 are shown as 3 and 4.
  use_area({{40, 3, "A", ""}, {41, 4, "B", ""}});
  Marker last;
  run([&] { last = scan_messages(1).next; });
  EXPECT_EQ(last.number, 41);
  EXPECT_EQ(console, "Msg: 3\rMsg: 4\r");
}

TEST_F(ScanTest, OnlyLiveUnreceivedMailForConfiguredRecipientsIsExtracted) {
  std::filesystem::create_directory(file("JOHN"));
  const std::string text = "From: john@example.org\r\rbody\r";
  MemoryStore& area = use_area({
      {1, 0, "  john\x01 ", text},                // cleaned and upper-cased: JOHN
      {2, 0, "JOHN", text, /*received=*/true},   // already received
      {3, 0, "JOHN", text, false, /*deleted=*/true},
      {4, 0, "JANE", text},                      // not configured
      {5, 0, "John", text},
  });
  Marker last;
  run([&] { last = scan_messages(1).next; });
  // 1 and 5 were accepted and deleted: the marker names the last message
  // that stays, so that a writer giving new mail the freed numbers above it
  // cannot slip below the marker.
  EXPECT_EQ(last.number, 4);
  // Each following message was still reached.
  std::vector<int32_t> left;
  for (const auto& [key, m] : area.messages) left.push_back(static_cast<int32_t>(key));
  EXPECT_EQ(left, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nbody\r\n");
  EXPECT_EQ(read_text(file("JOHN/0002")), "\r\nbody\r\n");
  EXPECT_FALSE(std::filesystem::exists(file("JOHN/0003")));
  EXPECT_EQ(console.find("Msg: 1\r\nMorvalen message found...JOHN: JOHN/0001\n"), 0u) << console;
}

TEST_F(ScanTest, ARecordStaysForMailThatAPackMovedBelowTheScan) {
  // A run was killed after it delivered message 5 (JOHN/0001) and before
  // the mark. The next run's scan reaches it; while it waits for the base
  // lock, a pack closes up the numbers and moves it to 2, below the scan,
  // which finds no message under 5 and ends. The mail still waits: its
  // record must outlive this run, so that the run after marks it instead of
  // delivering it a second time.
  std::filesystem::create_directory(file("JOHN"));
  MemoryStore& store = use_area({{5, 0, "JOHN", "From: john@example.org\r\rHello\r"}});
  Engine& engine = *run_settings().area_base;
  std::unique_ptr<Cursor> cursor = engine.cursor();
  cursor->seek(5);
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  write_text(file("JOHN/0001"), "\r\nHello\r\n");
  write_text(file(delivery_record_path("JOHN", mail_identity(cursor->header(), engine.rules(), text.bytes))),
             "\r\nHello\r\n");
  store.on_lock = [](MemoryStore& s) { s.move(5, 2); };
  for (int32_t start : {4, kLowestNumber}) {
    SCOPED_TRACE("scan from " + std::to_string(start));
    ASSERT_EQ(run([&] {
                const std::vector<std::string> records = tidy_work_files();
                EXPECT_FALSE(scan_messages(start).stopped);
                remove_work_files(engine, records);
              }),
              0);
  }
  EXPECT_TRUE(store.messages.empty());  // marked and deleted by the second run
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file("JOHN"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"0001"});
  EXPECT_NE(log().find("Message #2 was delivered by an interrupted run; marked received now"),
            std::string::npos)
      << log();
}

TEST_F(ScanTest, ARunLearnsTheRecipientDirectoryOnceAndKeepsWhatItTakes) {
  // Three mails to JOHN. While the second is read, another program takes
  // 0002 and the collector takes 0001: the run, which learned the directory
  // when it first delivered there, passes over 0002 by the exclusive link
  // and gives 0001 again only in a later run.
  std::filesystem::create_directory(file("JOHN"));
  const std::string text = "From: john@example.org\r\rbody\r";
  MemoryStore& area = use_area({{1, 0, "JOHN", text}, {2, 0, "JOHN", text + "2\r"}, {3, 0, "JOHN", text + "3\r"}});
  int reads = 0;
  area.on_read_text = [&](MemoryStore&) {
    if (++reads != 3) return;  // the first mail's text, read back after the mark, then the second's
    write_text(file("JOHN/0002"), "another program's");
    std::filesystem::remove(file("JOHN/0001"));
  };
  EXPECT_EQ(run([&] { scan_messages(1); }), 0);
  EXPECT_TRUE(area.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(file("JOHN/0001")));
  EXPECT_EQ(read_text(file("JOHN/0002")), "another program's");
  EXPECT_EQ(read_text(file("JOHN/0003")), "\r\nbody\r\n2\r\n");
  EXPECT_EQ(read_text(file("JOHN/0004")), "\r\nbody\r\n3\r\n");
  EXPECT_NE(console.find("JOHN: JOHN/0002\nJOHN: JOHN/0003\n"), std::string::npos) << console;

  // The next run lists the directory again.
  reset_run_settings();
  run([] { load_config(); });
  use_area({{4, 0, "JOHN", text + "4\r"}});
  EXPECT_EQ(run([&] { scan_messages(1); }), 0);
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nbody\r\n4\r\n");
}

}  // namespace
}  // namespace morvalen::notifier
