// SPDX-License-Identifier: MIT
// Hudson bases whose files are not of the format, opened as a program
// opens them (the library's Area): an info record of the wrong size is
// refused with the format's error; an info record whose counts exceed the
// records is not believed; header or index records that are no messages
// end the walk's answer with the damage instead of messages of random
// fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvalen/morvalen.h"
#include "msgbase/hudson/hudson_test_support.h"
#include "tests/support/temp_dir.h"

namespace morvalen::hudson_test {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

HandMadeBase three_messages() {
  HandMadeBase files;
  for (uint16_t n = 1; n <= 3; ++n) {
    files.add({.number = n, .to = "Reader " + std::to_string(n), .text = "text " + std::to_string(n) + "\r"});
  }
  return files;
}

struct Walked {
  std::vector<std::string> recipients;
  std::optional<Error> error;
};

Walked walk(const std::string& dir) {
  Walked walked;
  Result<Area> area = Area::open("H001" + dir + "/", Access::read_only);
  EXPECT_TRUE(area) << (area ? "" : area.error().describe());
  if (!area) return walked;
  MessageRange range = area->messages();
  for (const Message& message : range) walked.recipients.push_back(message.to);
  walked.error = range.error();
  return walked;
}

TEST(HudsonDamage, AnInfoRecordOfTheWrongSizeIsRefused) {
  for (size_t size : {size_t{0}, size_t{405}, size_t{407}, size_t{4096}}) {
    TempDir dir;
    HandMadeBase files = three_messages();
    files.info.resize(size, 0);
    files.write(dir.path());
    Result<Area> area = Area::open("H001" + dir.path() + "/", Access::read_only);
    ASSERT_FALSE(area) << size;
    EXPECT_EQ(area.error().number, kErrorInconsistent) << size;
    EXPECT_EQ(area.error().format, "Hudson");
  }
}

TEST(HudsonDamage, HeadersThatAreNoMessagesAreToldNotShown) {
  struct Case {
    const char* what;
    void (*damage)(HandMadeBase&);
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"a header file of random bytes",
       [](HandMadeBase& f) { f.header = random_bytes(f.header.size(), 7); },
       {}},
      {"an index file of random numbers on the board",
       [](HandMadeBase& f) {
         f.index = random_bytes(f.index.size(), 11);
         for (size_t at = 2; at < f.index.size(); at += 3) f.index[at] = 1;
       },
       {}},
      {"one header of random bytes",
       [](HandMadeBase& f) {
         const std::vector<uint8_t> noise = random_bytes(187, 3);
         std::copy(noise.begin(), noise.end(), f.header.begin() + 187);
       },
       {"Reader 1", "Reader 3"}},
      {"an index record naming a message the header is not",
       [](HandMadeBase& f) { put_u16(f.index, 6, 4); },
       {"Reader 1", "Reader 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HandMadeBase files = three_messages();
    c.damage(files);
    files.write(dir.path());
    const std::vector<uint8_t> headers = read_bytes(dir.file("msghdr.bbs"));
    const Walked walked = walk(dir.path());
    EXPECT_EQ(walked.recipients, c.shown);
    ASSERT_TRUE(walked.error.has_value());
    EXPECT_EQ(walked.error->number, kErrorInconsistent);
    EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), headers);  // a reader changes nothing
  }
  // The same base undamaged: no error.
  TempDir dir;
  three_messages().write(dir.path());
  const Walked walked = walk(dir.path());
  EXPECT_EQ(walked.recipients, (std::vector<std::string>{"Reader 1", "Reader 2", "Reader 3"}));
  EXPECT_FALSE(walked.error.has_value());
}

TEST(HudsonDamage, AnInfoRecordOfRandomBytesGivesNoRandomCount) {
  TempDir dir;
  HandMadeBase files = three_messages();
  std::vector<uint8_t> noise = random_bytes(406, 5);
  put_u16(noise, 2, 3);      // high_msg
  put_u16(noise, 4, 60000);  // total_msgs far beyond the three records
  files.info = noise;
  files.write(dir.path());
  auto base = open_board(dir.path(), 1);
  EXPECT_EQ(base->count_messages(), 3);
  // The next writer writes counts that are the base's.
  base->start_new_message();
  base->put_line("fourth");
  ASSERT_EQ(base->write_message(), 0);
  const std::vector<uint8_t> info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(u16_at(info, 4), 4);
  EXPECT_EQ(u16_at(info, 6), 4);
  EXPECT_EQ(base->count_messages(), 4);
}

}  // namespace
}  // namespace morvalen::hudson_test
