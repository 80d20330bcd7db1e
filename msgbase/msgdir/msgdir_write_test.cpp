// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgbase/core/date_time.h"
#include "msgbase/core/message_text.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_lock.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

class MsgDirWriteTest : public ::testing::Test {
 protected:
  MsgDirWriteTest() { base_.set_base_path(dir_.path()); }

  std::vector<uint8_t> stored(int number) {
    return read_bytes(dir_.file(std::to_string(number) + ".msg"));
  }
  // The text of a stored message: everything after the 190-byte header.
  std::string stored_text(int number) {
    std::vector<uint8_t> bytes = stored(number);
    return bytes.size() < 190 ? std::string() : std::string(bytes.begin() + 190, bytes.end());
  }
  static uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }
  // A DOS stamp as DOS readers take it: date word, then time word.
  static uint32_t stamp_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return (uint32_t{u16_at(bytes, offset)} << 16) | u16_at(bytes, offset + 2);
  }

  TempDir dir_;
  MsgDirBase base_;
};

TEST_F(MsgDirWriteTest, NumbersFollowTheHighestFile) {
  base_.start_new_message();
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(base_.get_stored_number(), 2);  // an empty directory's highest number is 1
  EXPECT_TRUE(std::filesystem::exists(dir_.file("2.msg")));  // spelled in lower case

  write_bytes(dir_.file("7.MSG"), {});
  write_bytes(dir_.file("70000.MSG"), {});  // a stray file does not count
  base_.start_new_message();
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(base_.get_stored_number(), 8);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("8.msg")));
}

TEST_F(MsgDirWriteTest, StoresTheHeaderByteByByte) {
  base_.start_new_message();
  base_.set_from("Anna Sender");
  base_.set_to("Bert Recipient");
  base_.set_subject("Subject line");
  base_.set_date("06-15-96");
  base_.set_time("08:00");
  base_.set_cost(0x0102);
  base_.set_reply_to(0x12345);  // low 16 bits
  base_.set_next_reply(9);
  base_.set_private(true);
  base_.set_local(true);
  base_.set_dest_address({0, 251, 3, 0});
  base_.set_orig_address({0, 250, 5, 0});
  base_.put_line("Hello");
  const PackedDateTime before = now_packed();
  ASSERT_EQ(base_.write_message(), 0);
  const PackedDateTime after = now_packed();

  std::vector<uint8_t> bytes = stored(2);
  ASSERT_EQ(bytes.size(), 190u + 6u + 1u);
  auto field = [&](size_t offset, size_t size) {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + size);
  };
  EXPECT_EQ(field(0, 12), std::string("Anna Sender\0", 12));
  EXPECT_EQ(field(36, 15), std::string("Bert Recipient\0", 15));
  EXPECT_EQ(field(72, 13), std::string("Subject line\0", 13));
  EXPECT_EQ(field(144, 20), std::string("15 Jun 96  08:00:00\0", 20));
  EXPECT_EQ(u16_at(bytes, 164), 0);  // times read
  EXPECT_EQ(u16_at(bytes, 166), 3);  // destination node
  EXPECT_EQ(u16_at(bytes, 168), 5);  // origin node
  EXPECT_EQ(u16_at(bytes, 170), 0x0102);
  EXPECT_EQ(u16_at(bytes, 172), 250);  // origin net
  EXPECT_EQ(u16_at(bytes, 174), 251);  // destination net
  // Date written, 06-15-96 08:00: the date word 0x20CF, then the time word
  // 0x4000, each low byte first.
  EXPECT_EQ(field(176, 4), std::string("\xCF\x20\x00\x40", 4));
  EXPECT_GE(stamp_at(bytes, 180), before);  // date arrived
  EXPECT_LE(stamp_at(bytes, 180), after);
  EXPECT_EQ(u16_at(bytes, 184), 0x2345);
  EXPECT_EQ(u16_at(bytes, 186), 0x0101);  // private, local
  EXPECT_EQ(u16_at(bytes, 188), 9);
  EXPECT_EQ(stored_text(2), std::string("Hello\r\0", 7));
}

TEST_F(MsgDirWriteTest, TextFieldsAreCutToTheirMaximum) {
  base_.start_new_message();
  base_.set_from(std::string(40, 'F'));
  base_.set_subject(std::string(100, 'S'));
  base_.set_time("08:00:31");  // seconds are kept
  ASSERT_EQ(base_.write_message(), 0);
  std::vector<uint8_t> bytes = stored(2);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 36), std::string(35, 'F') + '\0');
  EXPECT_EQ(std::string(bytes.begin() + 72, bytes.begin() + 144), std::string(71, 'S') + '\0');
  EXPECT_EQ(std::string(bytes.begin() + 155, bytes.begin() + 164), std::string("08:00:31\0", 9));
}

TEST_F(MsgDirWriteTest, WithoutDateAndTimeTheDateFieldIsEmpty) {
  base_.start_new_message();
  ASSERT_EQ(base_.write_message(), 0);
  std::vector<uint8_t> bytes = stored(2);
  EXPECT_EQ(std::string(bytes.begin() + 144, bytes.begin() + 164), std::string(20, '\0'));
}

// The format sets no length: the image grows with the text, by put_char
// and put_string alike, and the file holds all of it and its NUL.
TEST_F(MsgDirWriteTest, ALongTextIsStoredWhole) {
  std::string text;
  for (int i = 0; text.size() < 110000; ++i) text += "line " + std::to_string(i) + "\r";
  base_.start_new_message();
  base_.put_string(text.substr(0, 50000));
  for (char c : text.substr(50000)) base_.put_char(static_cast<uint8_t>(c));
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_TRUE(stored_text(2) == text + '\0') << stored_text(2).size() << " bytes";

  // The next message built is its own bytes only, not the long one's tail.
  base_.start_new_message();
  base_.put_string("Short\r");
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(stored_text(3), std::string("Short\r\0", 7));
}

// Zones and points do not fit the header: they are control lines at the
// start of the text, INTL first (zone:net/node of both), then FMPT and
// TOPT, as tossers write them; nets and nodes are in the header.
TEST_F(MsgDirWriteTest, AddressesTheHeaderCannotHoldAreControlLines) {
  base_.start_new_message();
  base_.set_dest_address({2, 250, 3, 4});
  base_.set_orig_address({2, 250, 5, 0});
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(stored_text(2), std::string("\x01INTL 2:250/3 2:250/5\r\x01TOPT 4\r\0", 31));

  base_.start_new_message();
  base_.put_string("Text without a line end");
  base_.set_orig_address({0, 250, 5, 6});
  base_.set_dest_address({1, 251, 7, 0});  // the origin without a zone is in zone 1
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(stored_text(3), std::string("\x01INTL 1:251/7 1:250/5\r\x01" "FMPT 6\r"
                                        "Text without a line end") + '\0');
  const std::vector<uint8_t> bytes = stored(3);
  EXPECT_EQ(u16_at(bytes, 166), 7);    // destination node
  EXPECT_EQ(u16_at(bytes, 168), 5);    // origin node
  EXPECT_EQ(u16_at(bytes, 172), 250);  // origin net
  EXPECT_EQ(u16_at(bytes, 174), 251);  // destination net
}

// Without an INTL line a reader puts both addresses into its default zone
// (1 here; 2:250/1 came back as 1:250/1). So netmail whose addresses have
// a zone gets an INTL line naming both, an address without a zone taking
// the other's; the stored bytes are what every *.MSG reader takes the zones
// from. INTL is a netmail line: echomail never gets one (tossers export it
// in echomail packets), and no message gets one with an address that names
// no node ("INTL 2:0/0 2:250/1"). Mail of an area of no stated kind is
// netmail when both its addresses name nodes.
TEST_F(MsgDirWriteTest, NetmailZonesAreKeptByAnIntlLine) {
  const NetAddress none{0, 0, 0, 0};
  struct Case {
    const char* what;
    uint8_t kind;  // set_mail_type: 0 local, 1 echo, 2 net
    NetAddress orig_set, dest_set;
    std::string text;
    NetAddress orig, dest;  // as read back
  } cases[] = {
      {"origin zone only", 2, {2, 250, 1, 0}, {0, 251, 3, 0}, "\x01INTL 2:251/3 2:250/1\rBody\r",
       {2, 250, 1, 0}, {2, 251, 3, 0}},
      {"destination zone only", 2, {0, 250, 5, 0}, {3, 251, 7, 2},
       "\x01INTL 3:251/7 3:250/5\r\x01TOPT 2\rBody\r", {3, 250, 5, 0}, {3, 251, 7, 2}},
      {"two zones", 2, {2, 250, 5, 0}, {3, 251, 7, 0}, "\x01INTL 3:251/7 2:250/5\rBody\r",
       {2, 250, 5, 0}, {3, 251, 7, 0}},
      {"a net's host", 2, {2, 250, 5, 0}, {2, 250, 0, 0}, "\x01INTL 2:250/0 2:250/5\rBody\r",
       {2, 250, 5, 0}, {2, 250, 0, 0}},
      {"no zone at all", 2, {0, 250, 5, 0}, {0, 251, 7, 0}, "Body\r", {1, 250, 5, 0}, {1, 251, 7, 0}},
      {"no destination", 2, {2, 250, 1, 0}, none, "Body\r", {1, 250, 1, 0}, {1, 0, 0, 0}},
      {"a destination without net and node", 2, {2, 250, 1, 0}, {2, 0, 0, 0}, "Body\r",
       {1, 250, 1, 0}, {1, 0, 0, 0}},
      {"no origin", 2, none, {0, 251, 3, 0}, "Body\r", {1, 0, 0, 0}, {1, 251, 3, 0}},
      {"echomail", 1, {2, 250, 1, 0}, {2, 251, 3, 0}, "Body\r", {1, 250, 1, 0}, {1, 251, 3, 0}},
      {"echomail without a destination", 1, {2, 250, 1, 0}, none, "Body\r", {1, 250, 1, 0},
       {1, 0, 0, 0}},
      {"echomail from a point", 1, {2, 250, 1, 4}, none, "\x01" "FMPT 4\rBody\r", {1, 250, 1, 4},
       {1, 0, 0, 0}},
      {"no kind, two nodes", 0, {2, 250, 5, 0}, {3, 251, 7, 0}, "\x01INTL 3:251/7 2:250/5\rBody\r",
       {2, 250, 5, 0}, {3, 251, 7, 0}},
      {"no kind, no destination", 0, {2, 250, 1, 0}, none, "Body\r", {1, 250, 1, 0}, {1, 0, 0, 0}},
  };
  int number = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base_.start_new_message();
    base_.set_mail_type(c.kind);
    base_.set_orig_address(c.orig_set);
    base_.set_dest_address(c.dest_set);
    base_.put_line("Body");
    ASSERT_EQ(base_.write_message(), 0);
    EXPECT_EQ(stored_text(number), c.text + '\0');
    base_.read_header();
    NetAddress orig = none, dest = none;
    base_.get_orig_address(orig);
    base_.get_dest_address(dest);
    EXPECT_EQ(orig, c.orig);
    EXPECT_EQ(dest, c.dest);
    ++number;
  }
}

TEST_F(MsgDirWriteTest, AWrittenMessageReadsBack) {
  base_.start_new_message();
  base_.set_to("Bert Recipient");
  base_.set_date("12-31-99");
  base_.set_time("23:59");
  base_.set_orig_address({2, 250, 5, 1});
  base_.set_dest_address({3, 251, 7, 2});
  base_.put_line("First");
  base_.put_line("Second");
  ASSERT_EQ(base_.write_message(), 0);

  base_.read_header();
  EXPECT_EQ(base_.get_to(), "Bert Recipient");
  EXPECT_EQ(base_.get_date(), "12-31-99");
  EXPECT_EQ(base_.get_time(), "23:59");
  NetAddress orig, dest;
  base_.get_orig_address(orig);
  base_.get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{2, 250, 5, 1}));
  EXPECT_EQ(dest, (NetAddress{3, 251, 7, 2}));
  std::vector<std::string> lines;
  while (!base_.end_of_text()) lines.push_back(base_.get_line(78));
  EXPECT_EQ(lines, (std::vector<std::string>{"\x01INTL 3:251/7 2:250/5", "\x01" "FMPT 1",
                                             "\x01TOPT 2", "First", "Second", ""}));
}

// A rewrite changes header fields in place and never the text: a net and a
// node are header fields, a zone or point is a control line of the text,
// which a change of the header cannot make; that change is refused,
// naming the field, and nothing is written.
TEST_F(MsgDirWriteTest, ARewriteChangesTheHeaderOnly) {
  base_.start_new_message();
  base_.put_line("Original text");
  ASSERT_EQ(base_.write_message(), 0);
  const std::vector<uint8_t> original = stored(2);
  base_.read_header();
  base_.put_string("XXXX");
  base_.set_dest_address({1, 250, 3, 0});
  base_.rewrite_header();
  ASSERT_EQ(base_.last_error(), 0) << base_.last_status().to_string();
  std::vector<uint8_t> bytes = stored(2);
  EXPECT_EQ(u16_at(bytes, 174), 250);  // the header takes the new net and node
  EXPECT_EQ(u16_at(bytes, 166), 3);
  bytes[174] = original[174];
  bytes[175] = original[175];
  bytes[166] = original[166];
  bytes[167] = original[167];
  EXPECT_EQ(bytes, original);  // the text is untouched

  const std::vector<uint8_t> before = stored(2);
  for (const NetAddress& elsewhere : {NetAddress{2, 250, 3, 0}, NetAddress{1, 250, 3, 4}}) {
    base_.read_header();
    base_.set_dest_address(elsewhere);
    base_.rewrite_header();
    EXPECT_EQ(base_.last_status().code(), StatusCode::kInvalid);
    EXPECT_EQ(base_.last_status().path(), "dest");
    EXPECT_EQ(stored(2), before);
  }
}

// A message read through the engine and appended again is stored byte for
// byte as it was, but for its time stamp of arrival: its seconds too.
TEST_F(MsgDirWriteTest, AMessageReadIsStoredAgainWhole) {
  HandMadeMessage m;
  m.from = "Anna";
  m.to = "Bert";
  m.subject = "Copy me";
  m.date_time = "24 Dec 26  21:03:31";
  m.orig_net = 250;
  m.orig_node = 5;
  m.dest_net = 251;
  m.dest_node = 7;
  m.attribute = 0x0101;
  m.text = "\x01INTL 3:251/7 2:250/5\r\x01" "FMPT 1\r\x01MSGID: 2:250/5.1 1a2b\rLine one\rLine two\r"
           "SEEN-BY: 250/5\r\x01PATH: 250/5\r";
  std::vector<uint8_t> original = message_bytes(m);
  msgdir::testing::put_u16(original, 176, 0x5D98);  // 12-24-26
  msgdir::testing::put_u16(original, 178, 0xA86F);  // 21:03:30, the DOS stamp's two-second step
  write_bytes(dir_.file("2.msg"), original);

  MsgDirEngine engine;
  engine.set_path(dir_.path());
  ASSERT_TRUE(engine.open(OpenMode::kReadWrite).ok());
  std::unique_ptr<Cursor> cursor = engine.cursor();
  cursor->seek(2);
  ASSERT_TRUE(cursor->valid());
  MessageValue message;
  message.header = cursor->header();
  StoredText text;
  ASSERT_TRUE(cursor->read_text(&text).ok());
  TextParts parts;
  split_text(text.bytes, text.apart, &parts);
  message.control_lines = parts.control_lines;
  message.body = std::string(parts.body);
  message.trailer = parts.trailer;
  MessageKey key = 0;
  ASSERT_TRUE(engine.append(message, &key).ok());
  ASSERT_EQ(key, 3);
  std::vector<uint8_t> copy = stored(3);
  ASSERT_EQ(copy.size(), original.size());
  for (size_t i = 180; i < 184; ++i) copy[i] = original[i];  // the arrival stamp
  for (size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i], original[i]) << "byte " << i;
}

TEST_F(MsgDirWriteTest, NoNumberAbove65535IsMade) {
  write_bytes(dir_.file("65535.MSG"), {});
  base_.start_new_message();
  EXPECT_EQ(base_.write_message(), kMsgDirNumbersExhausted);
  EXPECT_EQ(base_.count_messages(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("65536.msg")));
}

// Another program takes the number chosen before our file is created. The
// name is held here by something the directory search does not count, so
// that searching again gives the same number: the next free one is taken.
TEST_F(MsgDirWriteTest, ANumberTakenMeanwhileGivesTheNextFreeOne) {
  write_bytes(dir_.file("3.msg"), std::vector<uint8_t>(191, 0));
  std::filesystem::create_directory(dir_.file("4.msg"));
  std::filesystem::create_directory(dir_.file("5.msg"));
  base_.start_new_message();
  base_.put_line("kept");
  ASSERT_EQ(base_.write_message(), 0);
  EXPECT_EQ(base_.get_stored_number(), 6);
  EXPECT_EQ(stored_text(6), std::string("kept\r") + '\0');
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("4.msg")));
}

// Two programs store into one directory at the same moment: each message
// gets a file of its own, and no write gives up.
TEST_F(MsgDirWriteTest, TwoProcessesStoringAtOnceKeepEveryMessage) {
  constexpr int kEach = 150;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      MsgDirBase base;
      base.set_base_path(dir_.path());
      for (int i = 0; i < kEach; ++i) {
        base.start_new_message();
        base.set_subject("p" + std::to_string(process) + " m" + std::to_string(i));
        if (uint16_t error = base.write_message(); error != 0) {
          std::fprintf(stderr, "process %d message %d: error %u\n", process, i, error);
          _exit(10 + process);
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::set<std::string> subjects;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (!entry.path().filename().string().ends_with(".msg")) continue;  // the lock file
    std::vector<uint8_t> bytes = read_bytes(entry.path().string());
    ASSERT_GE(bytes.size(), 190u) << entry.path();
    subjects.insert(reinterpret_cast<const char*>(&bytes[72]));
  }
  EXPECT_EQ(subjects.size(), 2u * kEach);
}

// The text of message `i` of the killed writer below: long (tens of
// kilobytes), so that a kill often lands while the file is being written.
std::string killed_writer_text(int i) {
  std::string text;
  const int lines = 200 + (i * 37) % 800;
  for (int line = 0; line < lines; ++line) {
    text += "message " + std::to_string(i) + " line " + std::to_string(line) + " of the text\r";
  }
  return text;
}

// A writer killed at random moments while it stores long messages: every
// numbered file in the directory is a whole message, never one cut short
// (which readers would take for mail), and the next writer stores on.
// Both ways of writing are tried: from a file without a name (where the
// file system can make one) and through a work file (where it cannot).
class MsgDirKilledWriterTest : public MsgDirWriteTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MsgDirWriteTest::SetUp();
    platform::set_unnamed_files_available(GetParam());
  }
  void TearDown() override {
    platform::set_unnamed_files_available(true);
    MsgDirWriteTest::TearDown();
  }
};

TEST_P(MsgDirKilledWriterTest, AKilledWriterLeavesNoCutMessage) {
  constexpr int kKills = 20;
  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> pause_us(500, 15000);
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      MsgDirBase base;
      base.set_base_path(dir_.path());
      for (int i = kill_number * 10000;; ++i) {
        base.start_new_message();
        base.set_subject("m" + std::to_string(i));
        base.put_string(killed_writer_text(i));
        if (base.write_message() != 0) _exit(10);
      }
    }
    usleep(static_cast<useconds_t>(pause_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
  }
  int messages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".msg")) continue;
    ++messages;
    std::vector<uint8_t> bytes = read_bytes(entry.path().string());
    ASSERT_GT(bytes.size(), 190u) << name << " is cut short";
    const std::string subject(reinterpret_cast<const char*>(&bytes[72]));
    ASSERT_EQ(subject.substr(0, 1), "m") << name;
    const std::string expected = killed_writer_text(std::atoi(subject.c_str() + 1)) + '\0';
    EXPECT_EQ(std::string(bytes.begin() + 190, bytes.end()), expected) << name;
  }
  EXPECT_GT(messages, 0);
  base_.start_new_message();
  base_.put_line("after the kills");
  EXPECT_EQ(base_.write_message(), 0);
}


void age_file(const std::string& path, std::chrono::minutes age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// Work files a killed writer left are removed by the next writer once they
// are old; a fresh one (a writer at work) and other programs' files stay.
TEST_P(MsgDirKilledWriterTest, OldWorkFilesOfKilledWritersAreSwept) {
  const std::string stale = dir_.file(".morvalen-new-00000000deadbeef");
  const std::string fresh = dir_.file(".morvalen-new-00000000cafecafe");
  const std::string foreign_hidden = dir_.file(".tosser-new-0001");
  const std::string foreign = dir_.file("morvalen-new-0002");
  for (const std::string& path : {stale, fresh, foreign_hidden, foreign}) {
    write_bytes(path, std::vector<uint8_t>(300, 'x'));
  }
  for (const std::string& path : {stale, foreign_hidden, foreign}) {
    age_file(path, std::chrono::minutes(60));
  }
  age_file(fresh, std::chrono::minutes(1));
  base_.start_new_message();
  base_.put_line("swept");
  ASSERT_EQ(base_.write_message(), 0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.insert(entry.path().filename().string());
  }
  // The new message's own work name is gone too; the lock file stays.
  EXPECT_EQ(names, (std::set<std::string>{"2.msg", msgdir::kLockFileName, ".morvalen-new-00000000cafecafe",
                                          ".tosser-new-0001", "morvalen-new-0002"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, MsgDirKilledWriterTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "WorkFile"; });

TEST_F(MsgDirWriteTest, AMissingDirectoryIsError3) {
  MsgDirBase base;
  base.set_base_path(dir_.file("missing"));
  base.start_new_message();
  EXPECT_EQ(base.write_message(), 3);
  EXPECT_FALSE(base.seek_found());
}

}  // namespace
}  // namespace morvalen
