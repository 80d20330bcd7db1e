// SPDX-License-Identifier: MIT
// Distinct Areas used from distinct threads at the same time: five bases,
// one of each format, each read whole by a thread of its own, all at once,
// again and again, must read exactly as they do one after the other. Run
// under ThreadSanitizer (the tsan preset) this also shows that the state
// the formats keep below the interface is not shared between threads.
#include <gtest/gtest.h>

#include <morvalen/morvalen.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::TempDir;

constexpr int kMessagesPerBase = 30;
constexpr int kRounds = 4;

// What a reader sees of a message, as one comparable value.
struct Seen {
  int64_t number, stored_number;
  std::string from, to, subject, orig, dest, attributes, text;
  std::vector<std::string> control_lines;
  uint16_t year, month, day, hour, minute;
  bool text_incomplete;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const Message& m) {
  return {m.number,         m.stored_number,       m.from,          m.to,
          m.subject,        to_string(m.orig),     to_string(m.dest), to_string(m.attributes),
          m.text,           m.control_lines,       m.written.year,  m.written.month,
          m.written.day,    m.written.hour,        m.written.minute, m.text_incomplete};
}

// Every message of the base, or one entry with the error's text when the
// base does not open. No test assertion here: this runs on other threads.
std::vector<Seen> read_all(const std::string& id) {
  std::vector<Seen> all;
  Result<Area> area = Area::open(id, Access::read_only);
  if (!area) {
    Seen failed{};
    failed.text = area.error().describe();
    return {failed};
  }
  for (const Message& message : area->messages()) all.push_back(seen(message));
  return all;
}

// A base of the format in `directory`, filled with messages whose texts
// differ in length (some past the formats' first buffer sizes) and carry
// control lines; one of them deleted.
std::string filled_base(const MessageFormat& format, const std::string& directory) {
  const std::string path = format.area_path_in(directory);
  for (const std::string& dir : format.base_directories(path)) {
    if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
  }
  const std::string id = std::string(1, format.letter) + path;
  AreaHandle handle;
  EXPECT_TRUE(make_area_base(id, handle));
  EXPECT_EQ(handle->create_base(0, 0), 0);
  dispose_area_base(handle);

  Result<Area> area = Area::open(id, Access::read_write);
  EXPECT_TRUE(area) << area.error().describe();
  if (!area) return id;
  int32_t to_delete = 0;
  for (int i = 1; i <= kMessagesPerBase; ++i) {
    Message message;
    message.from = "Writer " + std::to_string(i);
    message.to = i % 3 == 0 ? "Sysop" : "Eva Lindqvist";
    message.subject = std::string(format.name) + " message " + std::to_string(i);
    message.orig = {2, 201, static_cast<uint16_t>(i), 0};
    message.dest = {2, 201, 1, 0};
    message.written = {2026, 12, static_cast<uint16_t>(1 + i % 28), static_cast<uint16_t>(i % 24),
                       static_cast<uint16_t>(i % 60), 0};
    message.attributes.set(Attribute::private_, i % 2 == 0).set(Attribute::local);
    message.control_lines = {"MSGID: 2:201/" + std::to_string(i) + " " + std::to_string(1000 + i)};
    std::string line = "Line of message " + std::to_string(i) + ", wide enough to wrap. ";
    for (int n = 0; n < i * 20; ++n) message.text += line + "\r";
    Result<int64_t> number = area->append(message);
    EXPECT_TRUE(number) << number.error().describe();
    if (number && i == kMessagesPerBase / 2) to_delete = *number;
  }
  EXPECT_TRUE(area->remove(to_delete));
  return id;
}

TEST(FacadeThreads, FiveBasesReadFromFiveThreadsReadAsOneAfterTheOther) {
  TempDir dir;
  std::vector<std::string> ids;
  for (const MessageFormat& format : message_formats()) {
    const std::string directory = dir.file(format.key);
    std::filesystem::create_directories(directory);
    ids.push_back(filled_base(format, directory));
  }
  ASSERT_EQ(ids.size(), 5u);

  std::vector<std::vector<Seen>> expected;
  for (const std::string& id : ids) {
    expected.push_back(read_all(id));
    ASSERT_EQ(expected.back().size(), static_cast<size_t>(kMessagesPerBase - 1)) << id;
  }

  // rounds[t][r]: what thread t read in round r.
  std::vector<std::vector<std::vector<Seen>>> rounds(ids.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ids.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) rounds[t].push_back(read_all(ids[t]));
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (size_t t = 0; t < ids.size(); ++t) {
    ASSERT_EQ(rounds[t].size(), static_cast<size_t>(kRounds));
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_TRUE(rounds[t][r] == expected[t]) << ids[t] << " read differently in round " << r;
    }
  }
}

}  // namespace
}  // namespace morvalen
