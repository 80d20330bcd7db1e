// SPDX-License-Identifier: MIT
// A Squish base as husky's tosser leaves it (through its smapi library,
// byte for byte as below): every message's control lines in the frame's
// control area, each behind 0x01, none ended, the run ended by one NUL;
// SEEN-BY and PATH at the end of the text, which has no NUL of its own.
// mbtool copy of it into every format keeps every control line and the
// trailer, and reading it shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

struct TossedMessage {
  uint32_t umsgid;
  std::string from, to, subject;
  std::string control;  // the control area, its NUL included
  std::string text;
};

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The base header (256 bytes), frames of a 28-byte header, a 238-byte
// message header, the control area and the text, one after the other, and
// an index record (frame, unique number, recipient hash) per message.
void write_tossed_base(const std::string& base, const std::vector<TossedMessage>& messages) {
  std::vector<uint8_t> data(256, 0), index;
  std::vector<uint32_t> offsets;
  uint32_t at = 256;
  for (const TossedMessage& m : messages) {
    offsets.push_back(at);
    at += 28 + 238 + static_cast<uint32_t>(m.control.size() + m.text.size());
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const TossedMessage& m = messages[i];
    const uint32_t f = offsets[i];
    const uint32_t length = 238 + static_cast<uint32_t>(m.control.size() + m.text.size());
    put32(data, f + 0, 0xAFAE4453);
    put32(data, f + 4, i + 1 < messages.size() ? offsets[i + 1] : 0);
    put32(data, f + 8, i > 0 ? offsets[i - 1] : 0);
    put32(data, f + 12, length);
    put32(data, f + 16, length);
    put32(data, f + 20, static_cast<uint32_t>(m.control.size()));
    put16(data, f + 24, 0);
    put16(data, f + 26, 0);
    const size_t h = f + 28;
    put32(data, h + 0, 0);  // attributes: none, as tossed echomail
    put_text(data, h + 4, m.from);
    put_text(data, h + 40, m.to);
    put_text(data, h + 76, m.subject);
    for (size_t a : {h + 148, h + 156}) {  // 2:250/2.0 and 2:250/1.0
      put16(data, a, 2);
      put16(data, a + 2, 250);
      put16(data, a + 4, a == h + 148 ? 2 : 1);
    }
    // 12 Apr 2026, 10:53:20: the date word first, then the time word.
    put32(data, h + 164, (0x56AAu << 16) | 0x5C8C);
    put32(data, h + 168, (0x56AAu << 16) | 0x5C8C);
    put32(data, h + 214, m.umsgid);  // smapi keeps the unique number here too
    put_text(data, h + 218, "12 Apr 26  10:53:21");
    put_text(data, h + 238, m.control);
    put_text(data, h + 238 + m.control.size(), m.text);
    put32(index, i * 12 + 0, f);
    put32(index, i * 12 + 4, m.umsgid);
    put32(index, i * 12 + 8, 0);
  }
  put16(data, 0, 256);
  put32(data, 4, static_cast<uint32_t>(messages.size()));
  put32(data, 8, static_cast<uint32_t>(messages.size()));
  put32(data, 20, messages.empty() ? 1 : messages.back().umsgid + 1);
  put_text(data, 24, base);
  put32(data, 104, offsets.front());
  put32(data, 108, offsets.back());
  put32(data, 120, at);
  put16(data, 130, 28);
  data.resize(at);
  write_bytes(base + ".sqd", data);
  write_bytes(base + ".sqi", index);
  write_bytes(base + ".sql", {});
}

std::string area(const std::string& lines) { return lines + std::string(1, '\0'); }

const std::vector<TossedMessage>& tossed() {
  static const std::vector<TossedMessage> messages = {
      {5, "Ivan Petrov", "All", "Kernel 6.9",
       area("\x01MSGID: 2:250/2 661a2b3c\x01PID: hpt/lnx 1.9.0-cur\x01TZUTC: 0300\x01"
            "CHRS: CP866 2"),
       "Hello all\r--- GoldED+/LNX\r * Origin: Test (2:250/2)\rSEEN-BY: 250/1 2\r\x01PATH: 250/2\r"},
      {6, "Anna Berg", "Ivan Petrov", "Re: Kernel 6.9",
       area("\x01MSGID: 2:250/3 661a2c00\x01REPLY: 2:250/2 661a2b3c\x01TZUTC: 0100"),
       "Ivan wrote:\r\r IP> Hello all\r\rHi.\r--- \r * Origin: Other (2:250/3)\rSEEN-BY: 250/1 2 3\r"
       "\x01PATH: 250/3 2\r"},
      {9, "Ivan Petrov", "Anna Berg", "Re: Kernel 6.9",
       area("\x01MSGID: 2:250/2 661a2d11\x01REPLY: 2:250/3 661a2c00\x01"
            "FLAGS NPD"),
       "Thanks\r"},
  };
  return messages;
}

const std::vector<std::vector<std::string>> kControlLines = {
    {"MSGID: 2:250/2 661a2b3c", "PID: hpt/lnx 1.9.0-cur", "TZUTC: 0300", "CHRS: CP866 2",
     "SEEN-BY: 250/1 2", "PATH: 250/2"},
    {"MSGID: 2:250/3 661a2c00", "REPLY: 2:250/2 661a2b3c", "TZUTC: 0100", "SEEN-BY: 250/1 2 3",
     "PATH: 250/3 2"},
    {"MSGID: 2:250/2 661a2d11", "REPLY: 2:250/3 661a2c00", "FLAGS NPD"},
};

// The JSON export's lines, one per message.
std::vector<std::string> exported(const std::string& area_id) {
  RunResult json = mbtool({"export", area_id, "--format", "json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < json.out.size();) {
    size_t end = json.out.find('\n', at);
    if (end == std::string::npos) end = json.out.size();
    if (end > at) lines.push_back(json.out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Every control line of every tossed message, and its text, in `area_id`.
void expect_every_control_line(const std::string& area_id) {
  const std::vector<std::string> messages = exported(area_id);
  ASSERT_EQ(messages.size(), tossed().size());
  for (size_t i = 0; i < messages.size(); ++i) {
    for (const std::string& line : kControlLines[i]) {
      // SEEN-BY is a line of the text in every format but JAM, which
      // keeps it among its control lines.
      const std::string shown = line.rfind("SEEN-BY", 0) == 0 ? line : "\"" + line + "\"";
      EXPECT_NE(messages[i].find(shown), std::string::npos)
          << line << " in message " << i + 1 << ": " << messages[i];
    }
    EXPECT_NE(messages[i].find("\"subject\":\"" + tossed()[i].subject + "\""), std::string::npos);
  }
  EXPECT_NE(messages[0].find("Hello all\\r--- GoldED+/LNX\\r"), std::string::npos) << messages[0];
}

TEST(MbtoolSquishPeer, ReadsTheControlLinesOfATossedBase) {
  TempDir dir;
  write_tossed_base(dir.file("ru.linux"), tossed());
  ASSERT_NO_FATAL_FAILURE(expect_every_control_line("S" + dir.file("ru.linux.sqd")));
  RunResult read = mbtool({"read", "S" + dir.file("ru.linux.sqd"), "2"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("REPLY: 2:250/2 661a2b3c"), std::string::npos) << read.out;
}

// husky names an area's files by its whole name: the area ru.linux is
// ru.linux.sqd, and is found by that name.
TEST(MbtoolSquishPeer, AnAreaNamedWithDotsIsTheBaseOfThatWholeName) {
  TempDir dir;
  write_tossed_base(dir.file("ru.linux"), tossed());
  RunResult listed = mbtool({"list", "S" + dir.file("ru.linux")});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
  RunResult checked = mbtool({"check", "S" + dir.file("ru.linux")});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out.find("warning"), std::string::npos) << checked.out;
}

// Mail an older version stored for ru.linux went to ru.sqd: check says so.
TEST(MbtoolSquishPeer, CheckWarnsOfABaseStoredUnderTheOldName) {
  TempDir dir;
  write_tossed_base(dir.file("ru"), tossed());
  ASSERT_EQ(mbtool({"create", "S" + dir.file("ru.linux")}).exit_code, 0);
  RunResult checked = mbtool({"check", "S" + dir.file("ru.linux")});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("warning: " + dir.file("ru.sqd") + ":"), std::string::npos)
      << checked.out;
}

class MbtoolSquishPeerCopy : public ::testing::TestWithParam<char> {};

TEST_P(MbtoolSquishPeerCopy, CopyKeepsEveryControlLine) {
  TempDir dir;
  write_tossed_base(dir.file("ru.linux"), tossed());
  const std::string dest = area_id(GetParam(), dir.path(), 2);
  RunResult copied = mbtool({"copy", "S" + dir.file("ru.linux.sqd"), dest});
  ASSERT_EQ(copied.exit_code, 0) << copied.out << copied.err;
  expect_every_control_line(dest);
  // The second of the written date, where the destination keeps seconds
  // (in Squish whole through the date's text).
  if (GetParam() == 'S') {
    EXPECT_NE(exported(dest).front().find("\"time\":\"10:53:21\""), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolSquishPeerCopy, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

}  // namespace
}  // namespace morvalen::testing
