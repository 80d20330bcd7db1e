// SPDX-License-Identifier: MIT
#include "app/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/message_identity.h"
#include "app/run_settings.h"
#include "app/testing/fake_message_base.h"
#include "app/testing/notifier_fixture.h"

namespace morvalen::notifier {
namespace {

using morvalen::testing::FakeMessage;
using morvalen::testing::FakeMessageBase;
using morvalen::testing::read_text;
using morvalen::testing::write_text;

// Puts a single message into a fake base, makes it current and runs extract_message on it. The
// tests then compare what is left: the files in JOHN, the log, the console and the message itself.
class ExtractTest : public morvalen::testing::NotifierTest {
 protected:
  // The address is in mixed case because the sender check upper-cases both sides. The directory
  // has to be made here: a run without it ends with an error, as a test below shows.
  ExtractTest() {
    write_text(file("Morvalen.CFG"), "AREA JOHN John@Example.ORG\n");
    std::filesystem::create_directory(file("JOHN"));
  }

  // Makes message 7 to JOHN with `text` current, and extracts it.
  int extract(const std::string& text, bool jam_like = false) {
    return extract_message_of(FakeMessage{7, 0, "JOHN", text}, jam_like);
  }

  // Does what extract_message expects of its caller: a current message whose header is read, and
  // the recipient's name in the settings. `while_reading` is called at each start of the text,
  // which includes the reading done for the message's identity.
  int extract_message_of(const FakeMessage& message, bool jam_like = false,
                         const std::function<void()>& while_reading = {}) {
    auto base = std::make_unique<FakeMessageBase>(std::vector<FakeMessage>{message}, jam_like);
    base->on_start_text = while_reading;
    // Taken before the move, since run_settings() owns the base from then on. The next extraction
    // replaces the base, so a pointer got from message() must not be kept across two of them.
    base_ = base.get();
    run_settings().area_base = std::move(base);
    base_->seek_first(1);
    base_->read_header();
    run_settings().recipient_name = "JOHN";
    return run([this] { deleted_ = extract_message(message_identity(*run_settings().area_base)); });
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

  // The work file of message 7 to JOHN with `text`, as the extraction names it.
  std::string work_file(const std::string& text) {
    // The work file's name depends on the message's identity, so a second base with the same
    // message yields the same name and leaves the one in run_settings() alone.
    FakeMessageBase probe({{7, 0, "JOHN", text}});
    probe.seek_first(1);
    probe.read_header();
    return file(work_file_path("JOHN", message_identity(probe)));
  }

  // What the last extract_message returned. It keeps its former value when the run ends inside the
  // call.
  bool deleted_ = false;

  // The message after the extraction, or nullptr when it was deleted.
  const FakeMessage* message() const { return base_->find(7); }

  // The log without the time stamp of its first line.
  std::string log_without_time() const {
    // The pattern takes the blanks around the stamp too: " at Jan 05 12:34:56 for JOHN" becomes "
    // at T for JOHN".
    return std::regex_replace(log(), std::regex(" at [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d "), " at T ");
  }

  FakeMessageBase* base_ = nullptr;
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
  // The received mark is written to the base before the message is deleted, so one rewrite is
  // counted even though the message is gone.
  EXPECT_EQ(base_->rewrites, 1);
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_EQ(log().find("Message from wrong sender"), std::string::npos);

  // With debugging on, the message is marked but stays in the base. The file of the first
  // extraction is still there, so this one gets 0002.
  run_settings().debug_mode = true;
  EXPECT_EQ(extract(text), 0);
  ASSERT_NE(message(), nullptr);
  EXPECT_TRUE(message()->received);
  EXPECT_EQ(read_text(file("JOHN/0002")), "\r\nHello\r\n");
}

// The body is already in the work file when the sender is compared, so rejecting has to erase that
// file. The header must not be rewritten, or the message would change in the base.
TEST_F(ExtractTest, RejectedMailLeavesNoFileAndTheMessageAlone) {
  EXPECT_EQ(extract("From: spammer@example.com\r\rBuy now\r"), 0);
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(message()->received);
  EXPECT_EQ(base_->rewrites, 0);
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

// The run ends inside extract_message, ahead of accept_current_message. The message stays
// unmarked, and a later run can still extract it.
TEST_F(ExtractTest, MissingRecipientDirectoryEndsTheRunBeforeTheMessageIsTouched) {
  std::filesystem::remove(file("JOHN"));
  EXPECT_EQ(extract("From: john@example.org\r\rnew\r"), 3);
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(message()->received);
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
  // The sender is the right one, so this flag alone keeps the message from being accepted and
  // deleted.
  cut.text_incomplete = true;
  EXPECT_EQ(extract_message_of(cut), 0);
  EXPECT_FALSE(deleted_);
  ASSERT_NE(message(), nullptr);
  EXPECT_FALSE(message()->received);
  EXPECT_EQ(base_->rewrites, 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{});  // neither a numbered file nor a work file
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\n"
            "ToInternet Line=\"From: john@example.org\"\r\n"
            "Message #7 not read whole; left in the base\r\n");
}

TEST_F(ExtractTest, BodyIsPublishedOnlyWholeAndOnlyForTheRightSender) {
  // While the text is read, only the work file exists; no numbered file.
  std::vector<std::string> seen_while_reading;
  auto look = [&] { seen_while_reading = john_files(); };
  EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: spammer@example.com\r\rBuy now\r"}, false, look), 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{});
  EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, look), 0);
  // The junk mail before it used up no number. The list includes hidden names, so it also shows
  // that the work file is gone after acceptance.
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  EXPECT_EQ(read_text(file("JOHN/0001")), "\r\nHello\r\n");
  EXPECT_TRUE(deleted_);
}

TEST_F(ExtractTest, NumberTakenWhileTheTextIsReadIsPassedOver) {
  // Another program writes 0001 after the free number was shown, while the
  // text is read for the body (the text's first reading is for the
  // message's identity, before the number is chosen).
  int readings = 0;
  auto other_writer = [&] {
    if (++readings == 2) write_text(file("JOHN/0001"), "other program");
  };
  // The number 1 is chosen and shown first. Linking to 0001 then fails because the file exists,
  // publish goes on to 0002, and the differing path causes the second console line.
  EXPECT_EQ(extract_message_of({7, 0, "JOHN", "From: john@example.org\r\rHello\r"}, false, other_writer), 0);
  EXPECT_EQ(read_text(file("JOHN/0001")), "other program");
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

TEST_F(ExtractTest, MailDeliveredByAKilledRunIsMarkedNotDeliveredTwice) {
  // Killed after its file got its number, before the message was marked.
  const std::string text = "From: john@example.org\r\rHello\r";
  write_text(work_file(text), "\r\nHello\r\n");
  // The second name raises the link count to 2, which is the sign that the mail was delivered. The
  // text is then not read for its body again, so no ToInternet line is logged; only the work name
  // is erased, and 0001 keeps the contents.
  std::filesystem::create_hard_link(work_file(text), file("JOHN/0001"));
  EXPECT_EQ(extract(text), 0);
  EXPECT_EQ(john_files(), std::vector<std::string>{"0001"});
  EXPECT_EQ(message(), nullptr);  // accepted and deleted
  EXPECT_EQ(base_->rewrites, 1);
  EXPECT_EQ(log_without_time(),
            "Morvalen msg #7 at T for JOHN\r\n"
            "Message #7 was delivered by an interrupted run; marked received now\r\n");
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
