// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::testing::AreaFixture;
using ezycom::testing::HeaderFields;
using morvalen::testing::read_bytes;
using morvalen::testing::write_bytes;

// Restores the module settings of the last-read file.
class LastReadSettings {
 public:
  // The initialiser list saves both globals before the body overwrites them.
  LastReadSettings(const std::string& dir, uint16_t size)
      : saved_dir_(ezycom::system_dir), saved_size_(ezycom::user_record_size) {
    ezycom::system_dir = dir;
    ezycom::user_record_size = size;
  }
  // Runs as well when a failed ASSERT returns from the test early, so the next test finds the
  // defaults again.
  ~LastReadSettings() {
    ezycom::system_dir = saved_dir_;
    ezycom::user_record_size = saved_size_;
  }

 private:
  std::string saved_dir_;
  std::optional<uint16_t> saved_size_;
};

// Other Ezycom programs give each user 2176 bytes: 64 groups of 17 words
// cover the 1024 areas. Hand-made for two users, area 3 (word 3, byte 6)
// and area 1024 (word 1087, the last of the record).
TEST(EzycomLastRead, ByDefaultEachUserKeepsARecordOf2176Bytes) {
  ASSERT_FALSE(ezycom::user_record_size);  // the layout's
  ASSERT_EQ(ezycom::user_record_size_in(ezycom::layout_of(ezycom::Version::k102)), 2176);
  AreaFixture fixture;
  std::vector<uint8_t> bytes(2 * 2176, 0);
  ezycom::testing::put16(bytes, 6, 11);              // user 0, area 3: message 10
  ezycom::testing::put16(bytes, 2176 + 6, 21);       // user 1, area 3: message 20
  ezycom::testing::put16(bytes, 2174, 101);          // user 0, area 1024: message 100
  ezycom::testing::put16(bytes, 2176 + 2174, 201);   // user 1, area 1024: message 200
  write_bytes(fixture.base_file("LastComb.Bbs"), bytes);
  morvalen::testing::ScopedChdir here(fixture.dir().path());  // the default directory

  EzycomBase area3, area1024;
  area3.set_base_path(fixture.area_id(3).substr(1));
  area1024.set_base_path(fixture.area_id(1024).substr(1));
  EXPECT_EQ(area3.get_last_read(0), 10);
  EXPECT_EQ(area3.get_last_read(1), 20);
  EXPECT_EQ(area1024.get_last_read(0), 100);
  EXPECT_EQ(area1024.get_last_read(1), 200);

  area3.set_last_read(1, 30);
  area1024.set_last_read(0, 40);
  auto expected = bytes;
  ezycom::testing::put16(expected, 2176 + 6, 31);
  ezycom::testing::put16(expected, 2174, 41);
  EXPECT_EQ(read_bytes(fixture.base_file("LastComb.Bbs")), expected);
  EXPECT_EQ(area3.get_last_read(0), 10);  // user 0 keeps their own number
  EXPECT_EQ(area3.get_last_read(1), 30);
  EXPECT_EQ(area1024.get_last_read(1), 200);
}

TEST(EzycomLastRead, WithARecordSizeOf0EveryUserSharesTheWordsInTheCurrentDirectory) {
  AreaFixture fixture;
  write_bytes(fixture.base_file("LastComb.Bbs"), std::vector<uint8_t>(64, 0));
  morvalen::testing::ScopedChdir here(fixture.dir().path());
  LastReadSettings settings("", 0);
  EzycomBase base;
  base.set_base_path(fixture.area_id(3).substr(1));
  // With a record size of 0 the user number drops out of the offset: 5 * 0 + 6 is byte 6, the same
  // word user 0 reads back below.
  base.set_last_read(5, 10);
  auto bytes = read_bytes(fixture.base_file("LastComb.Bbs"));
  EXPECT_EQ(bytes[6], 11);
  EXPECT_EQ(bytes[7], 0);
  // Clearing the one byte that was set and comparing the rest with zeros shows that nothing else
  // was written.
  bytes[6] = 0;
  EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(base.get_last_read(0), 10);
}

TEST(EzycomLastRead, EachUserOwnsARecord) {
  AreaFixture fixture;
  write_bytes(fixture.base_file("lastcomb.bbs"), std::vector<uint8_t>(3 * 2048, 0));
  LastReadSettings settings(fixture.dir().path(), 2048);  // without a trailing separator
  EzycomBase base;
  base.set_base_path(fixture.area_id(17).substr(1));
  base.set_last_read(1, 0x1234);
  EXPECT_EQ(base.status(), 0);
  auto bytes = read_bytes(fixture.base_file("lastcomb.bbs"));
  EXPECT_EQ(ezycom::testing::get16(bytes, 2048 + 36), 0x1235);
  EXPECT_EQ(base.get_last_read(1), 0x1234);
  EXPECT_EQ(base.get_last_read(0), 0);  // a stored 0: the user has read nothing here
  EXPECT_EQ(base.get_last_read(2), 0);
  base.set_last_read(2, 0);  // "read nothing" too, as other programs store it: 0 + 1
  EXPECT_EQ(ezycom::testing::get16(read_bytes(fixture.base_file("lastcomb.bbs")), 2 * 2048 + 36), 1);
  EXPECT_EQ(base.get_last_read(2), 0);
}

// A number the 16-bit word cannot keep, or a user below 0, is refused and
// nothing is written.
TEST(EzycomLastRead, WhatTheWordCannotKeepIsRefused) {
  AreaFixture fixture;
  const std::vector<uint8_t> empty(2 * 2176, 0);
  write_bytes(fixture.base_file("lastcomb.bbs"), empty);
  LastReadSettings settings(fixture.base(), 2176);
  EzycomBase base;
  base.set_base_path(fixture.area_id(1).substr(1));
  for (const auto& [user, number] : {std::pair{0, 65535}, std::pair{0, 70000}, std::pair{0, -1},
                                     std::pair{-1, 5}}) {
    base.set_last_read(user, number);
    EXPECT_EQ(base.status(), ezycom::kErrorFieldNotKept) << user << " " << number;
    EXPECT_EQ(base.last_status().code(), StatusCode::kInvalid);
  }
  EXPECT_EQ(read_bytes(fixture.base_file("lastcomb.bbs")), empty);
  base.set_last_read(1, 65534);  // the largest: its word is 0xFFFF
  EXPECT_EQ(base.status(), 0);
  EXPECT_EQ(base.get_last_read(1), 65534);
}

// The file is never created: a number that cannot be stored for want of it
// is told, not lost in silence. Reading finds none.
TEST(EzycomLastRead, AMissingFileIsToldAndAShortOneReadsAsNone) {
  AreaFixture fixture;
  LastReadSettings settings(fixture.base(), 2048);
  EzycomBase base;
  base.set_base_path(fixture.area_id(1).substr(1));
  base.set_last_read(0, 5);
  EXPECT_EQ(base.status(), platform::kFileNotFound);
  EXPECT_EQ(base.last_status().code(), StatusCode::kNotFound);
  EXPECT_NE(base.last_status().path().find("lastcomb.bbs"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(fixture.base_file("lastcomb.bbs")));
  EXPECT_EQ(base.get_last_read(0), 0);
  EXPECT_EQ(base.status(), 0);
  write_bytes(fixture.base_file("lastcomb.bbs"), {0, 0, 9});
  EXPECT_EQ(base.get_last_read(0), 0);  // the word is only half there
  EXPECT_EQ(base.get_last_read(-1), 0);
  base.set_last_read(-1, 5);
  EXPECT_EQ(read_bytes(fixture.base_file("lastcomb.bbs")), (std::vector<uint8_t>{0, 0, 9}));
}

HeaderFields addressed(const std::string& name, uint8_t msg_attr = 0) {
  HeaderFields f;
  f.to = name;
  f.msg_attr = msg_attr;
  return f;
}

// Opens the area for the length of a test. The constructor keeps the status instead of asserting
// on it, as gtest's ASSERT macros cannot be used in a constructor. Declare it after the fixture,
// so that the base is closed before the fixture is destroyed.
struct OpenedArea {
  OpenedArea(const AreaFixture& fixture, int area) {
    base.set_base_path(fixture.area_id(area).substr(1));
    status = base.open_base();
  }
  ~OpenedArea() { base.close_base(); }
  EzycomBase base;
  uint16_t status = 0;
};

// The header of each match is loaded.
std::vector<int32_t> search_all(EzycomBase& base, const std::string& name,
                                const std::string& handle) {
  std::vector<int32_t> found;
  // search_to_first already moves to the first match, so the number is taken before search_to_next
  // is called.
  for (base.search_to_first(name, handle); base.search_to_found(); base.search_to_next()) {
    found.push_back(base.get_stored_number());
    // Stops after 11 matches, so a search that fails to move on gives a failed comparison and not
    // an endless loop.
    if (found.size() > 10) break;
  }
  return found;
}

TEST(EzycomSearch, FindsUnreceivedMailToTheNameOrTheHandle) {
  AreaFixture fixture;
  fixture.write_area(7,
                     {addressed("Other"), addressed("Sysop", 0x10), addressed("Other"),
                      addressed("SYSOP"), addressed("Other")},
                     {"", "", "", "", ""});
  OpenedArea area(fixture, 7);
  EXPECT_EQ(search_all(area.base, "Sysop", ""), (std::vector<int32_t>{4}));
  EXPECT_FALSE(area.base.search_to_found());  // the walk ended past the last header

  area.base.search_to_first("sysop", "");
  ASSERT_TRUE(area.base.search_to_found());
  EXPECT_EQ(area.base.get_to(), "SYSOP");  // the match's header is loaded
}

// Names longer than the field were stored cut to 35 characters; the whole
// name finds them.
TEST(EzycomSearch, ALongNameFindsTheMailItWasCutFor) {
  AreaFixture fixture;
  const std::string name = "Bartholomew Fitzgerald-Montgomery the Third";
  fixture.write_area(7, {addressed(name.substr(0, 35)), addressed("Other")}, {"", ""});
  OpenedArea area(fixture, 7);
  EXPECT_EQ(search_all(area.base, name, ""), (std::vector<int32_t>{1}));
  EXPECT_EQ(search_all(area.base, "Nobody", name), (std::vector<int32_t>{1}));
}

TEST(EzycomSearch, NamesMatchWholeIgnoringCase) {
  AreaFixture fixture;
  // Message 2 differs by a trailing space and message 5 is just the start of the name, so neither
  // matches "Sysop". Message 4 carries 0x01, the deleted mark.
  fixture.write_area(7,
                     {addressed("sysop"), addressed("SYSOP "), addressed("The Boss"),
                      addressed("Sysop", 0x01), addressed("Sys")},
                     {"", "", "", "", ""});
  OpenedArea area(fixture, 7);
  // Deleted messages keep their recipient and are found.
  EXPECT_EQ(search_all(area.base, "Sysop", "the boss"), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_TRUE(search_all(area.base, "Nobody", "").empty());
  // The 40 characters are cut to 35 and match nobody, so message 5 is found by the handle alone;
  // "Sys" does not match the longer "sysop".
  EXPECT_EQ(search_all(area.base, std::string(40, 'x'), "Sys"), (std::vector<int32_t>{5}));
}

TEST(EzycomSearch, AnEmptyAreaFindsNothing) {
  AreaFixture fixture;
  OpenedArea area(fixture, 7);
  ASSERT_EQ(area.status, 0);
  area.base.search_to_first("", "");
  EXPECT_FALSE(area.base.search_to_found());
  area.base.set_location(INT32_MAX);  // the search goes on from there without overflowing
  area.base.search_to_next();
  EXPECT_FALSE(area.base.search_to_found());
}

}  // namespace
}  // namespace morvalen
