// SPDX-License-Identifier: MIT
#include "tools/mbtool/tool_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace morvalen::mbtool {
namespace {

void post(Area& area, const std::string& subject) {
  Message message;
  message.from = "A";
  message.to = "B";
  message.subject = subject;
  message.text = "text\r";
  ASSERT_TRUE(area.append(message));
}

// A walk bounded by the highest key at its start ends there, though every
// step appends a message to the base it walks (a copy into the base it
// reads); unbounded it would follow them for ever.
TEST(ForEachMessage, ABoundedWalkIgnoresWhatIsAppendedMeanwhile) {
  testing::TempDir dir;
  const std::string id = "J" + dir.file("base");
  Result<Area> writer = Area::create(id);
  ASSERT_TRUE(writer);
  for (const char* subject : {"one", "two", "three"}) post(*writer, subject);

  OpenBase reader = OpenBase::existing(id, OpenMode::kReadOnly);
  const MessageKey last = reader->highest();
  int visits = 0;
  for_each_message(
      reader, false,
      [&](const MessageRecord&) {
        if (++visits > 10) throw std::runtime_error("the walk follows its own appends");
        post(*writer, "appended");
      },
      last);
  EXPECT_EQ(visits, 3);
  EXPECT_EQ(writer->highest().value_or(0), 6);
}

// The numbers list shows name messages by key: a Squish position, which
// moves after a delete, is taken back to the message that stands there.
TEST(KeyOfNumber, ShownNumbersAreTakenToKeys) {
  testing::TempDir dir;
  const std::string id = "S" + dir.file("base");
  Result<Area> area = Area::create(id);
  ASSERT_TRUE(area);
  for (const char* subject : {"one", "two", "three"}) post(*area, subject);
  Result<Message> first = area->message(1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(area->remove(first->stored_number));
  OpenBase base = OpenBase::existing(id, OpenMode::kReadOnly);
  const std::optional<MessageKey> second = key_of_number(base.engine(), 1);
  ASSERT_TRUE(second.has_value());
  Result<Message> found = area->message(*second);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->subject, "two");
  EXPECT_FALSE(key_of_number(base.engine(), 3).has_value());
  EXPECT_FALSE(key_of_number(base.engine(), 0).has_value());
}

}  // namespace
}  // namespace morvalen::mbtool
