// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::get16;
using testing::get32;
using testing::read_bytes;
using testing::reference_name_crc;

// One subfield as found on disk.
struct StoredSubfield {
  uint16_t kind;
  std::string data;
  // Needed by the tests that compare whole vectors of subfields: kind, data and order must all
  // agree.
  friend bool operator==(const StoredSubfield&, const StoredSubfield&) = default;
};

// A stored message, decoded from the files by the offsets of the format.
struct StoredMessage {
  std::vector<uint8_t> fixed;  // the 76-byte fixed part
  std::vector<StoredSubfield> subfields;
  std::string text;
  // Taken from the index record, not from the message header.
  uint32_t to_crc = 0;
};

// Reads the files directly instead of through JamBase, so an error shared by its writer and reader
// cannot hide. `position` is 0-based and must name a live index record: get32 checks its bounds,
// but the iterator ranges built from the offsets do not.
StoredMessage stored_message(const std::string& base, uint32_t position) {
  const std::vector<uint8_t> jdx = read_bytes(base + ".jdx");
  const std::vector<uint8_t> jhr = read_bytes(base + ".jhr");
  const std::vector<uint8_t> jdt = read_bytes(base + ".jdt");
  StoredMessage m;
  m.to_crc = get32(jdx, position * 8);
  const uint32_t at = get32(jdx, position * 8 + 4);
  m.fixed.assign(jhr.begin() + at, jhr.begin() + at + 76);
  const uint32_t length = get32(m.fixed, 8);
  // A subfield takes an 8-byte head plus its data, with no padding: "Sysop" moves p by 8 + 5 = 13.
  // The walk ends when p reaches the subfield length held in the fixed part.
  for (uint32_t p = 0; p < length;) {
    const uint32_t data_length = get32(jhr, at + 76 + p + 4);
    EXPECT_EQ(get16(jhr, at + 76 + p + 2), 0);  // hi_id
    const auto* data = reinterpret_cast<const char*>(&jhr[at + 76 + p + 8]);
    m.subfields.push_back({get16(jhr, at + 76 + p), std::string(data, data_length)});
    p += 8 + data_length;
  }
  const uint32_t text_at = get32(m.fixed, 60);
  m.text.assign(jdt.begin() + text_at, jdt.begin() + text_at + get32(m.fixed, 64));
  return m;
}

class JamWriting : public ::testing::Test {
 protected:
  // Gives every test a new, open base whose first message gets number 1 and index position 0. jam_
  // is closed again in TearDown.
  void SetUp() override {
    jam_.set_base_path(base());
    ASSERT_EQ(jam_.create_base(0, 0), 0);
    ASSERT_EQ(jam_.open_base(), 0);
  }
  void TearDown() override { jam_.close_base(); }

  std::string base() const { return dir_.file("netmail"); }

  testing::TempDir dir_;
  // Must stay below dir_, whose path it takes. Members are destroyed in reverse order, so this one
  // goes before the directory it refers to.
  testing::ScopedChdir in_dir_{dir_.path()};  // where a scratch file would go
  JamBase jam_;
};

TEST_F(JamWriting, CreateBaseWritesAnEmptyBaseInLowerCase) {
  const std::vector<uint8_t> jhr = read_bytes(base() + ".jhr");
  ASSERT_EQ(jhr.size(), 1024u);
  EXPECT_EQ(std::string(jhr.begin(), jhr.begin() + 4), std::string("JAM\0", 4));
  // The exact time cannot be known here, so a lower bound in 2017 stands in for it.
  EXPECT_GT(get32(jhr, 4), 1500000000u);  // created now
  EXPECT_EQ(get32(jhr, 8), 0u);
  EXPECT_EQ(get32(jhr, 12), 0u);
  EXPECT_EQ(get32(jhr, 16), 0xFFFFFFFFu);
  // base_msg_num: the number of a message is its index position plus this value, so numbering
  // starts at 1.
  EXPECT_EQ(get32(jhr, 20), 1u);
  for (size_t i = 24; i < 1024; ++i) ASSERT_EQ(jhr[i], 0) << i;
  for (const char* name : {"netmail.jhr", "netmail.jdt", "netmail.jdx", "netmail.jlr"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_.file(name))) << name;
  }
  EXPECT_EQ(std::filesystem::file_size(dir_.file("netmail.jdt")), 0u);
}

// Sets nearly every field a caller can set, then checks the bytes on disk at their offsets and
// lastly what JamBase reads back.
TEST_F(JamWriting, AMessageIsStoredByteForByte) {
  jam_.start_new_message();
  jam_.set_mail_type(kMailNet);
  jam_.set_to("Sysop");
  jam_.set_from("Joe User");
  jam_.set_subject("Hi there");
  jam_.set_orig_address({2, 250, 1, 3});
  jam_.set_dest_address({1, 2, 3, 0});
  // Two-digit years below 80 belong to the 2000s, so 79 is 2079.
  jam_.set_date("12-31-79");
  jam_.set_time("09:07");
  jam_.set_cost(42);
  jam_.set_reply_to(5);
  jam_.set_next_reply(6);
  jam_.set_private(true);
  jam_.set_is_receipt(true);  // JAM has no such bit
  // No line end is put here. write_message sees the unended line and adds CR and LF, which makes
  // the text 5 + 2 = 7 bytes long.
  jam_.put_string("Hello");
  ASSERT_EQ(jam_.write_message(), 0);

  StoredMessage m = stored_message(base(), 0);
  EXPECT_EQ(std::string(m.fixed.begin(), m.fixed.begin() + 4), std::string("JAM\0", 4));
  EXPECT_EQ(get16(m.fixed, 4), 1);             // revision
  EXPECT_EQ(get32(m.fixed, 12), 0u);           // times_read
  EXPECT_EQ(get32(m.fixed, 16), 0xFFFFFFFFu);  // no MSGID
  EXPECT_EQ(get32(m.fixed, 20), 0xFFFFFFFFu);  // no REPLY
  EXPECT_EQ(get32(m.fixed, 24), 5u);
  EXPECT_EQ(get32(m.fixed, 28), 6u);
  EXPECT_EQ(get32(m.fixed, 36), 3471206400u + 9 * 3600 + 7 * 60);  // 31 December 2079
  EXPECT_GT(get32(m.fixed, 44), 1500000000u);                      // processed now
  EXPECT_EQ(get32(m.fixed, 48), 1u);                               // msg_num
  // The net mail bit and the private bit. Equality also shows that the receipt setting left no
  // trace.
  EXPECT_EQ(get32(m.fixed, 52), 0x02000000u | 0x00000004u);
  EXPECT_EQ(get32(m.fixed, 60), 0u);
  EXPECT_EQ(get32(m.fixed, 64), 7u);
  EXPECT_EQ(get32(m.fixed, 68), 0xFFFFFFFFu);
  EXPECT_EQ(get32(m.fixed, 72), 42u);
  EXPECT_EQ(m.text, "Hello\r\n");
  // The order is the one header_subfields builds: receiver, sender, subject, destination, origin.
  // A point of 0 is left out of the address text, so {1, 2, 3, 0} becomes "1:2/3" while {2, 250,
  // 1, 3} keeps its ".3".
  EXPECT_EQ(m.subfields, (std::vector<StoredSubfield>{{3, "Sysop"},
                                                      {2, "Joe User"},
                                                      {6, "Hi there"},
                                                      {1, "1:2/3"},
                                                      {0, "2:250/1.3"}}));
  EXPECT_EQ(m.to_crc, reference_name_crc("Sysop"));
  // The first message header starts right behind the 1024-byte base header.
  EXPECT_EQ(get32(read_bytes(base() + ".jdx"), 4), 1024u);
  const std::vector<uint8_t> jhr = read_bytes(base() + ".jhr");
  EXPECT_EQ(get32(jhr, 8), 1u);   // mod_counter
  EXPECT_EQ(get32(jhr, 12), 1u);  // active_msgs

  // Our own reader agrees.
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(jam_.get_to(), "Sysop");
  EXPECT_EQ(jam_.get_from(), "Joe User");
  EXPECT_EQ(jam_.get_date(), "12-31-79");
  // The reader pads the hour with a space, so the "09:07" that was set comes back as " 9:07".
  EXPECT_EQ(jam_.get_time(), " 9:07");
  EXPECT_EQ(jam_.count_messages(), 1);
}

TEST_F(JamWriting, DatesAndMailTypes) {
  struct Case {
    std::string date;
    uint8_t mail_type;
    uint32_t date_written;  // 0: dated now
    uint32_t type_bit;
  } cases[] = {
      {"01-01-80", kMailLocal, 315532800u, 0x00800000u},
      {"12-31-79", kMailEcho, 3471206400u, 0x01000000u},
      {"02-29-00", kMailNet, 951782400u, 0x02000000u},
      // A date that is no date leaves the new message dated now; a mail
      // type that is none of the three is a local area's.
      {"xx-yy-zz", 7, 0, 0x00800000u},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t before = jam::datetime_to_unix([] {
      const platform::LocalTime now = platform::local_now();
      return DateTime{now.year, now.month, now.day, 0, 0, 0};
    }());
    jam_.start_new_message();
    jam_.set_mail_type(cases[i].mail_type);
    jam_.set_date(cases[i].date);
    jam_.set_time("00:00");
    jam_.put_line("x");
    ASSERT_EQ(jam_.write_message(), 0);
    StoredMessage m = stored_message(base(), i);
    if (cases[i].date_written != 0) {
      EXPECT_EQ(get32(m.fixed, 36), cases[i].date_written) << cases[i].date;
    } else {
      EXPECT_GE(get32(m.fixed, 36) + 86400, before) << cases[i].date;  // today, at 00:00
      EXPECT_LE(get32(m.fixed, 36), before + 86400) << cases[i].date;
    }
    EXPECT_EQ(get32(m.fixed, 52), cases[i].type_bit) << cases[i].date;
    EXPECT_EQ(m.text, "x\r") << "put_line ends with a CR alone";
  }
}

TEST_F(JamWriting, KludgesBecomeSubfields) {
  jam_.start_new_message();
  jam_.put_kludge("\x01MSGID: 2:250/1 1a2b3c4d");
  jam_.put_kludge("\x01REPLY:2:250/1 abc");
  jam_.put_kludge("\x01INTL 1:2/3 2:250/1");
  jam_.put_kludge("\x01" "FMPT 3");
  jam_.put_kludge("\x01TOPT 4");
  jam_.put_kludge("\x01PID: Morvalen 1.0");
  jam_.put_kludge("SEEN-BY: 250/1");
  jam_.put_kludge("\x01PATH: 250/1 251/2");
  jam_.put_kludge("\x01" "CHRS: LATIN-1 2 ");
  ASSERT_EQ(jam_.write_message(), 0);
  StoredMessage m = stored_message(base(), 0);
  // The control lines in their order, then the SEEN-BY and PATH trailer
  // after them, as a tosser stores a packet's message.
  EXPECT_EQ(m.subfields, (std::vector<StoredSubfield>{{4, "2:250/1 1a2b3c4d"},
                                                      {5, "2:250/1 abc"},
                                                      {7, "Morvalen 1.0"},
                                                      {2000, "CHRS: LATIN-1 2"},
                                                      {2001, "250/1"},
                                                      {2002, "250/1 251/2"}}));
  EXPECT_EQ(get32(m.fixed, 16), reference_name_crc("2:250/1 1a2b3c4d"));
  EXPECT_EQ(get32(m.fixed, 20), reference_name_crc("2:250/1 abc"));
  EXPECT_EQ(m.text, "");  // nothing of a kludge goes into the text
}

// Colon and spaces after the keyword are both trimmed, so "REPLY:" with or without a space yields
// the same value and thus the same hash.
TEST_F(JamWriting, ReplyKludgeWithASpaceGivesTheSameValue) {
  jam_.start_new_message();
  jam_.put_kludge("\x01REPLY: 2:250/1 abc");
  ASSERT_EQ(jam_.write_message(), 0);
  EXPECT_EQ(stored_message(base(), 0).subfields,
            (std::vector<StoredSubfield>{{5, "2:250/1 abc"}}));
}

// Forty SEEN-BY lines of 8 + 200 bytes need 8320 bytes, more than the header holds. Each is within
// the 255-byte limit, so none is refused: those that find no room are left out without an error.
// make_room_for then drops trailing kludges until the receiver, sender and subject, 13 + 11 + 17 =
// 41 bytes, fit too.
TEST_F(JamWriting, LongKludgesGiveWayToTheNamesAndSubject) {
  jam_.start_new_message();
  jam_.set_to("Sysop");
  jam_.set_from("Joe");
  jam_.set_subject("Important");
  jam_.put_kludge("\x01MSGID: 2:250/1 1");
  for (int i = 0; i < 40; ++i) jam_.put_kludge("SEEN-BY: " + std::string(200, '1'));
  ASSERT_EQ(jam_.write_message(), 0);
  StoredMessage m = stored_message(base(), 0);
  const uint32_t length = get32(m.fixed, 8);
  EXPECT_LT(length, 4000u);
  // At least MSGID, receiver, sender and subject; the iterator arithmetic below relies on three or
  // more.
  ASSERT_GE(m.subfields.size(), 4u);
  // Kludges are dropped from the end, so the one put first stays.
  EXPECT_EQ(m.subfields.front(), (StoredSubfield{4, "2:250/1 1"}));
  const std::vector<StoredSubfield> tail(m.subfields.end() - 3, m.subfields.end());
  EXPECT_EQ(tail, (std::vector<StoredSubfield>{{3, "Sysop"}, {2, "Joe"}, {6, "Important"}}));
  EXPECT_EQ(m.to_crc, reference_name_crc("Sysop"));
}

// JAM limits the kludge (2000) and PATH (2002) subfields to 255 bytes; a
// strict reader refuses the whole base when one is longer. A message with
// such a kludge is refused with its own error and nothing is stored; at the
// limit it is stored as it is.
TEST_F(JamWriting, KludgesOverTheSubfieldLimitAreRefused) {
  struct Case {
    // What counts is the stored data, not the line: "X-LONG: " is part of the data and uses 8 of
    // the 255 bytes, while "PATH: " is cut off first and 255 digits still fit behind it.
    std::string kludge;
    uint16_t kind;
    std::string stored;  // empty: refused
  } cases[] = {
      {"\x01X-LONG: " + std::string(246, 'k'), 2000, "X-LONG: " + std::string(246, 'k')},  // 254
      {"\x01X-LONG: " + std::string(247, 'k'), 2000, "X-LONG: " + std::string(247, 'k')},  // 255
      {"\x01X-LONG: " + std::string(248, 'k'), 2000, ""},                                   // 256
      {"\x01X-LONG: " + std::string(292, 'k'), 2000, ""},                                   // 300
      {"\x01PATH: " + std::string(255, '1'), 2002, std::string(255, '1')},
      {"\x01PATH: " + std::string(256, '1'), 2002, ""},
  };
  // Messages accepted so far: the index position of the next one, and times 8 the size of ".jdx".
  uint32_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kludge.size());
    const auto jhr = read_bytes(base() + ".jhr");
    const auto jdt = read_bytes(base() + ".jdt");
    jam_.start_new_message();
    jam_.put_kludge(c.kludge);
    // Gives the message a text, so a refusal that came after the text was stored would show as a
    // longer ".jdt".
    jam_.put_line("text");
    if (c.stored.empty()) {
      // write_message returns the kludge error before it takes the lock or touches a file.
      EXPECT_EQ(jam_.write_message(), kJamKludgeTooLong);
      EXPECT_EQ(read_bytes(base() + ".jhr"), jhr);
      EXPECT_EQ(read_bytes(base() + ".jdt"), jdt);
      EXPECT_EQ(read_bytes(base() + ".jdx").size(), stored * 8);
    } else {
      ASSERT_EQ(jam_.write_message(), 0);
      EXPECT_EQ(stored_message(base(), stored).subfields,
                (std::vector<StoredSubfield>{{c.kind, c.stored}}));
      ++stored;
    }
  }
  // The refusal belongs to the message: the next one is stored.
  jam_.start_new_message();
  // start_new_message clears the error kept by put_kludge; without that, one long kludge would
  // block all later messages.
  jam_.put_kludge("\x01X-SHORT: 1");
  EXPECT_EQ(jam_.write_message(), 0);
}

// A file request keeps its subject where GoldED+, smapi and crashmail's
// export read it, and names the files it asks for in a subfield of their
// own as well.
TEST_F(JamWriting, FileRequestsKeepTheirSubjectAndNameTheirFiles) {
  jam_.start_new_message();
  jam_.set_subject("FILES.ZIP");
  jam_.set_file_request(true);
  ASSERT_EQ(jam_.write_message(), 0);
  jam_.start_new_message();
  jam_.set_subject("SEND.ZIP");
  jam_.set_file_attach(true);
  ASSERT_EQ(jam_.write_message(), 0);
  EXPECT_EQ(stored_message(base(), 0).subfields,
            (std::vector<StoredSubfield>{{6, "FILES.ZIP"}, {11, "FILES.ZIP"}}));
  EXPECT_EQ(stored_message(base(), 1).subfields, (std::vector<StoredSubfield>{{6, "SEND.ZIP"}}));
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(jam_.get_subject(), "FILES.ZIP");
}

size_t files_in(const std::string& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}

// A long text is built in memory: no file appears beside the base (the
// current directory) while it is put or stored.
TEST_F(JamWriting, LongTextsAreBuiltWithoutAScratchFile) {
  // Counted after SetUp, so the four files of the base are included.
  const size_t base_files = files_in(dir_.path());
  jam_.start_new_message();
  std::string text;
  for (int i = 0; i < 100000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  for (int i = 0; i < 50000; ++i) jam_.put_char(static_cast<uint8_t>(text[i]));
  // Checked halfway as well, since a scratch file removed by write_message would not show at the
  // end.
  EXPECT_EQ(files_in(dir_.path()), base_files);
  for (int i = 50000; i < 100000; ++i) jam_.put_char(static_cast<uint8_t>(text[i]));
  EXPECT_EQ(files_in(dir_.path()), base_files);
  ASSERT_EQ(jam_.write_message(), 0);
  EXPECT_EQ(files_in(dir_.path()), base_files);
  StoredMessage m = stored_message(base(), 0);
  // 100000 characters plus the CR and LF that write_message adds to the unended line.
  EXPECT_EQ(get32(m.fixed, 64), 100002u);
  EXPECT_EQ(m.text, text + "\r\n");

  jam_.seek_first(1);
  jam_.read_header();
  jam_.start_text();
  std::string read;
  while (!jam_.end_of_text()) read += jam_.get_line(255);
  // The text has no line end of its own, so get_line returns it in pieces of limited width.
  // Joined, they must give it back with nothing lost or added at the cuts, and without the final
  // CR and LF.
  EXPECT_EQ(read, text);
}

// A daemon may run in a directory it cannot write ("/"), or in one that
// has been removed meanwhile: long mail is stored all the same.
TEST_F(JamWriting, ALongTextIsStoredWhereverTheWriterRuns) {
  const std::string gone = dir_.file("gone");
  std::filesystem::create_directory(gone);
  std::string text;
  for (int i = 0; i < 9000; ++i) text.push_back(static_cast<char>('0' + i % 10));
  {
    // The order matters: the process first enters the directory, then removes it, and is left with
    // a current directory that no longer exists. The files of the base are already open from
    // SetUp.
    testing::ScopedChdir in_gone(gone);
    std::filesystem::remove(gone);  // nothing can be created here
    jam_.start_new_message();
    jam_.set_to("Sysop");
    jam_.put_string(text);
    EXPECT_EQ(jam_.write_message(), 0);
  }
  StoredMessage m = stored_message(base(), 0);
  EXPECT_EQ(m.text, text + "\r\n");
  // The next message follows it as usual.
  jam_.start_new_message();
  jam_.put_line("fine");
  EXPECT_EQ(jam_.write_message(), 0);
  EXPECT_EQ(jam_.get_highest_number(), 2);
}

// txtoffset is unsigned 32-bit: a text is stored at offsets past 2 GiB and
// read back there, and one that would end past 4 GiB of ".jdt" is refused
// with nothing stored. ".jdt" is made that long sparse.
TEST_F(JamWriting, TextsEndWithin4GiBOfTheTextFile) {
  // 256 bytes below 4 GiB.
  const uintmax_t kNearEnd = 0xFFFFFF00u;
  std::filesystem::resize_file(base() + ".jdt", kNearEnd);
  const auto jhr = read_bytes(base() + ".jhr");
  jam_.start_new_message();
  jam_.set_to("Sysop");
  jam_.put_string(std::string(0xFF, 'x'));  // with the CR and LF it ends one byte too far
  EXPECT_EQ(jam_.write_message(), kErrorTextTooLong);
  // The sum is refused before anything is written: 0xFFFFFF00 + 257 is 0x100000001. The roll back
  // that follows finds no file grown and cuts nothing.
  EXPECT_EQ(std::filesystem::file_size(base() + ".jdt"), kNearEnd);
  EXPECT_EQ(read_bytes(base() + ".jhr"), jhr);
  EXPECT_TRUE(read_bytes(base() + ".jdx").empty());

  // Ends in a CR, so write_message adds no line end and the stored length is text.size(): 241
  // bytes, ending at 0xFFFFFFF1.
  const std::string text = std::string(0xF0, 'y') + "\r";
  jam_.start_new_message();
  jam_.set_to("Sysop");
  jam_.put_string(text);
  ASSERT_EQ(jam_.write_message(), 0);
  // The header is looked up by hand because stored_message would load the whole ".jdt", almost 4
  // GiB, into memory.
  const std::vector<uint8_t> jdx = read_bytes(base() + ".jdx");
  ASSERT_EQ(jdx.size(), 8u);
  const std::vector<uint8_t> header = read_bytes(base() + ".jhr");
  EXPECT_EQ(get32(header, get32(jdx, 4) + 60), kNearEnd);
  EXPECT_EQ(get32(header, get32(jdx, 4) + 64), text.size());

  JamBase reader;
  reader.set_base_path(base());
  ASSERT_EQ(reader.open_base(), 0);
  reader.seek_first(1);
  reader.read_header();
  reader.start_text();
  std::string read;
  // end_of_text is asked after each get_char, so the value returned by the call that runs into the
  // end is not appended.
  for (uint8_t c = reader.get_char(); !reader.end_of_text(); c = reader.get_char()) {
    read.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(read, text);
  EXPECT_FALSE(reader.text_incomplete());
  reader.close_base();
}

// With nothing put there is no unended line, so no CR and LF are added. The empty receiver name
// hashes to 0xFFFFFFFF, yet the record is not a deleted one, as its header offset is real.
TEST_F(JamWriting, AnEmptyTextGetsALineEndOnlyAfterAnUnendedOne) {
  jam_.start_new_message();
  ASSERT_EQ(jam_.write_message(), 0);
  EXPECT_EQ(stored_message(base(), 0).text, "");
  EXPECT_EQ(stored_message(base(), 0).to_crc, 0xFFFFFFFFu);
}

// Two processes store 200 messages each into one base at the same time.
TEST_F(JamWriting, TwoWritersAtOnceGetDistinctNumbers) {
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens the base itself. Descriptors inherited through jam_ would share their
      // file positions with the other processes.
      JamBase jam;
      jam.set_base_path(base());
      // _exit skips destructors and exit handlers, so a child does not tear down the fixture its
      // parent still uses. The codes 1, 2 and 3 tell which step failed.
      if (jam.open_base() != 0) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        jam.start_new_message();
        const std::string id = std::to_string(writer) + "-" + std::to_string(i);
        jam.set_to("To " + id);
        jam.set_subject(id);
        jam.put_line("Text of " + id);
        // Lengths vary so that the two writers append texts of different sizes: i = 135 gives 4995
        // characters, i = 136 wraps to 32, and i = 0 gives none.
        jam.put_string(std::string(i * 37 % 5000, static_cast<char>('a' + writer)));
        if (jam.write_message() != 0) _exit(2);
      }
      _exit(jam.close_base() == 0 ? 0 : 3);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  JamBase check;
  check.set_base_path(base());
  ASSERT_EQ(check.open_base(), 0);
  // Offsets and numbers are taken under the lock of the base, so no message may overwrite another
  // or take its number.
  EXPECT_EQ(check.count_messages(), 2 * kEach);
  EXPECT_EQ(check.get_highest_number(), 2 * kEach);
  std::set<std::string> ids;
  std::set<uint32_t> stored_numbers;
  for (check.seek_first(1); check.seek_found(); check.seek_next()) {
    check.read_header();
    const std::string id = check.get_subject();
    ids.insert(id);
    EXPECT_EQ(check.get_to(), "To " + id);
    // Numbers start at 1 and index positions at 0.
    StoredMessage m = stored_message(base(), static_cast<uint32_t>(check.get_stored_number() - 1));
    stored_numbers.insert(get32(m.fixed, 48));
    EXPECT_EQ(get32(m.fixed, 48), static_cast<uint32_t>(check.get_stored_number()));
    // The subject is "writer-i", as in "1-37": the first character is the writer, and the digits
    // from the third on are i.
    const int writer = id[0] - '0';
    const int i = std::stoi(id.substr(2));
    // put_line ends its line with a CR alone. The filler after it has no line end and gets CR and
    // LF from write_message, except for i = 0, where it is empty and the text already ends in a
    // CR.
    EXPECT_EQ(m.text, "Text of " + id + "\r" +
                          std::string(i * 37 % 5000, static_cast<char>('a' + writer)) +
                          (i * 37 % 5000 > 0 ? "\r\n" : ""));
  }
  // Sets drop duplicates, so a size of 400 means that no subject and no number occurs twice.
  EXPECT_EQ(ids.size(), 2u * kEach);
  EXPECT_EQ(stored_numbers.size(), 2u * kEach);
  // active_msgs is read, raised by one and stored for each message; an update lost between the two
  // writers would leave it below 400.
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), 12), 2u * kEach);
}

}  // namespace
}  // namespace morvalen
