// SPDX-License-Identifier: MIT
#include "msgbase/areas/area.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

TEST(AreaOpener, NamesWithoutAFormatOpenNothing) {
  for (const char* id : {"", "X/var/mail", "1/var/mail", "?", "Q"}) {
    AreaHandle handle;
    EXPECT_FALSE(make_area_base(id, handle)) << id;
    EXPECT_FALSE(handle) << id;
    EXPECT_FALSE(open_area(id, handle)) << id;
    EXPECT_FALSE(handle) << id;
  }
}

TEST(AreaOpener, EveryFormatLetterInEitherCaseBuildsAnObject) {
  for (const char* id : {"E", "e", "F", "f", "H", "h", "J", "j", "S", "s"}) {
    AreaHandle handle;
    EXPECT_TRUE(make_area_base(id, handle)) << id;
    EXPECT_TRUE(handle) << id;
    dispose_area_base(handle);
    EXPECT_FALSE(handle);
  }
}

TEST(AreaOpener, AFailedOpenLeavesNoObject) {
  testing::TempDir dir;
  AreaHandle handle;
  // A JAM base whose files do not exist cannot be opened.
  EXPECT_FALSE(open_area("J" + dir.file("missing/base"), handle));
  EXPECT_FALSE(handle);
}

TEST(AreaOpener, OpensAndClosesABase) {
  testing::TempDir dir;
  AreaHandle handle;
  ASSERT_TRUE(open_area("f" + dir.path(), handle));  // a *.MSG directory always opens
  ASSERT_TRUE(handle);
  handle->seek_first(1);
  EXPECT_FALSE(handle->seek_found());
  EXPECT_TRUE(close_area(handle));
  EXPECT_FALSE(handle);
}

TEST(AreaOpener, OnlyTheFirst128CharactersOfThePathReachTheFormat) {
  testing::TempDir dir;
  // A *.MSG directory whose path is exactly 128 characters long, holding
  // message 1; the identifier goes on past it into a directory that does
  // not exist.
  std::string base = dir.file(std::string(kMaxAreaPath - dir.path().size() - 1, 'd'));
  ASSERT_EQ(base.size(), kMaxAreaPath);
  std::filesystem::create_directory(base);
  testing::write_text(base + "/1.msg", std::string(190, '\0') + "text");

  AreaHandle handle;
  ASSERT_TRUE(open_area("F" + base + "/missing", handle));
  handle->seek_first(1);
  EXPECT_TRUE(handle->seek_found());
  EXPECT_EQ(handle->get_stored_number(), 1);
  EXPECT_TRUE(close_area(handle));
}

TEST(AreaOpener, ClosingAnEmptyHandleDoesNothing) {
  AreaHandle handle;
  EXPECT_FALSE(close_area(handle));
  dispose_area_base(handle);
  EXPECT_FALSE(handle);
}

}  // namespace
}  // namespace morvalen
