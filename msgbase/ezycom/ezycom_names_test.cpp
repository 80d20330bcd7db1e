// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::HeaderFields;
using ezycom::testing::get16;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

// The naming functions are asked about this layout alone, since only in 1.02 does the number of
// digits depend on the area; 1.10 has five for every area.
const ezycom::Layout& k102 = ezycom::layout_of(ezycom::Version::k102);

// Keeps the open's result in status for the test to assert on, as a constructor cannot return it.
// The tests hold it in an inner block so that the base is closed before they look at the files on
// disk.
struct OpenedArea {
  OpenedArea(const AreaFixture& fixture, int area) {
    base.set_base_path(fixture.area_id(area).substr(1));
    status = base.open_base();
  }
  ~OpenedArea() { base.close_base(); }
  EzycomBase base;
  uint16_t status = 0;
};

// The caller must have read the message's header first. The end is asked for after each get_char,
// so the character that meets it is dropped: stored "Hi\r\0" comes back as "Hi\r".
std::string read_text_of(EzycomBase& base) {
  base.start_text();
  std::string text;
  for (uint8_t c = base.get_char(); !base.end_of_text(); c = base.get_char()) text += char(c);
  return text;
}

// A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// the test as well.
void post(EzycomBase& base, const std::string& to) {
  base.start_new_message();
  base.set_from("Joe User");
  base.set_to(to);
  base.set_subject("Test");
  base.set_date("01-05-96");
  base.set_time("09:07");
  base.put_line("posted");
  ASSERT_EQ(base.write_message(), 0);
}

// Area 1000 lives in AREA10 under the three-digit names, where other Ezycom
// programs look: a message they left there is read, and a new one joins it.
TEST(EzycomNames, Area1000UsesTheThreeDigitNames) {
  AreaFixture fixture("AREA10");
  HeaderFields peer;
  peer.to = "Sysop";
  peer.from = "Other Program";
  // Passing 100 gives the files their three-digit names, while the directory stays AREA10. The
  // explicit length 4 keeps the closing zero byte, which a plain literal would lose.
  fixture.write_area(100, {peer}, {std::string("Hi\r\0", 4)});  // MsgH100.BBS, MsgT100.BBS
  // 1024 counts of two bytes each, all zero.
  write_bytes(fixture.base_file("MsgCount.Bbs"), std::vector<uint8_t>(2048, 0));
  {
    OpenedArea area(fixture, 1000);
    ASSERT_EQ(area.status, 0);
    EXPECT_EQ(area.base.count_messages(), 1);
    area.base.seek_first(1);
    area.base.read_header();
    EXPECT_EQ(area.base.get_from(), "Other Program");
    EXPECT_EQ(read_text_of(area.base), "Hi\r");
    ASSERT_NO_FATAL_FAILURE(post(area.base, "Other"));
    EXPECT_EQ(area.base.get_stored_number(), 2);
  }
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH100.BBS")).size(), 2u * 186);
  // The message already there takes 4 bytes, and the posted one 8: the six letters of "posted" and
  // two more.
  EXPECT_EQ(read_bytes(fixture.area_file("MsgT100.BBS")).size(), 4u + 8u);
  // Area 1000's count is the word at 2 * 999 = 1998. It started at 0 although one message was
  // there, so 1 shows that a post adds to the count and does not recount the area.
  EXPECT_EQ(get16(read_bytes(fixture.base_file("MsgCount.Bbs")), 2 * 999), 1);
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh1000.bbs")));
  EXPECT_TRUE(ezycom::naming_warnings(fixture.base(), 1000, k102).empty());
}

TEST(EzycomNames, ANewArea1000IsCreatedUnderTheThreeDigitNames) {
  AreaFixture fixture("AREA10");
  {
    OpenedArea area(fixture, 1000);
    ASSERT_EQ(area.status, 0);
    ASSERT_NO_FATAL_FAILURE(post(area.base, "Sysop"));
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fixture.base_file("AREA10"))) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order. Comparing the whole list also proves that no four-digit
  // file was made.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"msgh100.bbs", "msgt100.bbs"}));
}

// A base that an earlier version wrote keeps area 1000 in msgh1000.bbs; its
// messages stay in view, and a check is told to rename them.
TEST(EzycomNames, Area1000UnderItsOldFourDigitNamesStaysInView) {
  AreaFixture fixture("AREA10");
  HeaderFields old;
  old.to = "Sysop";
  old.subject = "kept";
  fixture.write_area(1000, {old}, {std::string("Old\r\0", 5)});  // msgh1000.bbs
  {
    OpenedArea area(fixture, 1000);
    ASSERT_EQ(area.status, 0);
    EXPECT_EQ(area.base.get_highest_number(), 1);
    area.base.seek_first(1);
    area.base.read_header();
    EXPECT_EQ(area.base.get_subject(), "kept");
    EXPECT_EQ(read_text_of(area.base), "Old\r");
    ASSERT_NO_FATAL_FAILURE(post(area.base, "Sysop"));
  }
  EXPECT_EQ(read_bytes(fixture.area_file("MsgH1000.BBS")).size(), 2u * 186);
  EXPECT_FALSE(std::filesystem::exists(fixture.area_file("msgh100.bbs")));
  auto warnings = ezycom::naming_warnings(fixture.base(), 1000, k102);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("area 1000 is kept under the four-digit names"), std::string::npos)
      << warnings[0];

  // Once the three-digit file exists (another program made it, or the
  // sysop renamed), it is area 1000, and the check warns of the old one.
  write_bytes(fixture.area_file("MsgH100.BBS"), {});
  // The file just written is empty, so its existence alone decides, not whether it holds messages.
  EXPECT_EQ(ezycom::area_files(fixture.base(), 1000, k102).header,
            fixture.base() + "AREA10\\msgh100.bbs");
  warnings = ezycom::naming_warnings(fixture.base(), 1000, k102);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("holds three-digit area files (MsgH100.BBS) and four-digit ones "
                             "(MsgH1000.BBS)"),
            std::string::npos)
      << warnings[0];
}

TEST(EzycomNames, MixedDigitCountsInOneGroupDirectoryAreWarnedOf) {
  const struct {
    const char* group;
    std::vector<const char*> files;
    // The area asked about, which need not own the clashing files: 999 is warned because (999 - 1)
    // / 100 + 1 = 10 is also the group of area 1000.
    uint16_t area;
    bool warned;
  } cases[] = {
      {"AREA11", {"msgh1001.bbs", "msgt1001.bbs", "msgh1024.bbs"}, 1001, false},
      {"AREA11", {"msgh1001.bbs", "MSGH100.BBS"}, 1001, true},  // another program's area 1001
      {"AREA11", {"msgt1009.bbs", "msgt102.bbs"}, 1024, true},
      {"AREA10", {"msgh999.bbs", "msgh100.bbs", "msgt100.bbs"}, 1000, false},
      {"AREA10", {"msgh999.bbs", "msgh100.bbs", "msgh1000.bbs"}, 999, true},
      {"AREA1", {"msgh001.bbs", "msgh0001.txt", "msgh12345.bbs"}, 1, false},
  };
  for (const auto& c : cases) {
    AreaFixture fixture(c.group);
    // Empty files will do, as only names count here. In the last case neither the .txt file nor
    // the five-digit name counts as a four-digit area file.
    for (const char* name : c.files) write_bytes(fixture.area_file(name), {});
    auto warnings = ezycom::naming_warnings(fixture.base(), c.area, k102);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.group << " " << c.files[1];
    if (c.warned && !warnings.empty()) {
      // rfind with position 0 matches only at the start, so the warning must open with the
      // directory's path.
      EXPECT_EQ(warnings[0].rfind(fixture.base() + c.group + "\\: holds three-digit", 0), 0u)
          << warnings[0];
    }
  }
  AreaFixture empty;  // no group directory at all: nothing to warn of
  EXPECT_TRUE(ezycom::naming_warnings(empty.base(), 1010, k102).empty());
}

}  // namespace
}  // namespace morvalen
