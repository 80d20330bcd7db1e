/*
 * Checks that identifiers without a known type letter, the empty one included, leave the handle
 * empty, and that closing or disposing of an empty handle does no harm.
 */
#include "msgbase/area.h"

#include <gtest/gtest.h>

namespace morvalen {
namespace {

TEST(AreaOpener, NamesWithoutAFormatOpenNothing) {
  for (const char* id : {"", "X/var/mail", "1/var/mail", "?"}) {
    AreaHandle handle;
    EXPECT_FALSE(make_area_base(id, handle)) << id;
    EXPECT_FALSE(handle) << id;
    EXPECT_FALSE(open_area(id, handle)) << id;
    EXPECT_FALSE(handle) << id;
  }
}

TEST(AreaOpener, ClosingAnEmptyHandleDoesNothing) {
  AreaHandle handle;
  EXPECT_FALSE(close_area(handle));
  dispose_area_base(handle);
  EXPECT_FALSE(handle);
}

}  // namespace
}  // namespace morvalen
