// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/core/base_survey.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_pack.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::FixtureMessage;
using testing::JamFixture;
using testing::get32;
using testing::plain_message;
using testing::read_bytes;

// Counts the process's open descriptors from its Linux /proc directory. Listing the directory
// itself takes a descriptor, so the number is one too high on every call; only the difference
// between two calls means something.
size_t open_descriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class JamReading : public ::testing::Test {
 protected:
  std::string base() const { return dir_.file("netmail"); }

  // Puts the fixture on disk first, since open_base works on the files at the base path. A failed
  // ASSERT in a helper leaves only the helper, so the calling test would still run on.
  void open(const JamFixture& fixture) {
    fixture.write(base());
    jam_.set_base_path(base());
    ASSERT_EQ(jam_.open_base(), 0);
  }

  // Reads every line of the current message's text: the walk's last call,
  // which finds nothing left and comes back empty and wrapped, is no line.
  std::vector<std::string> lines(uint16_t max = 78) {
    // A stored empty line ends with a CR and so is not wrapped; that flag is what tells it from
    // the walk's closing empty line. Testing for emptiness alone would lose a blank line before
    // the end.
    std::vector<std::string> result;
    jam_.start_text();
    while (!jam_.end_of_text()) {
      std::string line = jam_.get_line(max);
      if (jam_.end_of_text() && line.empty() && jam_.line_was_wrapped()) break;
      result.push_back(line);
    }
    return result;
  }

  // Runs after a failed ASSERT too, so an early return from a test still closes the base. Tests
  // that work only with their own JamBase come here with jam_ never opened.
  void TearDown() override { jam_.close_base(); }

  // Declared before jam_ and therefore destroyed after it, so the directory outlives the object
  // that has files open in it.
  testing::TempDir dir_;
  JamBase jam_;
};

TEST_F(JamReading, AnEmptyBaseHasNoMessage) {
  open(JamFixture());
  EXPECT_EQ(jam_.get_highest_number(), 0);
  EXPECT_EQ(jam_.count_messages(), 0);
  jam_.seek_first(1);
  EXPECT_FALSE(jam_.seek_found());
  EXPECT_TRUE(jam_.base_exists());
}

TEST_F(JamReading, OpeningFailsCleanlyOnMissingOrShortFiles) {
  JamBase missing;
  missing.set_base_path(base());
  EXPECT_EQ(missing.open_base(), platform::kFileNotFound);
  EXPECT_FALSE(missing.base_exists());

  JamFixture().write(base());
  // The fixed base header of JAM takes 1024 bytes, so 1023 is the longest file that still lacks
  // part of it. The fixture is written first so that the other files exist and the short read is
  // the failure met.
  testing::write_bytes(base() + ".jhr", std::vector<uint8_t>(1023, 0));
  JamBase short_header;
  short_header.set_base_path(base());
  EXPECT_EQ(short_header.open_base(), kJamShortRead);
  EXPECT_EQ(short_header.close_base(), 0);  // nothing was left open

  // A failing step closes what the earlier steps opened.
  JamFixture().write(base());
  std::remove((base() + ".jdx").c_str());
  // Taken after the index is removed and before the open, so that a ".jhr" or ".jdt" left open by
  // the failing call would show as a higher count.
  const size_t files_before = open_descriptors();
  JamBase no_index;
  no_index.set_base_path(base());
  EXPECT_EQ(no_index.open_base(), platform::kFileNotFound);
  EXPECT_EQ(open_descriptors(), files_before);
}

TEST_F(JamReading, FilesAreFoundInAnyLetterCaseAndThroughTheAreaOpener) {
  JamFixture fixture;
  fixture.add(plain_message("Sysop", "Hi\r"));
  // The files end up as NETMAIL.JHR and NETMAIL.JDT beside an index whose extension keeps the
  // fixture's own case, while the area is opened as NetMail. No single change of case to the asked
  // name would find them all.
  fixture.write(dir_.file("NETMAIL"), ".JHR");
  std::rename((dir_.file("NETMAIL") + ".jdt").c_str(), (dir_.file("NETMAIL") + ".JDT").c_str());

  AreaHandle area;
  ASSERT_TRUE(open_area("j" + dir_.file("NetMail"), area));
  area->seek_first(0);
  ASSERT_TRUE(area->seek_found());
  area->read_header();
  EXPECT_EQ(area->get_to(), "Sysop");
  EXPECT_TRUE(close_area(area));
}

TEST_F(JamReading, TheBasePathIsKeptWholeUpTo128Characters) {
  std::string path = dir_.path() + "/";
  // Pads with a file name of n's until directory, slash and name make exactly 128 characters. The
  // subtraction is unsigned, so the temporary directory's path with its slash must not be longer
  // than 128.
  path += std::string(128 - path.size(), 'n');
  ASSERT_EQ(path.size(), 128u);
  JamFixture fixture;
  fixture.add(plain_message("Sysop", "Hi\r"));
  fixture.write(path);
  AreaHandle area;
  ASSERT_TRUE(open_area("J" + path, area));
  EXPECT_EQ(area->get_highest_number(), 1);
  EXPECT_TRUE(close_area(area));
}

TEST_F(JamReading, ReadHeaderDecodesTheRecordsOfTheFormat) {
  JamFixture fixture;
  FixtureMessage m;
  // Kinds 0 and 1 are the origin and destination addresses, 2 the sender, 3 the receiver, 6 the
  // subject, 9 an attached file and 2000 a kludge line. Kind 9 comes after the subject and still
  // has to replace it.
  m.subfields = {{0, "2:250/1.3"},         {1, "1:2/3"},
                 {2, std::string(300, 'f')}, {3, "Sysop"},
                 {6, std::string(100, 's')}, {2000, "ignored kludge"},
                 {9, "attached.zip"}};
  // In order: local, read, crash, file attach and receipt request. The private bit (0x4) and the
  // deleted bit (0x80000000) stay clear for the negative checks below.
  m.attribute = 0x00000001 | 0x00000008 | 0x00000100 | 0x00002000 | 0x00010000;
  // 946684740 is 23:59:00 on that day, and 14 hours 52 minutes less gives 9:07. The expected
  // strings need the seconds taken as they stand, with no time zone shift; the hour is padded with
  // a space.
  m.date_written = 946684740 - 14 * 3600 - 52 * 60;  // 31 December 1999, 9:07
  // The stored cost has 32 bits, but 0x34 is expected back: the upper half, 0x0012, is dropped.
  m.cost = 0x00120034;
  m.reply_to = 17;
  m.reply_first = 23;
  m.text = "Text\r";
  fixture.add(m);
  fixture.add(plain_message("Second", "Two\r"));
  open(fixture);

  jam_.seek_first(1);
  jam_.read_header();
  // The 300 stored characters are cut to 65, and the walk must still step over all 300 to find the
  // receiver that follows.
  EXPECT_EQ(jam_.get_from(), std::string(65, 'f'));
  EXPECT_EQ(jam_.get_to(), "Sysop");
  EXPECT_EQ(jam_.get_subject(), "attached.zip");  // a file attach names its file
  EXPECT_EQ(jam_.get_date(), "12-31-99");
  EXPECT_EQ(jam_.get_time(), " 9:07");
  EXPECT_EQ(jam_.get_cost(), 0x34);
  EXPECT_EQ(jam_.get_reply_to(), 17);
  EXPECT_EQ(jam_.get_next_reply(), 23);
  EXPECT_EQ(jam_.get_stored_number(), 1);
  NetAddress orig, dest;
  jam_.get_orig_address(orig);
  jam_.get_dest_address(dest);
  EXPECT_EQ(orig, (NetAddress{2, 250, 1, 3}));
  EXPECT_EQ(dest, (NetAddress{1, 2, 3, 0}));
  EXPECT_TRUE(jam_.is_local());
  EXPECT_TRUE(jam_.is_received());
  EXPECT_TRUE(jam_.is_crash());
  EXPECT_TRUE(jam_.is_file_attach());
  EXPECT_TRUE(jam_.is_receipt_request());
  EXPECT_FALSE(jam_.is_private());
  EXPECT_FALSE(jam_.is_deleted());
  EXPECT_FALSE(jam_.is_receipt());
  EXPECT_TRUE(jam_.is_echoed());

  // The next message has no address subfields and a plain subject.
  jam_.seek_next();
  jam_.read_header();
  EXPECT_EQ(jam_.get_subject(), "Subject");
  // Both variables still hold the first message's addresses, so the getters have to overwrite them
  // with zeros, not merely leave them alone when a header has no address.
  jam_.get_orig_address(orig);
  jam_.get_dest_address(dest);
  EXPECT_EQ(orig, NetAddress{});
  EXPECT_EQ(dest, NetAddress{});
  EXPECT_EQ(jam_.get_stored_number(), 2);
}

// Each header gets the addresses of its own texts, whether a text repeats
// the last header's, differs from it, or cannot be read.
TEST_F(JamReading, EveryHeaderHasTheAddressesOfItsOwnTexts) {
  // An address that cannot be parsed, such as "x:1/2", reads as all zeros. The second row repeats
  // the first; the third has a bad origin, and its destination is the text that was the origin
  // before, so a result remembered from an earlier header must not end up in the wrong place.
  struct Case {
    const char* orig_text;
    const char* dest_text;
    NetAddress orig, dest;
  } cases[] = {
      {"2:250/1.3", "1:2/3", {2, 250, 1, 3}, {1, 2, 3, 0}},
      {"2:250/1.3", "1:2/3", {2, 250, 1, 3}, {1, 2, 3, 0}},
      {"x:1/2", "2:250/1.3", {}, {2, 250, 1, 3}},
      {"2:250/1.3", "x:1/2", {2, 250, 1, 3}, {}},
      {"1:2/3", "1:2/3", {1, 2, 3, 0}, {1, 2, 3, 0}},
  };
  JamFixture fixture;
  for (const Case& c : cases) {
    FixtureMessage m;
    m.subfields = {{0, c.orig_text}, {1, c.dest_text}};
    fixture.add(m);
  }
  fixture.add(plain_message("Sysop", "No addresses\r"));
  open(fixture);
  jam_.seek_first(1);
  for (const Case& c : cases) {
    ASSERT_TRUE(jam_.seek_found());
    jam_.read_header();
    NetAddress orig, dest;
    jam_.get_orig_address(orig);
    jam_.get_dest_address(dest);
    EXPECT_EQ(orig, c.orig) << jam_.get_stored_number();
    EXPECT_EQ(dest, c.dest) << jam_.get_stored_number();
    jam_.seek_next();
  }
  // The loop's last seek_next has moved to the sixth message, which has no address subfields, so
  // nothing of the fifth header's 1:2/3 may remain.
  jam_.read_header();
  NetAddress orig, dest;
  jam_.get_orig_address(orig);
  jam_.get_dest_address(dest);
  EXPECT_EQ(orig, NetAddress{});
  EXPECT_EQ(dest, NetAddress{});
}

TEST_F(JamReading, DamagedSubfieldsEndTheWalkInsideTheBuffer) {
  // In each row the receiver comes first and is intact, so it must be read whatever happens to the
  // sender after it. A sender whose data does not fit within the subfields is dropped whole, not
  // shortened.
  struct Case {
    const char* name;
    uint32_t dat_len;      // of the second subfield, after a kind-3 one
    int64_t subfield_len;  // -1: the true length
    std::string expected_from;
  } cases[] = {
      {"data past the subfields", 5000, -1, ""},
      {"negative length", 0xFFFFFFF0, -1, ""},
      {"subfield_len claims more", 6, 100000, "Sender"},
      {"subfield_len cuts the data", 6, 8 + 5 + 8 + 3, ""},
  };
  for (const Case& c : cases) {
    JamFixture fixture;
    FixtureMessage m;
    m.subfields = {{3, "Sysop"}, {2, "Sender"}};
    m.subfield_len = c.subfield_len;
    m.text = "x";
    const uint32_t at = fixture.add(m);
    // From the start of the header: 76 bytes of fixed part, 8 of the first subfield's head, 5 for
    // "Sysop", then 4 for the second subfield's two id words. That is 93 bytes, where its data
    // length stands.
    testing::put32(fixture.header_bytes(), at + 76 + 8 + 5 + 4, c.dat_len);
    fixture.write(base());
    // A fresh object for each row, since the files under the same path have just been rewritten.
    JamBase jam;
    jam.set_base_path(base());
    ASSERT_EQ(jam.open_base(), 0);
    jam.seek_first(1);
    jam.read_header();
    EXPECT_EQ(jam.get_to(), "Sysop") << c.name;
    EXPECT_EQ(jam.get_from(), c.expected_from) << c.name;
    jam.close_base();
  }
}

TEST_F(JamReading, AHeaderOffsetPastTheFileGivesAnEmptyMessage) {
  JamFixture fixture;
  fixture.add(plain_message("Sysop", "Hi\r"));
  testing::put32(fixture.index_bytes(), 4, 999999);
  open(fixture);
  jam_.seek_first(1);
  ASSERT_TRUE(jam_.seek_found());  // the message is there, and damaged
  jam_.read_header();
  EXPECT_EQ(jam_.get_to(), "");
  EXPECT_FALSE(jam_.is_deleted());
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(jam_.text_incomplete());
  EXPECT_EQ(jam_.last_error(), kJamDamagedRecord);
  jam_.delete_message();  // nothing readable: nothing changes
  EXPECT_NE(jam_.last_error(), 0);
  EXPECT_EQ(get32(read_bytes(base() + ".jdx"), 4), 999999u);
}

TEST_F(JamReading, ATextLengthPastTheFileEndsWithTheFile) {
  JamFixture fixture;
  const uint32_t at = fixture.add(plain_message("Sysop", "Hi\r"));
  // Byte 64 of a message header is the text length and byte 60 the text offset. The file holds
  // only the 3 bytes of "Hi\r", which must still be delivered, with text_incomplete telling that
  // more was promised.
  testing::put32(fixture.header_bytes(), at + 64, 0x7FFFFFF0);
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Hi"}));
  EXPECT_TRUE(jam_.text_incomplete());
  // txtlen past 2 GiB is as unsigned: still a text cut by the file.
  testing::put32(fixture.header_bytes(), at + 64, 0x80000003);
  // The patches change only the fixture's copy in memory. The base is closed, and open() then
  // writes the files again and reads them anew.
  jam_.close_base();
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Hi"}));
  EXPECT_TRUE(jam_.text_incomplete());
  // start_text clears it for a text the file holds whole.
  testing::put32(fixture.header_bytes(), at + 64, 3);
  jam_.close_base();
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Hi"}));
  EXPECT_FALSE(jam_.text_incomplete());
  // Offset and length that together pass 4 GiB: no text, and not whole.
  testing::put32(fixture.header_bytes(), at + 60, 0xFFFFFFF0);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which in 32 bits would wrap to 0x10, an end that lies before
  // the start. The sum therefore has to be judged in more than 32 bits.
  testing::put32(fixture.header_bytes(), at + 64, 0x20);
  jam_.close_base();
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(jam_.text_incomplete());
}

// txtoffset and txtlen are unsigned 32-bit. A hand-made header puts a text
// at 0x80000010 of a (sparse) ".jdt"; another one's text starts below
// 2 GiB and ends past it, in "High".
TEST_F(JamReading, TextOffsetsAndLengthsPast2GiBAreUnsigned) {
  constexpr uint32_t kHighOffset = 0x80000010;
  const std::string high_text = "High text\r";
  JamFixture fixture;
  const uint32_t high = fixture.add(plain_message("Sysop", ""));
  const uint32_t across = fixture.add(plain_message("Sysop", ""));
  testing::put32(fixture.header_bytes(), high + 60, kHighOffset);
  testing::put32(fixture.header_bytes(), high + 64, static_cast<uint32_t>(high_text.size()));
  testing::put32(fixture.header_bytes(), across + 60, 0x7FFFFFF8);
  testing::put32(fixture.header_bytes(), across + 64, kHighOffset - 0x7FFFFFF8 + 4);  // ends at "High"
  open(fixture);
  {
    std::fstream jdt(base() + ".jdt", std::ios::in | std::ios::out | std::ios::binary);
    jdt.seekp(kHighOffset);
    jdt.write(high_text.data(), static_cast<std::streamsize>(high_text.size()));
  }

  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(lines(), (std::vector<std::string>{"High text"}));
  EXPECT_FALSE(jam_.text_incomplete());
  jam_.start_text();
  uint8_t block[64];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), jam_.get_text_block(block, sizeof block)),
            high_text);
  jam_.start_text();
  EXPECT_EQ(jam_.get_char(), 'H');
  const int32_t after_h = jam_.get_text_position();
  EXPECT_EQ(jam_.get_char(), 'i');
  jam_.set_text_position(after_h);
  EXPECT_EQ(jam_.get_char(), 'i');

  jam_.seek_next();
  jam_.read_header();
  jam_.start_text();
  std::string read;
  // The read that finds nothing left gives 0 and ends the text.
  for (uint8_t c = jam_.get_char(); !jam_.end_of_text(); c = jam_.get_char()) {
    read.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(read, std::string(24, '\0') + "High");  // the sparse hole, then the text
  EXPECT_FALSE(jam_.text_incomplete());
}

TEST_F(JamReading, NumbersAreIndexPositionsFromBaseMsgNum) {
  // Base_msg_num is 7, so the three index records are messages 7, 8 and 9, whatever the headers
  // themselves say.
  JamFixture fixture(7);
  for (int i = 0; i < 3; ++i) {
    FixtureMessage m = plain_message("To " + std::to_string(7 + i), "x\r");
    m.msg_num = 100 + i;  // a stored msg_num that another program got wrong
    fixture.add(m);
  }
  open(fixture);
  EXPECT_EQ(jam_.get_highest_number(), 9);
  // A start below the first number is raised to it, so 0 and 1 find message 7 just as 7 does.
  for (int32_t start : {0, 1, 7}) {
    jam_.seek_first(start);
    ASSERT_TRUE(jam_.seek_found());
    jam_.read_header();
    EXPECT_EQ(jam_.get_to(), "To 7");
    EXPECT_EQ(jam_.get_stored_number(), 7);
    EXPECT_EQ(jam_.get_message_number(), 7);
    EXPECT_EQ(jam_.get_location(), 7);
  }
  jam_.seek_first(9);
  jam_.seek_next();
  EXPECT_FALSE(jam_.seek_found());
  // A second step past the end must not move further: the position stays one after message 9, and
  // a single seek_prior comes back to it.
  jam_.seek_next();
  jam_.seek_prior();
  ASSERT_TRUE(jam_.seek_found());
  jam_.read_header();
  EXPECT_EQ(jam_.get_stored_number(), 9);
  jam_.seek_first(11);
  EXPECT_FALSE(jam_.seek_found());

  jam_.seek_first(8);
  jam_.read_header();
  // A location taken at message 8 must bring the walk back there after it has gone elsewhere.
  int32_t location = jam_.get_location();
  jam_.seek_first(7);
  jam_.set_location(location);
  jam_.read_header();
  EXPECT_EQ(jam_.get_to(), "To 8");
}

TEST_F(JamReading, TheWindowsFollowAWalkAcrossManyRecordsAndLongTexts) {
  JamFixture fixture;
  constexpr int kMessages = 1203;
  for (int i = 1; i <= kMessages; ++i) {
    // Texts of 4001 bytes and more make every text cross the text window.
    std::string text = "Message#" + std::to_string(i) + std::string(3990 + i % 7, '.') + "\r";
    fixture.add(plain_message("To " + std::to_string(i), text));
  }
  open(fixture);
  // 70 * 65536 is 4,587,520 bytes, and 1203 texts of about 4000 bytes give some 4.8 million, so
  // the walk has to cover text far beyond 64 KiB.
  ASSERT_GT(fixture.text_bytes().size(), 65536u * 70);
  int seen = 0;
  for (jam_.seek_first(1); jam_.seek_found(); jam_.seek_next()) {
    ++seen;
    jam_.read_header();
    ASSERT_EQ(jam_.get_to(), "To " + std::to_string(seen));
    // Opens only some of the texts, so the reader has to jump over nearly 100 texts at a time
    // instead of reading them in sequence.
    if (seen % 97 == 0 || seen == kMessages) {
      jam_.start_text();
      // The first line is cut at 255 characters, mostly dots; what comes before the first dot
      // names the message and shows that the text belongs to this header.
      std::string first = jam_.get_line(255);
      ASSERT_EQ(first.substr(0, first.find('.')), "Message#" + std::to_string(seen));
    }
  }
  EXPECT_EQ(seen, kMessages);
  // The forward walk stopped one past the last message, so the first seek_prior lands on message
  // 1203 and the last on message 1.
  for (int i = kMessages; i >= 1; i -= 1) {
    jam_.seek_prior();
    jam_.read_header();
    ASSERT_EQ(jam_.get_to(), "To " + std::to_string(i));
  }
}

TEST_F(JamReading, TextsPast64KBReadWhole) {
  JamFixture fixture;
  fixture.add(plain_message("Big", std::string(70000, 'a') + "\r"));
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  fixture.add(plain_message("After", text));
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  std::vector<std::string> big = lines(255);
  // Without spaces the text breaks at every 255 characters: 274 full lines make 69870, and the
  // remaining 130 are the 275th line.
  ASSERT_EQ(big.size(), (70000 + 254) / 255);
  EXPECT_EQ(big.back(), std::string(70000 % 255, 'a'));
  jam_.seek_next();
  jam_.read_header();
  std::vector<std::string> got = lines();
  // Its text starts behind the 70001 bytes of the first one. The LF of each CR LF must vanish:
  // kept, it would stand at the head of the next line. The ASSERT also guards the indexing below.
  ASSERT_EQ(got.size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(got[i], "line " + std::to_string(i));
}

// Reads a text from a one-message base and gives its lines with the
// wrapped flag and end state after each. As in every format, a text whose
// last line ends with a CR ends with one more call that finds nothing left:
// an empty line, wrapped.
struct LineCase {
  // One row of the table. The vectors lines and wrapped run in parallel, with one entry for each
  // get_line call, the closing empty one included.
  const char* name;
  std::string text;
  uint16_t max;
  std::vector<std::string> lines;
  std::vector<bool> wrapped;
};

// The wrapped flag is false only for a line ended by a CR. With a limit of 10, "aaaa bbbb " fits
// with its space; in "aaaaa bbbb cccc" the space after "bbbb" would be the eleventh character, so
// the line goes back to "aaaaa ". A line of exactly 78 before a CR is broken at its space in the
// same way. Soft CRs (0x8D) and NULs are skipped.
TEST_F(JamReading, GetLineKeepsEveryCharacterAndWrapsAtSpaces) {
  const std::string hundred(100, 'x');
  const std::string full_line = std::string(70, 'a') + " " + std::string(7, 'b');  // 78
  const LineCase cases[] = {
      {"two CR lines", "ABC\rDEF\r", 78, {"ABC", "DEF", ""}, {false, false, true}},
      {"no final CR", "ABC\rDEF", 78, {"ABC", "DEF"}, {false, true}},
      {"one letter", "x", 78, {"x"}, {true}},
      {"CR LF ends", "Hello world\r\nBye\r\n", 78, {"Hello world", "Bye", ""},
       {false, false, true}},
      {"soft CR and NUL", std::string("Ab\x8D" "c\0d\r", 7), 78, {"Abcd", ""}, {false, true}},
      {"long word", hundred + "\r", 78, {hundred.substr(0, 78), hundred.substr(78), ""},
       {true, false, true}},
      {"wrap at space", "aaaa bbbb cccc\r", 10, {"aaaa bbbb ", "cccc", ""},
       {true, false, true}},
      {"space that does not fit", "aaaaa bbbb cccc\r", 10, {"aaaaa ", "bbbb cccc", ""},
       {true, false, true}},
      {"full line before CR", full_line + "\r", 78,
       {std::string(70, 'a') + " ", std::string(7, 'b'), ""}, {true, false, true}},
      {"leading space kept", " lead\r", 78, {" lead", ""}, {false, true}},
      {"one space dropped after a wrap", "aaaa   bb\r", 5, {"aaaa ", " bb", ""}, {true, false, true}},
      {"empty lines", "\r\rx\r", 78, {"", "", "x", ""},
       {false, false, false, true}},
  };
  for (const LineCase& c : cases) {
    JamFixture fixture;
    fixture.add(plain_message("T", c.text));
    fixture.write(base());
    JamBase jam;
    jam.set_base_path(base());
    ASSERT_EQ(jam.open_base(), 0);
    jam.seek_first(1);
    jam.read_header();
    jam.start_text();
    std::vector<std::string> got;
    std::vector<bool> wrapped;
    // The longest row needs four calls; the limit of 10 turns a text that never ends into a failed
    // comparison instead of an endless loop.
    while (!jam.end_of_text() && got.size() < 10) {
      got.push_back(jam.get_line(c.max));
      wrapped.push_back(jam.line_was_wrapped());
    }
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(wrapped, c.wrapped) << c.name;
    // A call after the end is allowed and gives the same empty, wrapped line again.
    EXPECT_EQ(jam.get_line(c.max), "") << c.name;
    EXPECT_TRUE(jam.line_was_wrapped()) << c.name;
    jam.close_base();
  }
}

TEST_F(JamReading, TextPositionsSaveAndRestoreTheReadPoint) {
  JamFixture fixture;
  fixture.add(plain_message("T", "first\rsecond\r"));
  open(fixture);
  jam_.seek_first(1);
  jam_.read_header();
  jam_.start_text();
  EXPECT_EQ(jam_.get_char(), 'f');
  // Saved after the "f", so restoring it must give "i" once more, even though get_line has
  // meanwhile taken the rest of the line and its CR.
  const int32_t saved = jam_.get_text_position();
  EXPECT_EQ(jam_.get_line(78), "irst");
  jam_.set_text_position(saved);
  EXPECT_EQ(jam_.get_char(), 'i');
}

// --- The lock and updating ----------------------------------------------------

class JamUpdating : public JamReading {
 protected:
  // Retry_count is shared by the whole program. A low value makes the tests that run into a held
  // lock give up soon, and the old one is kept for TearDown. The base gets messages 1 to 10, so
  // message n is index record n - 1.
  void SetUp() override {
    saved_retry_count_ = retry_count;
    retry_count = 3;
    JamFixture fixture;
    for (int i = 1; i <= 10; ++i) {
      fixture.add(plain_message("To " + std::to_string(i), "Text " + std::to_string(i) + "\r"));
    }
    open(fixture);
  }
  void TearDown() override {
    // The override replaces the inherited TearDown, so without this call jam_ would not be closed
    // here.
    JamReading::TearDown();
    retry_count = saved_retry_count_;
  }

  uint16_t saved_retry_count_ = 150;
};

// Meant to run in a child process, with its own JamBase and its own open files. Returns 0 when the
// lock was taken and 1 otherwise. The object is never deleted, as closing it would end the hold
// the parent wants to test against.
int take_header_lock(const std::string& base) {
  static JamBase* holder = nullptr;  // lives in the child until it exits
  holder = new JamBase;
  holder->set_base_path(base);
  if (holder->open_base() != 0) return 1;
  return holder->lock_base() ? 0 : 1;
}

TEST_F(JamUpdating, UnlockWithoutLockWritesNothing) {
  const std::vector<uint8_t> before = read_bytes(base() + ".jhr");
  EXPECT_FALSE(jam_.unlock_base());
  EXPECT_EQ(read_bytes(base() + ".jhr"), before);
}

TEST_F(JamUpdating, TheLockIsCountedAndWritesTheBaseHeaderBack) {
  ASSERT_TRUE(jam_.lock_base());
  ASSERT_TRUE(jam_.lock_base());
  EXPECT_TRUE(jam_.unlock_base());
  {
    // Two locks less one unlock leave a count of one, so the child must fail. The inner block ends
    // this child before the next one tries.
    testing::HoldingChild child([&] { return take_header_lock(base()); });
    EXPECT_FALSE(child.taken());  // still held once
  }
  EXPECT_TRUE(jam_.unlock_base());
  // Stays alive to the end of the test, so everything below runs while another process has the
  // lock.
  testing::HoldingChild child([&] { return take_header_lock(base()); });
  EXPECT_TRUE(child.taken());
  // While another process holds it, updates change nothing.
  jam_.seek_first(3);
  jam_.read_header();
  // Changes only the loaded header. Without it the rewrite would have nothing new to store, and an
  // unchanged file would prove little.
  jam_.set_received(true);
  const std::vector<uint8_t> before = read_bytes(base() + ".jhr");
  jam_.rewrite_header();
  jam_.delete_message();
  EXPECT_EQ(read_bytes(base() + ".jhr"), before);
  EXPECT_FALSE(jam_.lock_base());
}

TEST_F(JamUpdating, RewriteHeaderStoresTheFixedPartInPlace) {
  jam_.seek_first(4);
  jam_.read_header();
  jam_.set_received(true);
  jam_.set_private(true);
  std::vector<uint8_t> before = read_bytes(base() + ".jhr");
  jam_.rewrite_header();
  std::vector<uint8_t> after = read_bytes(base() + ".jhr");
  // Message 4 is index record 3, at byte 24, and its header offset lies 4 bytes further.
  const uint32_t at = get32(read_bytes(base() + ".jdx"), 3 * 8 + 4);
  EXPECT_EQ(get32(after, at + 52), 0x00000008u | 0x00000004u);
  // Patching the old bytes with the expected attribute (0x8 received, 0x4 private) and comparing
  // whole files shows that a rewrite leaves everything else alone, the base header's mod_counter
  // included.
  testing::put32(before, at + 52, 0x0000000C);
  EXPECT_EQ(after, before);  // nothing else changed

  JamBase other;
  other.set_base_path(base());
  ASSERT_EQ(other.open_base(), 0);
  other.seek_first(4);
  other.read_header();
  EXPECT_TRUE(other.is_received());
  EXPECT_EQ(other.get_to(), "To 4");
}

TEST_F(JamUpdating, DeletingKeepsEveryNumberAndMarksTheHeader) {
  const std::vector<uint8_t> index_before = read_bytes(base() + ".jdx");
  const uint32_t header_at = get32(index_before, 4 * 8 + 4);
  jam_.seek_first(5);
  jam_.read_header();
  jam_.delete_message();
  // The loaded header is already deleted, so the second call must not lower active_msgs or raise
  // mod_counter again; both are checked below.
  jam_.delete_message();  // once only

  const std::vector<uint8_t> jhr = read_bytes(base() + ".jhr");
  const std::vector<uint8_t> jdx = read_bytes(base() + ".jdx");
  ASSERT_EQ(jdx.size(), index_before.size());
  // Both halves of the index record, checksum and header offset, become all ones. The record
  // itself stays, because removing it would shift the number of every later message.
  EXPECT_EQ(get32(jdx, 4 * 8), 0xFFFFFFFFu);
  EXPECT_EQ(get32(jdx, 4 * 8 + 4), 0xFFFFFFFFu);
  for (size_t i = 0; i < jdx.size(); ++i) {
    // Message 5 is record 4, bytes 32 to 39; all bytes around it must be as before.
    if (i < 32 || i >= 40) {
      ASSERT_EQ(jdx[i], index_before[i]) << i;
    }
  }
  EXPECT_EQ(get32(jhr, header_at + 52), 0x80000000u);
  EXPECT_EQ(get32(jhr, 12), 9u);  // active_msgs
  EXPECT_EQ(get32(jhr, 8), 1u);   // mod_counter
  EXPECT_EQ(get32(jhr, 20), 1u);  // base_msg_num
  EXPECT_EQ(jam_.count_messages(), 9);

  // The walk goes on with the next message, which keeps its number.
  jam_.seek_next();
  jam_.read_header();
  EXPECT_EQ(jam_.get_stored_number(), 6);
  EXPECT_EQ(jam_.get_to(), "To 6");

  // The deleted number reads as an empty, deleted message.
  jam_.seek_first(5);
  jam_.read_header();
  EXPECT_TRUE(jam_.is_deleted());
  EXPECT_EQ(jam_.get_to(), "");
  EXPECT_EQ(jam_.get_stored_number(), 5);
  EXPECT_TRUE(lines().empty());

  // Deleting the first and the last keeps base_msg_num and the index length.
  for (int32_t n : {1, 10}) {
    jam_.seek_first(n);
    jam_.read_header();
    jam_.delete_message();
  }
  EXPECT_EQ(read_bytes(base() + ".jdx").size(), index_before.size());
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), 20), 1u);
  // Three of the ten are gone, so 7 are counted, yet the highest number stays 10 because it
  // follows the length of the index and not the count.
  EXPECT_EQ(jam_.count_messages(), 7);
  EXPECT_EQ(jam_.get_highest_number(), 10);

  // A message stored afterwards takes a number nobody has.
  jam_.start_new_message();
  jam_.set_to("New");
  jam_.put_line("new");
  ASSERT_EQ(jam_.write_message(), 0);
  jam_.seek_first(11);
  jam_.read_header();
  EXPECT_EQ(jam_.get_to(), "New");
  // Reads the number stored at byte 48 of the new header, found through index record 10. It must
  // be 11, not 8 as the count of remaining messages would suggest.
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), get32(read_bytes(base() + ".jdx"), 10 * 8 + 4) + 48),
            11u);
}

TEST_F(JamUpdating, AMessageDeletedByAnotherProgramIsNotCountedTwice) {
  jam_.seek_first(2);
  jam_.read_header();
  JamBase other;
  other.set_base_path(base());
  ASSERT_EQ(other.open_base(), 0);
  other.seek_first(2);
  other.read_header();
  other.delete_message();
  other.close_base();
  // The header loaded in jam_ dates from before the other delete and still looks undeleted. Both
  // calls have to go by what is on disk now, or active_msgs would fall to 8.
  jam_.delete_message();
  jam_.rewrite_header();
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), 12), 9u);
  EXPECT_EQ(get32(read_bytes(base() + ".jhr"), 8), 1u);
}

// The windows hold what another program changes in place until the lock
// shows (mod_counter) that the base changed; what it appends is always seen.
TEST_F(JamUpdating, WindowsAreDroppedWhenAnotherWriterChangedTheBase) {
  jam_.seek_first(1);
  jam_.read_header();  // the windows now hold all ten messages
  JamBase other;
  other.set_base_path(base());
  ASSERT_EQ(other.open_base(), 0);
  other.seek_first(3);
  other.read_header();
  other.delete_message();

  // Nothing is changed under this lock. Taking it is enough to read the new mod_counter and drop
  // the stale windows, which would otherwise still show message 3.
  ASSERT_TRUE(jam_.lock_base());
  ASSERT_TRUE(jam_.unlock_base());
  jam_.seek_first(3);
  jam_.read_header();
  EXPECT_TRUE(jam_.is_deleted());
  EXPECT_EQ(jam_.get_to(), "");

  // A walk that reached the end sees a message stored afterwards.
  jam_.seek_first(10);
  jam_.seek_next();
  ASSERT_FALSE(jam_.seek_found());
  other.start_new_message();
  other.set_to("Late");
  other.put_line("late text");
  ASSERT_EQ(other.write_message(), 0);
  // Asked again without a new seek: the position one past message 10 has become message 11 through
  // the other writer's append.
  ASSERT_TRUE(jam_.seek_found());
  jam_.read_header();
  EXPECT_EQ(jam_.get_to(), "Late");
  EXPECT_EQ(jam_.get_stored_number(), 11);
  EXPECT_EQ(lines(), (std::vector<std::string>{"late text"}));
  other.close_base();
}

TEST_F(JamUpdating, OurOwnRewriteIsSeenThroughTheWindow) {
  jam_.seek_first(2);
  jam_.read_header();
  ASSERT_FALSE(jam_.is_received());
  jam_.set_received(true);
  jam_.rewrite_header();
  // Moving on to message 3 and back in the loop forces message 2 to be loaded again, so the flags
  // come from the base and not from the header still in memory. No other writer is involved, so
  // the windows must take in the object's own writes.
  jam_.seek_first(3);
  jam_.read_header();
  jam_.delete_message();
  for (int32_t n : {2, 3}) {
    jam_.seek_first(n);
    jam_.read_header();
    EXPECT_EQ(jam_.is_received(), n == 2) << n;
    EXPECT_EQ(jam_.is_deleted(), n == 3) << n;
  }
}

// --- Updates after a pack moved what was read --------------------------------
//
// `mbtool pack` beside the notifier: the notifier reads a header, the pack
// moves that header and its text down over deleted ones, then the notifier
// marks the message received and deletes it. The updates must land on the
// message where it lies now, and write only what they changed.

// Deletes messages `first` to `last` through another object, as the
// notifier's earlier work or a purge leaves them for a pack.
void delete_through_another(const std::string& base, int32_t first, int32_t last) {
  JamBase other;
  other.set_base_path(base);
  ASSERT_EQ(other.open_base(), 0);
  for (int32_t n = first; n <= last; ++n) {
    other.seek_first(n);
    other.read_header();
    other.delete_message();
  }
  other.close_base();
}

void pack(const std::string& base) {
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base, {}, &report)) << report.failure;
  ASSERT_FALSE(report.nothing_to_do);
}

void pack_after_deleting(const std::string& base, int32_t number) {
  delete_through_another(base, number, number);
  pack(base);
}

std::vector<std::string> problems_and_warnings(const std::string& base) {
  Findings findings;
  jam::survey_base(base)->check(findings);
  std::vector<std::string> all = findings.problems();
  all.insert(all.end(), findings.warnings().begin(), findings.warnings().end());
  return all;
}

TEST_F(JamUpdating, AnUpdateReachesTheHeaderAPackMoved) {
  delete_through_another(base(), 1, 5);
  jam_.seek_first(8);
  jam_.read_header();
  ASSERT_EQ(jam_.get_to(), "To 8");
  const uint32_t read_at = get32(read_bytes(base() + ".jdx"), 7 * 8 + 4);
  pack(base());
  ASSERT_NE(get32(read_bytes(base() + ".jdx"), 7 * 8 + 4), read_at) << "the pack moved nothing";

  jam_.set_received(true);
  jam_.rewrite_header();
  EXPECT_EQ(jam_.last_error(), 0);
  jam_.seek_first(9);
  jam_.read_header();
  jam_.delete_message();
  EXPECT_EQ(jam_.last_error(), 0);

  JamBase fresh;
  fresh.set_base_path(base());
  ASSERT_EQ(fresh.open_base(), 0);
  for (int32_t n = 6; n <= 10; ++n) {
    ASSERT_TRUE(seek_stored_number(fresh, n)) << n;
    EXPECT_EQ(fresh.is_received(), n == 8) << n;
    EXPECT_EQ(fresh.is_deleted(), n == 9) << n;
    if (n == 9) continue;
    EXPECT_EQ(fresh.get_to(), "To " + std::to_string(n));
    fresh.start_text();
    std::string text;
    while (!fresh.end_of_text()) text += fresh.get_line(78);
    EXPECT_EQ(text, "Text " + std::to_string(n)) << n;
  }
  EXPECT_EQ(fresh.count_messages(), 4);
  fresh.close_base();
  EXPECT_TRUE(problems_and_warnings(base()).empty()) << problems_and_warnings(base()).front();
}

// A reader takes no lock and keeps windows on the files. A pack between two
// messages of a walk moves the texts under it: what it reads of the next
// message must still be that message, never the bytes the pack has put
// where its text was, and an update afterwards marks that same message.
TEST_F(JamUpdating, AWalkGoesOnWithTheRightTextsAfterAPack) {
  delete_through_another(base(), 1, 1);
  jam_.seek_first(2);
  jam_.read_header();  // the index and header windows hold every message
  pack(base());
  for (int32_t n = 3; n <= 10; ++n) {
    jam_.seek_first(n);
    jam_.read_header();
    ASSERT_EQ(jam_.get_to(), "To " + std::to_string(n));
    EXPECT_EQ(lines(), (std::vector<std::string>{"Text " + std::to_string(n)})) << n;
    EXPECT_FALSE(jam_.text_incomplete()) << n;
  }
  jam_.seek_first(5);
  jam_.read_header();
  pack_after_deleting(base(), 3);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Text 5"}));
  jam_.set_received(true);
  jam_.rewrite_header();
  EXPECT_EQ(jam_.last_error(), 0);
  JamBase fresh;
  fresh.set_base_path(base());
  ASSERT_EQ(fresh.open_base(), 0);
  for (int32_t n = 4; n <= 10; ++n) {
    ASSERT_TRUE(seek_stored_number(fresh, n)) << n;
    EXPECT_EQ(fresh.is_received(), n == 5) << n;
  }
  fresh.close_base();
}

// Headers beyond the header window: after a pack, the window is read again
// at the record's old offset unless the index, read before the pack, is
// read again too.
TEST_F(JamReading, AWalkBeyondTheHeaderWindowAfterAPackReadsTheRightHeaders) {
  JamFixture fixture;
  constexpr int kMessages = 400;  // about 100 KiB of headers
  for (int i = 1; i <= kMessages; ++i) {
    fixture.add(plain_message("To " + std::to_string(i), "Text " + std::to_string(i) + "\r", "Sender",
                              std::string(150, 's')));
  }
  open(fixture);
  delete_through_another(base(), 1, 20);
  jam_.seek_first(21);
  jam_.read_header();
  pack(base());
  for (int32_t n = 22; n <= kMessages; ++n) {
    jam_.seek_first(n);
    jam_.read_header();
    ASSERT_EQ(jam_.get_to(), "To " + std::to_string(n));
    ASSERT_EQ(lines(), (std::vector<std::string>{"Text " + std::to_string(n)})) << n;
  }
}

// A text longer than the text window, moved by a pack while it is read:
// the reader follows it and goes on where it was, lines and saved
// positions alike.
TEST_F(JamReading, ATextMovedWhileItIsReadIsFollowed) {
  JamFixture fixture;
  std::string long_text;
  for (int i = 0; long_text.size() < 200000; ++i) long_text += "line " + std::to_string(i) + "\r";
  fixture.add(plain_message("Gone", std::string(5000, 'g') + "\r"));
  fixture.add(plain_message("Long", long_text));
  open(fixture);
  delete_through_another(base(), 1, 1);
  jam_.seek_first(2);
  jam_.read_header();
  jam_.start_text();
  std::string read;
  while (read.size() < 1000) read += jam_.get_line(78) + "\r";
  const int32_t saved = jam_.get_text_position();
  const std::string at_saved = jam_.get_line(78);
  jam_.set_text_position(saved);
  pack(base());
  while (!jam_.end_of_text()) {
    std::string line = jam_.get_line(78);
    if (jam_.end_of_text() && line.empty() && jam_.line_was_wrapped()) break;
    read += line + "\r";
  }
  EXPECT_FALSE(jam_.text_incomplete());
  EXPECT_EQ(read, long_text);
  jam_.set_text_position(saved);
  EXPECT_EQ(jam_.get_line(78), at_saved);
}

// Dead text ahead of the live ones: the pack moves every text down and
// rewrites each header in place with its new text offset. An update that
// wrote back the fixed part it had read would point the header at the old
// offset, past the end of the packed ".jdt".
TEST_F(JamReading, AnUpdateKeepsTheTextOffsetAPackWrote) {
  JamFixture fixture;
  const std::string dead = "text of a message dropped long ago\r";
  fixture.text_bytes().assign(dead.begin(), dead.end());
  for (int i = 1; i <= 3; ++i) {
    fixture.add(plain_message("To " + std::to_string(i), "Text " + std::to_string(i) + "\r"));
  }
  open(fixture);
  jam_.seek_first(2);
  jam_.read_header();
  const std::vector<uint8_t> index = read_bytes(base() + ".jdx");
  pack(base());
  ASSERT_EQ(read_bytes(base() + ".jdx"), index) << "the headers were to stay in place";
  jam_.set_received(true);
  jam_.rewrite_header();
  EXPECT_EQ(jam_.last_error(), 0);
  EXPECT_TRUE(problems_and_warnings(base()).empty()) << problems_and_warnings(base()).front();
  JamBase fresh;
  fresh.set_base_path(base());
  ASSERT_EQ(fresh.open_base(), 0);
  ASSERT_TRUE(seek_stored_number(fresh, 2));
  EXPECT_TRUE(fresh.is_received());
  fresh.start_text();
  EXPECT_EQ(fresh.get_line(78), "Text 2");
  fresh.close_base();
}

// Where the number now leads to another message's header, nothing is
// written, the error stays in the object, and reading the message again
// shows that the change did not happen.
TEST_F(JamUpdating, AnUpdateOfAMessageThatIsNoLongerThereFailsVisibly) {
  jam_.seek_first(4);
  jam_.read_header();
  std::vector<uint8_t> index = read_bytes(base() + ".jdx");
  std::copy_n(index.begin() + 4 * 8, 8, index.begin() + 3 * 8);  // 4 now leads to 5's header
  testing::write_bytes(base() + ".jdx", index);
  const std::vector<uint8_t> header_before = read_bytes(base() + ".jhr");
  jam_.set_received(true);
  jam_.rewrite_header();
  EXPECT_EQ(jam_.last_error(), kJamMessageChanged);
  jam_.delete_message();
  EXPECT_EQ(jam_.last_error(), kJamMessageChanged);
  EXPECT_FALSE(jam_.is_deleted());
  const std::vector<uint8_t> header_after = read_bytes(base() + ".jhr");
  // Only the base header may differ: the lock writes it back.
  EXPECT_TRUE(std::equal(header_after.begin() + 1024, header_after.end(), header_before.begin() + 1024,
                         header_before.end()));
  EXPECT_EQ(get32(header_after, 12), 10u);
  EXPECT_EQ(read_bytes(base() + ".jdx"), index);
  ASSERT_TRUE(jam_.lock_base());  // drops what the windows held
  ASSERT_TRUE(jam_.unlock_base());
  ASSERT_TRUE(seek_stored_number(jam_, 5));
  EXPECT_FALSE(jam_.is_received());
}

// What another program changed in the header since we read it stays: an
// update writes only the fields (and attribute bits) its setters changed.
TEST_F(JamUpdating, AnUpdateKeepsWhatAnotherProgramChangedMeanwhile) {
  jam_.seek_first(3);
  jam_.read_header();
  JamBase other;
  other.set_base_path(base());
  ASSERT_EQ(other.open_base(), 0);
  other.seek_first(3);
  other.read_header();
  other.set_private(true);
  other.set_reply_to(7);
  other.rewrite_header();
  other.close_base();
  jam_.set_received(true);
  jam_.set_next_reply(9);
  jam_.rewrite_header();
  JamBase fresh;
  fresh.set_base_path(base());
  ASSERT_EQ(fresh.open_base(), 0);
  fresh.seek_first(3);
  fresh.read_header();
  EXPECT_TRUE(fresh.is_private());
  EXPECT_TRUE(fresh.is_received());
  EXPECT_EQ(fresh.get_reply_to(), 7);
  EXPECT_EQ(fresh.get_next_reply(), 9);
  fresh.close_base();
}

// get_text_block gives exactly the characters get_char gives, in pieces of
// any size, across text windows and up to the end of a short ".jdt"; only
// the 0 of the read that finds nothing left, which ends the text, is left
// out, and the text has ended when the blocks run out.
TEST_F(JamReading, TextBlocksMatchTheCharacterReader) {
  JamFixture fixture;
  std::string long_text;
  for (int i = 0; long_text.size() < 150000; ++i) long_text += "line " + std::to_string(i) + "\r";
  fixture.add(plain_message("Long", long_text));
  fixture.add(plain_message("Short", "Hi\r"));
  const uint32_t cut = fixture.add(plain_message("Cut", "Cut short\r"));
  // Claims 1 MiB for a text of 10 bytes that ends the file, so the blocks have to stop at the end
  // of the file.
  testing::put32(fixture.header_bytes(), cut + 64, 0x00100000);  // txt_len past the file
  open(fixture);
  for (int32_t number : {1, 2, 3}) {
    jam_.seek_first(number);
    jam_.read_header();
    jam_.start_text();
    std::string by_char;
    while (!jam_.end_of_text()) by_char.push_back(static_cast<char>(jam_.get_char()));
    const std::string stored = number == 1 ? long_text : number == 2 ? "Hi\r" : "Cut short\r";
    // This loop also stores the read that finds nothing left, hence one 0 more than the text has.
    // The blocks below must come without it.
    EXPECT_EQ(by_char, stored + '\0');
    // Single bytes, a size that does not divide 65536, and a block larger than 64 KiB, so block
    // borders fall at many places in the long text.
    for (size_t piece : {1u, 1000u, 70000u}) {
      jam_.seek_first(number);
      jam_.read_header();
      jam_.start_text();
      std::string by_block;
      std::vector<uint8_t> buffer(piece);
      // A return of 0 ends the loop; a shorter block alone does not mean the end, so callers must
      // use the returned count.
      while (size_t n = jam_.get_text_block(buffer.data(), piece)) {
        by_block.append(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
      }
      EXPECT_EQ(by_block, stored) << "message " << number << ", pieces of " << piece;
      EXPECT_TRUE(jam_.end_of_text());
    }
  }
}

// The notifier's walk: read, extract, mark received, rewrite, delete, next.
TEST_F(JamReading, TheReadingProtocolVisitsEveryMessageAndLine) {
  JamFixture fixture;
  fixture.add(plain_message("A", "REPLY-TO: a@b\r\rBody one\rEnd one\r"));
  fixture.add(plain_message("B", "FROM: c@d\r\rBody two\rlast line without CR"));
  fixture.add(plain_message("C", "FROM: e@f\r\n\r\nBody three\r\n"));
  open(fixture);
  std::vector<int32_t> numbers;
  std::vector<std::vector<std::string>> texts;
  for (jam_.seek_first(1); jam_.seek_found(); jam_.seek_next()) {
    jam_.read_header();
    if (jam_.is_deleted()) continue;
    numbers.push_back(jam_.get_message_number());
    std::vector<std::string> text;
    jam_.start_text();
    while (!jam_.end_of_text()) text.push_back(jam_.get_line(78));
    texts.push_back(text);
    jam_.set_received(true);
    jam_.rewrite_header();
    // Comes after the text has been read and the header rewritten, since the deleted message can
    // no longer be reached through the index. The seek_next of the loop still works from the same
    // position.
    jam_.delete_message();
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{
                       {"REPLY-TO: a@b", "", "Body one", "End one", ""},
                       {"FROM: c@d", "", "Body two", "last line without CR"},
                       {"FROM: e@f", "", "Body three", ""}}));
  EXPECT_EQ(jam_.count_messages(), 0);

  // A second object starts with nothing in memory, so it shows that the deletions are in the files
  // and that the three numbers still exist.
  JamBase again;
  again.set_base_path(base());
  ASSERT_EQ(again.open_base(), 0);
  for (again.seek_first(1); again.seek_found(); again.seek_next()) {
    again.read_header();
    EXPECT_TRUE(again.is_deleted()) << again.get_stored_number();
  }
  EXPECT_EQ(again.get_highest_number(), 3);
}

// The control lines of the subfields come in their stored order, written as
// the other formats write them, followed by the 0x01 lines of the text;
// names, subject, addresses and files are no control lines.
TEST_F(JamReading, ControlLinesComeFromTheSubfieldsInStoredOrderThenTheText) {
  JamFixture fixture;
  FixtureMessage m;
  // Six of the sixteen subfields give no line: 3, 2, 6, 0, 9 and the unknown kind 1000, whose
  // explicit length keeps its leading NUL. Kind 2000 is passed on as it is, while the others get
  // the name of their line in front, FLAGS and Via without a colon.
  m.subfields = {{2000, "TZUTC: 0100"}, {3, "Sysop"},
                 {4, "2:250/2 1a2b"},   {2, "Sender"},
                 {5, "2:250/1 99"},     {7, "Writer 1"},
                 {6, "Subject"},        {2000, "CHRS: CP866 2"},
                 {0, "2:250/2"},        {2001, "250/1 2"},
                 {2002, "250/2 1"},     {2003, "DIR"},
                 {2004, "-0300"},       {8, "2:250/2 @2026"},
                 {9, "file.zip"},       {1000, std::string("\x00\x01", 2)}};
  m.text =
      "\x01"
      "X-TEXT: in text\rBody\r";
  fixture.add(m);
  fixture.add(plain_message("Second", "Two\r"));
  open(fixture);

  jam_.seek_first(1);
  jam_.read_header();
  EXPECT_EQ(jam_.get_control_lines(),
            (std::vector<std::string>{"TZUTC: 0100", "MSGID: 2:250/2 1a2b", "REPLY: 2:250/1 99",
                                      "PID: Writer 1", "CHRS: CP866 2", "SEEN-BY: 250/1 2",
                                      "PATH: 250/2 1", "FLAGS DIR", "TZUTC: -0300",
                                      "Via 2:250/2 @2026", "X-TEXT: in text"}));
  // The text reads from its start afterwards.
  EXPECT_EQ(jam_.get_line(78),
            "\x01"
            "X-TEXT: in text");

  jam_.seek_next();
  jam_.read_header();
  // The first message's lines must not carry over to a message that has none.
  EXPECT_TRUE(jam_.get_control_lines().empty());
}

}  // namespace
}  // namespace morvalen
