// SPDX-License-Identifier: MIT
#include "tools/mbtool/tool_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "msgbase/areas/area.h"
#include "tests/support/temp_dir.h"

namespace morvalen::mbtool {
namespace {

void post(MessageBase& base, const std::string& subject) {
  base.start_new_message();
  base.set_from("A");
  base.set_to("B");
  base.set_subject(subject);
  base.put_line("text");
  ASSERT_EQ(base.write_message(), 0);
}

// A walk bounded by the highest number at its start ends there, though
// every step appends a message to the base it walks (a copy into the base
// it reads); unbounded it would follow them for ever.
TEST(ForEachMessage, ABoundedWalkIgnoresWhatIsAppendedMeanwhile) {
  testing::TempDir dir;
  const std::string id = "J" + dir.file("base");
  AreaHandle reader, writer;
  ASSERT_TRUE(make_area_base(id, reader));
  ASSERT_EQ(reader->create_base(0, 0), 0);
  dispose_area_base(reader);
  ASSERT_TRUE(open_area(id, reader));
  ASSERT_TRUE(open_area(id, writer));
  for (const char* subject : {"one", "two", "three"}) post(*writer, subject);

  const int32_t last = reader->get_highest_number();
  int visits = 0;
  for_each_message(
      *reader, false,
      [&](const MessageRecord&) {
        if (++visits > 10) throw std::runtime_error("the walk follows its own appends");
        post(*writer, "appended");
      },
      last);
  EXPECT_EQ(visits, 3);
  EXPECT_EQ(writer->get_highest_number(), 6);
  close_area(reader);
  close_area(writer);
}

}  // namespace
}  // namespace morvalen::mbtool
