// SPDX-License-Identifier: MIT
// One message, the same in every format, through mbtool: read shows the
// control lines before the body and the SEEN-BY/PATH trailer after it
// wherever the format keeps them; copy stores whole messages (control
// lines, body, trailer) and names what the destination could not keep
// (seconds, say) instead of claiming every field; the numbers list shows
// are taken to keys before anything is done by them; the JSON lines carry
// the date and time in ISO 8601 too.
#include <gtest/gtest.h>

#include <morvalen/morvalen.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// A letter with kludges, a body and a trailer, written at 09:07:33.
Message letter(const std::string& subject) {
  Message m;
  m.from = "Eva Lindqvist";
  m.to = "Sysop";
  m.subject = subject;
  m.orig = {2, 201, 100, 0};
  m.dest = {2, 201, 200, 0};
  m.written = {2026, 12, 24, 9, 7, 33};
  m.control_lines = {"MSGID: 2:201/100 1a2b3c4d", "PID: whole 1"};
  m.text = "First line\rSecond line\r";
  m.trailer = {"SEEN-BY: 201/100 200", "PATH: 201/100"};
  return m;
}

void put_le16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The area `id` with `messages` stored through the library.
void make_area(const std::string& id, const std::vector<Message>& messages) {
  for (const std::string& directory : {std::filesystem::path(id.substr(1)).parent_path().string()}) {
    if (!directory.empty()) std::filesystem::create_directories(directory);
  }
  RunResult created = mbtool({"create", id});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  for (const Message& m : messages) ASSERT_TRUE(area->append(m)) << id;
}

// The number list shows for the first message of `id` (a new *.MSG
// directory begins at 2, after its high-water mark).
std::string first_number(const std::string& id) {
  RunResult listed = mbtool({"list", id});
  const size_t start = listed.out.find_first_not_of(' ');
  return start == std::string::npos ? "" : listed.out.substr(start, listed.out.find(' ', start) - start);
}

// The read view without the address lines a format writes of its own
// where its header has no room for zones or points.
std::string without_address_lines(const std::string& view) {
  std::string out;
  for (size_t start = 0; start < view.size();) {
    size_t end = view.find('\n', start);
    end = end == std::string::npos ? view.size() : end + 1;
    const std::string line = view.substr(start, end - start);
    if (line.rfind("@INTL ", 0) != 0 && line.rfind("@FMPT ", 0) != 0 && line.rfind("@TOPT ", 0) != 0) out += line;
    start = end;
  }
  return out;
}

class WholeMessage : public ::testing::TestWithParam<char> {
 protected:
  TempDir dir_;
};

TEST_P(WholeMessage, ReadShowsControlLinesFirstAndTheTrailerLastInEveryFormat) {
  const std::string id = area_id(GetParam(), dir_.path());
  ASSERT_NO_FATAL_FAILURE(make_area(id, {letter("whole")}));
  RunResult read = mbtool({"read", id, first_number(id)});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const size_t body = read.out.find("\n\n");
  ASSERT_NE(body, std::string::npos) << read.out;
  EXPECT_EQ(without_address_lines(read.out.substr(body + 2)),
            "@MSGID: 2:201/100 1a2b3c4d\n@PID: whole 1\nFirst line\nSecond line\n"
            "SEEN-BY: 201/100 200\n@PATH: 201/100\n")
      << read.out;
}

TEST_P(WholeMessage, JsonLinesCarryTheDateAndTimeInIso8601) {
  const std::string id = area_id(GetParam(), dir_.path());
  ASSERT_NO_FATAL_FAILURE(make_area(id, {letter("dated")}));
  RunResult listed = mbtool({"list", id, "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Seconds where the format keeps them (Squish and Ezycom in steps of
  // two, Hudson none).
  const std::string written = listed.out.substr(listed.out.find("\"written\":\"") + 11, 19);
  EXPECT_EQ(written.substr(0, 17), "2026-12-24T09:07:") << listed.out;
  EXPECT_NE(listed.out.find("\"date\":\"12-24-26\""), std::string::npos) << listed.out;
}

// Every format as the destination of every format's letter: the copy
// holds the control lines once, before the body, and the trailer after it.
TEST_P(WholeMessage, CopyStoresWholeMessages) {
  const char from = GetParam();
  const std::string source = area_id(from, dir_.path(), 1);
  ASSERT_NO_FATAL_FAILURE(make_area(source, {letter("copied")}));
  int n = 2;
  for (char to : built_formats()) {
    const std::string dest = area_id(to, dir_.path(), n++);
    SCOPED_TRACE(source + " -> " + dest);
    RunResult copied = mbtool({"copy", source, dest});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    RunResult read = mbtool({"read", dest, first_number(dest)});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_NE(without_address_lines(read.out).find("\n\n@MSGID: 2:201/100 1a2b3c4d\n@PID: whole 1\nFirst line\nSecond line\n"
                            "SEEN-BY: 201/100 200\n@PATH: 201/100\n"),
              std::string::npos)
        << read.out;
    EXPECT_EQ(copied.out.find("control line"), std::string::npos) << copied.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeMessage, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) { return format_label(info.param); });

// A *.MSG message as many Unix tossers and editors leave it: FTS-0001
// header, and a text whose lines end in LF alone.
void write_lf_message(const std::string& directory) {
  std::vector<uint8_t> bytes(190, 0);
  auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), bytes.begin() + at); };
  put(0, "Eva Lindqvist");
  put(36, "Sysop");
  put(72, "Written on Unix");
  put(144, "24 Dec 26  09:07:32");
  put_le16(bytes, 166, 200);  // destination node
  put_le16(bytes, 168, 100);  // origin node
  put_le16(bytes, 172, 201);  // origin net
  put_le16(bytes, 174, 201);  // destination net
  const std::string text = "\x01MSGID: 2:201/100 1a2b3c4d\n\x01PID: unix 1\nHello there\nSecond line\n";
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  std::filesystem::create_directories(directory);
  write_bytes(directory + "/1.msg", bytes);
}

// Control lines ended by LF are control lines: a copy holds each once.
TEST(CopyOfLfLines, ControlLinesEndedByLfAreCopiedOnce) {
  TempDir dir;
  const std::vector<char> formats = built_formats();
  if (std::find(formats.begin(), formats.end(), 'F') == formats.end()) GTEST_SKIP();
  const std::string source = area_id('F', dir.path(), 1);
  write_lf_message(source.substr(1));
  int n = 2;
  for (char to : formats) {
    const std::string dest = area_id(to, dir.path(), n++);
    SCOPED_TRACE(dest);
    RunResult copied = mbtool({"copy", source, dest});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    EXPECT_EQ(copied.out.find("control line"), std::string::npos) << copied.out;
    RunResult json = mbtool({"list", dest, "--json"});
    for (const std::string line : {"\"MSGID: 2:201/100 1a2b3c4d\"", "\"PID: unix 1\""}) {
      size_t count = 0;
      for (size_t at = json.out.find(line); at != std::string::npos; at = json.out.find(line, at + 1)) ++count;
      EXPECT_EQ(count, 1u) << line << " in " << json.out;
    }
  }
}

// The seconds of the JSON line's "written" member of the first message.
std::string written_in(const std::string& id) {
  RunResult json = mbtool({"list", id, "--json"});
  const size_t at = json.out.find("\"written\":\"");
  return at == std::string::npos ? std::string() : json.out.substr(at + 11, 19);
}

uint16_t le16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A Squish message dated 09:07:32 (Squish keeps seconds in steps of two),
// copied into every format: where the copy's time lost them, the report
// says so instead of claiming every field.
TEST(CopyOfSeconds, SecondsTheDestinationCannotKeepAreReported) {
  TempDir dir;
  const std::vector<char> formats = built_formats();
  if (std::find(formats.begin(), formats.end(), 'S') == formats.end()) GTEST_SKIP();
  const std::string source = area_id('S', dir.path(), 1);
  ASSERT_NO_FATAL_FAILURE(make_area(source, {letter("timed")}));
  // The time word of the first frame's message header: seconds / 2 in its
  // low five bits.
  const std::string sqd = source.substr(1) + ".sqd";
  std::vector<uint8_t> bytes = read_bytes(sqd);
  const size_t first_frame = le16(bytes, 104) | size_t{le16(bytes, 106)} << 16;
  const size_t time_word = first_frame + 28 + 164 + 2;
  ASSERT_LT(time_word + 1, bytes.size());
  put_le16(bytes, time_word, static_cast<uint16_t>((le16(bytes, time_word) & ~0x1Fu) | 16u));
  write_bytes(sqd, bytes);
  const std::string source_written = written_in(source);
  ASSERT_EQ(source_written, "2026-12-24T09:07:32");
  int n = 2;
  for (char to : formats) {
    const std::string dest = area_id(to, dir.path(), n++);
    SCOPED_TRACE(dest);
    RunResult copied = mbtool({"copy", source, dest});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    const std::string written = written_in(dest);
    ASSERT_EQ(written.substr(0, 17), "2026-12-24T09:07:") << written;
    if (written == source_written) {
      EXPECT_EQ(copied.out.find("seconds:"), std::string::npos) << copied.out;
    } else {
      EXPECT_NE(copied.out.find("  seconds: not kept in 1 message\n"), std::string::npos) << copied.out;
      EXPECT_EQ(copied.out.find("kept every field"), std::string::npos) << copied.out;
    }
  }
}

// A *.MSG text with a kludge below the body, as some editors leave it: read
// shows it with the others, before the body, and the trailer last.
TEST(ReadView, AControlLineBelowTheBodyIsShownBeforeIt) {
  TempDir dir;
  const std::vector<char> formats = built_formats();
  if (std::find(formats.begin(), formats.end(), 'F') == formats.end()) GTEST_SKIP();
  const std::string id = area_id('F', dir.path(), 1);
  std::vector<uint8_t> bytes(190, 0);
  const std::string from = "Eva";
  std::copy(from.begin(), from.end(), bytes.begin());
  const std::string date = "24 Dec 26  09:07:32";
  std::copy(date.begin(), date.end(), bytes.begin() + 144);
  const std::string text = "\x01MSGID: 2:201/100 1\rHello\r\x01PID: late 1\rSEEN-BY: 201/100\r\x01PATH: 201/100\r";
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  std::filesystem::create_directories(id.substr(1));
  write_bytes(id.substr(1) + "/1.msg", bytes);
  RunResult read = mbtool({"read", id, "1"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("\n\n@MSGID: 2:201/100 1\n@PID: late 1\nHello\nSEEN-BY: 201/100\n@PATH: 201/100\n"),
            std::string::npos)
      << read.out;
}

// Squish shows positions, which move after every delete: each command
// takes the number list shows to the message's key first and acts by key.
TEST(ShownNumbers, ReadSetAndDeleteActOnTheMessageListShows) {
  TempDir dir;
  const std::vector<char> formats = built_formats();
  if (std::find(formats.begin(), formats.end(), 'S') == formats.end()) GTEST_SKIP();
  const std::string id = area_id('S', dir.path());
  ASSERT_NO_FATAL_FAILURE(make_area(id, {letter("Test 1"), letter("Test 2"), letter("Test 3")}));
  ASSERT_EQ(mbtool({"delete", id, "1"}).exit_code, 0);
  // Now "Test 2" shows as 1 and "Test 3" as 2.
  EXPECT_NE(mbtool({"read", id, "1"}).out.find("Subject:    Test 2\n"), std::string::npos);
  ASSERT_EQ(mbtool({"set", id, "2", "received=on"}).exit_code, 0);
  ASSERT_EQ(mbtool({"delete", id, "1"}).exit_code, 0);
  RunResult listed = mbtool({"list", id});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
  EXPECT_NE(listed.out.find("     1  R"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Test 3\n"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace morvalen::testing
