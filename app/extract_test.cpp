// SPDX-License-Identifier: MIT
#include "app/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <utility>

#include "app/config.h"
#include "app/mail_text.h"
#include "app/message_identity.h"
#include "app/run_settings.h"
#include "app/scan.h"
#include "app/testing/fake_area.h"
#include "app/testing/notifier_fixture.h"

namespace morvalen::notifier {
namespace {

using morvalen::testing::FakeMessage;
using morvalen::testing::MemoryMessage;
using morvalen::testing::MemoryStore;
using morvalen::testing::read_text;
using morvalen::testing::write_text;

class ExtractTest : public morvalen::testing::NotifierTest {
 protected:
  ExtractTest() {
    write_text(file("Morvalen.CFG"), "AREA JOHN John@Example.ORG\n");
    run([] { load_config(); });
    std::filesystem::create_directory(file("JOHN"));
  }

  // Makes message 7 to JOHN with `text` current, and extracts it.
  int extract(const std::string& text, bool jam_like = false) {
    return extract_message_of(FakeMessage{7, 0, "JOHN", text}, jam_like);
  }

  // Extracts `message` from an area of its own, as the scan hands it over,
  // in a format with a base lock: a run of its own, which learns the
  // recipient directory anew. `while_reading` runs whenever a text is
  // read; `prepare` may set the area up further first.
  int extract_message_of(const FakeMessage& message, bool jam_like = false,
                         const std::function<void()>& while_reading = {},
                         const std::function<void(MemoryStore&)>& prepare = {}) {
    store_ = morvalen::testing::fake_store({message});
    if (while_reading) store_->on_read_text = [while_reading](MemoryStore&) { while_reading(); };
    if (prepare) prepare(*store_);
    run_settings().recipient_directories.clear();
    run_settings().area_base = morvalen::testing::fake_engine(store_, jam_like);
    Engine& engine = *run_settings().area_base;
    return run([&] { result_ = extract_message(engine, message.number, message.number); });
  }

  // The names in JOHN/, hidden ones included.
  std::vector<std::string> john_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file("JOHN"))) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The identity that names the work file and the record of a message to
  // JOHN with `text`.
  std::string identity_of(const std::string& text) {
    return mail_identity(morvalen::testing::fake_header({7, 0, "JOHN", text}), morvalen::testing::fake_rules(), text);
  }
  std::string work_file(const std::string& text) { return file(work_file_path("JOHN", identity_of(text))); }
  std::string record(const std::string& text) { return file(delivery_record_path("JOHN", identity_of(text))); }

  bool deleted() const { return result_.outcome == Extraction::Outcome::kDeleted; }

  // The message after the extraction, or nullptr when it was deleted.
  const MemoryMessage* message() const {
    auto found = store_->messages.find(7);
    return found == store_->messages.end() ? nullptr : &found->second;
  }
  bool received() const { return message() != nullptr && message()->header.attributes.has(Attribute::received); }

  // The log without the time stamp of its first line.
  std::string log_without_time() const {
    // The pattern takes the blanks around the stamp too: " at Jan 05 12:34:56 for JOHN" becomes "
    // at T for JOHN".
    return std::regex_replace(log(), std::regex(" at [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d "), " at T ");
  }

  Extraction result_;
  std::shared_ptr<MemoryStore> store_;
};

// The expected file begins with a line end because the empty line that closes the header block is
// itself written as the first body line. The PID line starts with the byte 0x01 and is dropped.
TEST_F(ExtractTest, BodyWithoutHeaderBlockAndControlLinesWhicheverWayTheTextEnds) {
  const std::string text =
      "FROM: Somebody <other@example.org>\r"
      "REPLY-TO: john@example.org\r"
      "\r"
      "first body line\r"
      "second body line\r"
      "\x01PID: gate 1.0\r"
      "last body line\r";
  for (bool jam_like : {false, true}) {
    // The log grows from run to run and a kept 0001 would push the second pass to 0002, so both go
    // before each pass.
    std::filesystem::remove(file("MORVALEN.LOG"));
    std::filesystem::remove(file("JOHN/0001"));
    EXPECT_EQ(extract(text, jam_like), 0);
    EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nfirst body line\r\nsecond body line\r\nlast body line\r\n")
        << jam_like;
    EXPECT_EQ(log_without_time(),
              "Morvalen msg #7 at T for JOHN\r\n"
              "ToInternet Line=\"FROM: Somebody <other@example.org>\"\r\n"
              "ToInternet Line=\"REPLY-TO: john@example.org\"\r\n");
    EXPECT_EQ(message(), nullptr);  // the REPLY-TO: address decided: accepted
    EXPECT_FALSE(std::filesystem::exists(file("JOHN/0002")));
  }
  EXPECT_EQ(console, "\nMorvalen message found...JOHN: JOHN/0001\n");
}

// In the text without an empty line the sender matches and the message is accepted, yet the body
// never starts, so there is no work file to publish. The empty text has no sender and is rejected;
// it leaves no file either.
TEST_F(ExtractTest, EveryLineOfTheBodyIsKept) {
  struct BodyCase {
    std::string text;
    std::string file;  // empty: no file
  };
  const BodyCase cases[] = {
      {"From: john@example.org\r\rone\rtwo", "\r\none\r\ntwo\r\n"},   // no final line end
      {"From: john@example.org\r\rone\r\r", "\r\none\r\n\r\n"},       // a final empty line
      {"From: john@example.org\r\n\r\none\r\n", "\r\none\r\n"},       // CR LF line ends
      {"From: john@example.org\r\rone \x1a two\rthree\r", "\r\none \x1a two\r\nthree\r\n"},  // 0x1A is text
      {"From: john@example.org\rno empty line", ""},
      {"", ""},
  };
  for (bool jam_like : {false, true}) {
    for (const BodyCase& c : cases) {
      std::filesystem::remove(file("JOHN/0001"));
      // Without an address in the text the message is junk; an empty text
      // needs an AREA line without an address to be accepted.
      extract(c.text, jam_like);
      if (c.file.empty()) {
        EXPECT_FALSE(std::filesystem::exists(file("JOHN/0001"))) << c.text;
      } else {
        EXPECT_EQ(read_text(file("JOHN/0001")), c.file) << c.text << " jam_like " << jam_like;
      }
    }
  }
}

TEST_F(ExtractTest, LongLinesAreWrappedAt78) {
  std::string paragraph;
  // word0 to word9 take 6 characters each and word10 to word19 take 7, which makes 130 in all,
  // more than one line of 78.
  for (int i = 0; i < 20; ++i) paragraph += "word" + std::to_string(i) + " ";
  extract("From: john@example.org\r\r" + paragraph + "\r");
  std::string body = read_text(file("JOHN/0001"));
  ASSERT_EQ(body.substr(0, 2), "\r\n");
  // The search starts at 2 to skip the line end of the leading empty line; the same 2 is taken off
  // below to get the length of the first piece. The next piece must begin with a whole word, not
  // with a blank or the rest of one.
  size_t first_end = body.find("\r\n", 2);
  EXPECT_LE(first_end - 2, 78u);
  EXPECT_EQ(body.substr(first_end + 2).find("word"), 0u);
}

TEST_F(ExtractTest, AcceptedMailIsMarkedReceivedAndDeletedUnlessDebugging) {
  const std::string text = "from: JOHN@example.org\r\rHello\r";
  EXPECT_EQ(extract(text), 0);
  EXPECT_EQ(message(), nullptr);
  EXPECT_EQ(store_->updates, 1);
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_EQ(log().find("Message from wrong sender"), std::string::npos);

  run_settings().debug_mode = true;
  EXPECT_EQ(extract(text), 0);
  ASSERT_NE(message(), nullptr);
  EXPECT_TRUE(received());
  EXPECT_EQ(read_text(file("JOHN/0002")), "\r\nHello\r\n");
}

TEST_F(ExtractTest, RejectedMailLeavesNoFileAndTheMessageAlone) {
  EXPECT_EQ(extract("From: spammer@example.com\r\rBuy now\r"), 0);
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(received());
  EXPECT_EQ(store_->updates, 0);
  EXPECT_FALSE(std::filesystem::exists(file("JOHN/0001")));
  EXPECT_NE(log().find("Message from wrong sender (spammer@example.com). Probably SPAM!\r\n"), std::string::npos);
}

// Once the Reply-To: address is known, a From: line is skipped before sender_address_of is called.
// That is why the log holds one ToInternet line and not three.
TEST_F(ExtractTest, ReplyToWinsOverFromInEitherOrder) {
  extract("Reply-To: john@example.org\rFrom: other@example.org\rFrom: third@example.org\r\rx\r");
  EXPECT_EQ(message(), nullptr);  // accepted
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\nToInternet Line=\"Reply-To: john@example.org\"\r\n");
}

// The empty line has already switched to the body, so the sender stays empty. It differs from the
// configured address, and the log shows empty brackets.
TEST_F(ExtractTest, SenderLinesAreLookedAtOnlyInTheHeaderBlock) {
  extract("Subject: x\r\rFrom: john@example.org\r");
  ASSERT_NE(message(), nullptr);  // the body's From: line does not count
  EXPECT_NE(log().find("Message from wrong sender (). Probably SPAM!"), std::string::npos);
  EXPECT_EQ(log().find("ToInternet"), std::string::npos);
}

// Counting starts at 1 and stops at the first gap, so 0002 is used and not 0004.
TEST_F(ExtractTest, FirstFreeFileNumber) {
  write_text(file("JOHN/0001"), "kept");
  write_text(file("JOHN/0003"), "kept");
  extract("From: john@example.org\r\rnew\r");
  EXPECT_EQ(read_text(file("JOHN/0002")), "\r\nnew\r\n");
  EXPECT_EQ(read_text(file("JOHN/0001")), "kept");
  EXPECT_EQ(console, "\nMorvalen message found...JOHN: JOHN/0002\n");
}

TEST_F(ExtractTest, MissingRecipientDirectoryEndsTheRunBeforeTheMessageIsTouched) {
  std::filesystem::remove(file("JOHN"));
  EXPECT_EQ(extract("From: john@example.org\r\rnew\r"), 3);
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(received());
}

// The settings say JOHN while the directory is john. Listing the numbers, writing the work file
// and linking it must all end up in that same directory.
TEST_F(ExtractTest, RecipientDirectoryIsFoundInAnyLetterCase) {
  std::filesystem::remove(file("JOHN"));
  std::filesystem::create_directory(file("john"));
  EXPECT_EQ(extract("From: john@example.org\r\rnew\r"), 0);
  EXPECT_EQ(read_text(file("john/0001")), "\r\nnew\r\n");
}

TEST_F(ExtractTest, TextNotReadWholeIsNeitherAcceptedNorDeleted) {
  FakeMessage cut{7, 0, "JOHN", "From: john@example.org\r\rthe first part\r"};
  cut.text_incomplete = true;
  EXPECT_EQ(extract_message_of(cut), 0);
  EXPECT_FALSE(deleted());
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(received());
  EXPECT_EQ(store_->updates, 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{});  // neither a numbered file nor a work file
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\n"
            "ToInternet Line=\"From: john@example.org\"\r\n"
            "Message #7 not read whole; left in the base\r\n");
}

TEST_F(ExtractTest, BodyIsPublishedOnlyWholeAndOnlyForTheRightSender) {
  // While the text is read, nothing is in the directory yet (the text is
  // read again after the mark, to see that it is still this mail).
  std::vector<std::string> seen_while_reading = {"not looked"};
  bool looked = false;
  auto look = [&] {
    if (!std::exchange(looked, true)) seen_while_reading = john_files();
  };
  EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: spammer@example.com\r\rBuy now\r"}, false, look), 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{});
  looked = false;
  EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, look), 0);
  EXPECT_EQ(seen_while_reading, std::vector<std::string>{});
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_TRUE(deleted());
}

TEST_F(ExtractTest, NumberTakenUnderTheListingIsPassedOver) {
  // A name the listing of plain files does not show (another program's
  // directory) is still never shared: the link passes over it.
  std::filesystem::create_directory(file("JOHN/0001"));
  EXPECT_EQ(extract("From: john@example.org\r\rHello\r"), 0);
  EXPECT_EQ(read_text(file("JOHN/0002")), "\r\nHello\r\n");
  EXPECT_EQ(console, "\nMorvalen message found...JOHN: JOHN/0001\nJOHN: JOHN/0002\n");
}

TEST_F(ExtractTest, HalfWrittenWorkFileOfAKilledRunIsWrittenAgain) {
  const std::string text = "From: john@example.org\r\rHello\r";
  // This file has one name only, so it counts as unfinished and is erased first. Lines are
  // appended to the work file; without the erasing, the old "Hel" would stay in front of the new
  // body.
  write_text(work_file(text), "\r\nHel");
  EXPECT_EQ(extract(text), 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
}

TEST_F(ExtractTest, MailOnRecordAsDeliveredIsMarkedNotDeliveredTwice) {
  // A run was stopped after the file got its number and its record, before
  // the mark stuck; the collector has taken the file since.
  const std::string text = "From: john@example.org\r\rHello\r";
  write_text(record(text), "\r\nHello\r\n");
  EXPECT_EQ(extract(text), 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{});
  EXPECT_TRUE(deleted());
  EXPECT_EQ(message(), nullptr);
  EXPECT_EQ(store_->updates, 1);
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\n"
            "Message #7 was delivered by an interrupted run; marked received now\r\n");
}

TEST_F(ExtractTest, RecordOutlivesARenumbering) {
  // Killed before the mark; a pack then gave the message another number.
  const std::string text = "From: john@example.org\r\rHello\r";
  write_text(record(text), "\r\nHello\r\n");
  EXPECT_EQ(extract_message_of({3, 0, "JOHN", text}), 0);
  EXPECT_TRUE(deleted());
  EXPECT_EQ(john_files(), std::vector<std::string>{});
}

TEST_F(ExtractTest, RecordStaysWhileTheMarkStillDoesNotStick) {
  const std::string text = "From: john@example.org\r\rHello\r";
  write_text(record(text), "\r\nHello\r\n");
  extract_message_of({7, 0, "JOHN", text}, false, {}, [](MemoryStore& store) { store.read_only = true; });
  EXPECT_EQ(result_.outcome, Extraction::Outcome::kStopped);
  EXPECT_EQ(john_files(), std::vector<std::string>{".morvalen-" + identity_of(text) + ".sent"});
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(received());
}

TEST_F(ExtractTest, TheBaseIsHeldFromTheSecondLookToTheDelete) {
  extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"});
  EXPECT_TRUE(deleted());
  EXPECT_EQ(store_->reads_outside_lock, 0);
  EXPECT_EQ(store_->changes_outside_lock, 0);
  EXPECT_EQ(store_->lock_depth, 0);  // and released afterwards
}

TEST_F(ExtractTest, MailTakenOrGoneBeforeTheLockIsLeftAlone) {
  // Between the scan's look and the lock, another program marked it, or
  // deleted it, or a pack put another mail under its number.
  const std::function<void(MemoryStore&)> meanwhile[] = {
      [](MemoryStore& store) { store.on_lock = [](MemoryStore& s) { s.messages[7].header.attributes.set(Attribute::received); }; },
      [](MemoryStore& store) { store.on_lock = [](MemoryStore& s) { s.messages[7].header.deleted = true; }; },
      [](MemoryStore& store) { store.on_lock = [](MemoryStore& s) { s.messages[7].header.to = "SOMEBODY ELSE"; }; },
      [](MemoryStore& store) { store.on_lock = [](MemoryStore& s) { s.messages.erase(7); }; },
  };
  for (const auto& change : meanwhile) {
    std::filesystem::remove(file("MORVALEN.LOG"));
    EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, {}, change), 0);
    EXPECT_EQ(result_.outcome, Extraction::Outcome::kNotNewMail);
    EXPECT_EQ(john_files(), std::vector<std::string>{});
    EXPECT_EQ(store_->updates, 0);
    EXPECT_EQ(console, "");
    EXPECT_FALSE(std::filesystem::exists(file("MORVALEN.LOG")));
  }
}

TEST_F(ExtractTest, BaseLockNotHadStopsTheRunAtTheMessage) {
  extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, {},
                     [](MemoryStore& store) { store.lock_refused = true; });
  EXPECT_EQ(result_.outcome, Extraction::Outcome::kStopped);
  EXPECT_EQ(john_files(), std::vector<std::string>{});
  EXPECT_EQ(store_->updates, 0);
  EXPECT_EQ(log(), "Message #7 left in the base: another program kept the base locked; the run stops here\r\n");
}

TEST_F(ExtractTest, MarkThatDoesNotStickTakesTheFileBackAndStops) {
  write_text(file("JOHN/0001"), "older");
  extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, {},
                     [](MemoryStore& store) { store.read_only = true; });
  EXPECT_EQ(result_.outcome, Extraction::Outcome::kStopped);
  // Neither the file nor its record: the next run delivers it, once.
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  EXPECT_EQ(read_text(file("JOHN/0001")), "older");
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(received());
  EXPECT_NE(log().find("Message #7 could not be marked received (is the base read-only?); JOHN/0002 was taken "
                       "back; the run stops here and the next one tries again\r\n"),
            std::string::npos)
      << log();
  EXPECT_NE(console.find("\nMessage #7 could not be marked received"), std::string::npos) << console;
}

TEST_F(ExtractTest, DeleteThatDoesNotStickLeavesTheMailDeliveredAndReceived) {
  extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, {},
                     [](MemoryStore& store) {
                       // The mark sticks; the delete after it finds the message gone.
                       store.after_next_update = [](MemoryStore& s) { s.lose_next_change = true; };
                     });
  EXPECT_EQ(result_.outcome, Extraction::Outcome::kKept);
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  ASSERT_NE(message(), nullptr);
  EXPECT_TRUE(received());
  EXPECT_NE(log().find("Message #7 was marked received but could not be deleted; it stays in the base, received\r\n"),
            std::string::npos);
}

TEST_F(ExtractTest, WorkFilesOfKilledRunsAreTidiedBeforeTheScan) {
  // Half-written: removed. Numbered but not yet on record: becomes the
  // record. A record: stays, for its message to claim.
  write_text(file("JOHN/.morvalen-00000000000000aa.tmp"), "\r\nHal");
  write_text(file("JOHN/0001"), "\r\nDelivered\r\n");
  std::filesystem::create_hard_link(file("JOHN/0001"), file("JOHN/.morvalen-00000000000000bb.tmp"));
  write_text(file("JOHN/.morvalen-00000000000000cc.sent"), "\r\nEarlier\r\n");
  std::vector<std::string> records;
  ASSERT_EQ(run([&] { records = tidy_work_files(); }), 0);
  EXPECT_EQ(john_files(), (std::vector<std::string>{".morvalen-00000000000000bb.sent",
                                                    ".morvalen-00000000000000cc.sent", "0001"}));
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"JOHN/.morvalen-00000000000000bb.sent",
                                               "JOHN/.morvalen-00000000000000cc.sent"}));
  // No message waits for them: they go.
  std::unique_ptr<Engine> empty = morvalen::testing::fake_engine(std::make_shared<MemoryStore>());
  remove_work_files(*empty, records);
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
}

TEST_F(ExtractTest, FoldedAndLongHeaderLinesKeepTheirAddress) {
  const std::string long_name(600, 'x');
  struct HeaderCase {
    std::string header;
    std::string logged;  // the line the sender was taken from
  };
  const HeaderCase cases[] = {
      {"From: John Doe\r\t<john@example.org>\r", "From: John Doe <john@example.org>"},
      {"From:\r  John Doe\r   <john@example.org>\r", "From: John Doe <john@example.org>"},
      {"Subject: x\rFrom: =?UTF-8?B?" + long_name + "?= <john@example.org>\r",
       "From: =?UTF-8?B?" + long_name + "?= <john@example.org>"},
      {"From: =?UTF-8?B?" + long_name + "?=\r <john@example.org>\r",
       "From: =?UTF-8?B?" + long_name + "?= <john@example.org>"},
  };
  for (const HeaderCase& c : cases) {
    std::filesystem::remove(file("MORVALEN.LOG"));
    std::filesystem::remove(file("JOHN/0001"));
    EXPECT_EQ(extract(c.header + "\rHello\r"), 0);
    EXPECT_TRUE(deleted()) << c.header;
    EXPECT_EQ(log_without_time(), "Morvalen msg #7 at T for JOHN\r\nToInternet Line=\"" + c.logged + "\"\r\n");
    EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
  }
  // A continuation line belongs to the header line above it, not to the
  // sender rule: a "Reply-To:" that is really a continuation of the
  // subject is not a Reply-To: line.
  EXPECT_EQ(extract("From: john@example.org\rSubject: one\r Reply-To: spam@example.com\r\rHello\r"), 0);
  EXPECT_TRUE(deleted());
}

TEST_F(ExtractTest, LongHeaderLineIsTakenWholeTheBodyStillWrapped) {
  // An encoded display name makes the From: line 96 characters long; cut
  // at 78 its address would fall into the next piece.
  const std::string from = "From: =?UTF-8?B?Sm9obiBEb2UgdGhlIFRoaXJkIG9mIEV4YW1wbGUgU3RyZWV0IDEyMzQ1Njc?= <john@example.org>";
  // Guards the premise: at 78 characters or fewer the line would not be wrapped, and the test
  // would prove nothing.
  ASSERT_EQ(from.size(), 96u);
  std::string paragraph;
  for (int i = 0; i < 20; ++i) paragraph += "word" + std::to_string(i) + " ";
  EXPECT_EQ(extract(from + "\r\r" + paragraph + "\r"), 0);
  EXPECT_EQ(message(), nullptr);  // accepted
  // The log shows the line that sender_address_of was given, so finding all of it there proves
  // that the pieces were joined before the address was looked for.
  EXPECT_NE(log().find("ToInternet Line=\"" + from + "\"\r\n"), std::string::npos) << log();
  std::string body = read_text(file("JOHN/0001"));
  size_t first_end = body.find("\r\n", 2);
  EXPECT_LE(first_end - 2, 78u);
}

TEST_F(ExtractTest, EscapeSequencesFromTheMailAreShownAsEscapes) {
  // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
  // the 2 would become part of it. Only the logged text is escaped; the address is still found as
  // the last word.
  EXPECT_EQ(extract("From: \x1b]0;owned\x07 \x9b" "2J <spam@example.com>\r\rx\r"), 0);
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\n"
            "ToInternet Line=\"From: \\x1b]0;owned\\x07 \\x9b2J <spam@example.com>\"\r\n"
            "Message from wrong sender (spam@example.com). Probably SPAM!\r\n");
}

// *.MSG has no base lock: a renumbering pack may move the message between
// its mark and the read-back. Whatever the mark did there, the mail is
// delivered exactly once, by this run or the next.
TEST_F(ExtractTest, MessageMovedWhileMarkedIsSettledByTheNextRunNeverLostNeverDoubled) {
  const std::string hello = "From: john@example.org\r\rHello\r";
  const std::string second = "From: john@example.org\r\rSecond\r";
  auto put = [](MemoryStore& store, MessageKey key, const std::string& text) {
    MemoryMessage& m = store.messages[key];
    m.header.key = m.header.shown = key;
    m.header.to = "JOHN";
    m.text = text;
  };
  struct MovedCase {
    const char* what;
    std::function<void(MemoryStore&)> meanwhile;
    std::vector<std::string> delivered;  // the numbered files' bodies at the end
  };
  const MovedCase cases[] = {
      {"moved with its mark", [](MemoryStore& s) { s.move(7, 3); }, {"\r\nHello\r\n"}},
      {"moved, the mark lost",
       [](MemoryStore& s) {
         s.move(7, 3);
         s.messages[3].header.attributes.clear(Attribute::received);
       },
       {"\r\nHello\r\n"}},
      {"moved, another mail in its place",
       [&](MemoryStore& s) {
         s.move(7, 3);
         put(s, 7, second);
       },
       {"\r\nHello\r\n", "\r\nSecond\r\n"}},
  };
  for (const MovedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file("JOHN"));
    std::filesystem::create_directory(file("JOHN"));
    auto store = std::make_shared<MemoryStore>();
    put(*store, 7, hello);
    store->after_next_update = c.meanwhile;
    run_settings().recipient_directories.clear();
    run_settings().area_base = morvalen::testing::fake_engine(store);
    Engine& engine = *run_settings().area_base;
    EXPECT_EQ(run([&] { result_ = extract_message(engine, 7, 7); }), 0);
    EXPECT_EQ(result_.outcome, Extraction::Outcome::kStopped);
    // Not taken back: the mark may have stuck where the message went.
    const std::vector<std::string> kept = john_files();
    EXPECT_EQ(kept.size(), 2u);
    if (kept.size() == 2) {
      EXPECT_TRUE(kept[0].starts_with(".morvalen-") && kept[0].ends_with(".sent")) << kept[0];
      EXPECT_EQ(kept[1], "0001");
    }
    EXPECT_NE(log().find("Message #7 was moved by another program while it was marked received; JOHN/0001 is "
                         "kept; the run stops here and the next one settles it\r\n"),
              std::string::npos)
        << log();

    // The next run, as scan_new_mail makes it.
    run_settings().recipient_directories.clear();
    ASSERT_EQ(run([&] {
                const std::vector<std::string> records = tidy_work_files();
                EXPECT_FALSE(scan_messages(1).stopped);
                remove_work_files(engine, records);
              }),
              0);
    std::vector<std::string> delivered;
    for (const std::string& name : john_files()) delivered.push_back(read_text(file("JOHN/" + name)));
    EXPECT_EQ(delivered, c.delivered);
    for (const auto& [key, message] : store->messages) {
      EXPECT_TRUE(message.header.attributes.has(Attribute::received)) << key;  // none waits
    }
  }
}

TEST(SenderAddress, BracketsAroundTheAddressGo) {
  struct AddressCase {
    std::string line;
    std::string expected;
  };
  const AddressCase cases[] = {
      {"From: john@example.org", "john@example.org"},
      {"From: John Doe <john@example.org>", "john@example.org"},
      {"From: [john@example.org]", "john@example.org"},
      {"From: (john@example.org)", "john@example.org"},
      {"From: john@example.org (John Doe)", "john@example.org"},
      {"From: <john@example.org>,", "john@example.org>"},  // the first bracket and the comma go
      {"From: a@b.org c@d.org", "c@d.org"},                // the last address wins
      {"From: nobody here", ""},
      {"From:john@example.org x", ""},                    // word 1 is never looked at
      {"From: 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 late@example.org", ""},
      {"From: 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 w20@example.org", "w20@example.org"},
  };
  // sender_address_of logs its line, so the test moves to a directory of its own. `chdir` is
  // declared after `dir` and is therefore destroyed before it.
  morvalen::testing::TempDir dir;
  morvalen::testing::ScopedChdir chdir(dir.path());
  for (const AddressCase& c : cases) EXPECT_EQ(sender_address_of(c.line), c.expected) << c.line;
  EXPECT_EQ(read_text(dir.file("MORVALEN.LOG")).find("ToInternet Line=\"From: john@example.org\"\r\n"), 0u);
}

}  // namespace
}  // namespace morvalen::notifier
