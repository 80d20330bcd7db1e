// SPDX-License-Identifier: MIT
#include "tools/common/area_turns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace morvalen::common {
namespace {

using morvalen::testing::TempDir;

TEST(AreaTurns, ARequestIsSeenThroughTheRunsLockFileWhileItLives) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("jam"));
  std::ofstream(dir.file("jam/base.jhr")) << "JAM";
  const std::string area = "J" + dir.file("jam/base");
  const AreaLockPlace place = area_lock_place(area);
  ASSERT_EQ(place.path, dir.file("jam/morvalen-areas.lck"));
  {
    // No run ever locked the area: nobody to ask, and no file is made.
    TurnRequest nobody(area);
    EXPECT_FALSE(nobody.asked());
    EXPECT_FALSE(std::filesystem::exists(place.path));
  }
  // A run's lock file and its byte, as the notifier holds them.
  platform::Handle run = platform::kNoHandle;
  ASSERT_EQ(platform::open_or_create_file(place.path, &run), platform::kOk);
  ASSERT_EQ(platform::lock_bytes(run, place.offset, 1), platform::kOk);
  EXPECT_FALSE(turn_requested(run, place.offset));
  {
    TurnRequest pack(area);
    TurnRequest post(area);  // requests share the byte
    EXPECT_TRUE(pack.asked());
    EXPECT_TRUE(post.asked());
    EXPECT_TRUE(turn_requested(run, place.offset));
    // Another area of the directory is asked nothing.
    std::ofstream(dir.file("jam/other.jhr")) << "JAM";
    EXPECT_FALSE(turn_requested(run, area_lock_place("J" + dir.file("jam/other")).offset));
  }
  EXPECT_FALSE(turn_requested(run, place.offset));
  platform::close_file(run);
}

}  // namespace
}  // namespace morvalen::common
