// SPDX-License-Identifier: MIT
// Ezycom 1.10 bases beside 1.02 ones: how the layout is told (the
// identifier's five digits, the version field of CONFIG.EZY, the default),
// and a hand-made 1.10 tree read, written, packed and checked: 1536 areas,
// MH01000.BBS-style names, 1536 export flags and 3072 bytes of counts, and
// last-read blocks of 3264 bytes per user.
#include "msgbase/ezycom/ezycom_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/core/base_pack.h"
#include "msgbase/core/base_survey.h"
#include "msgbase/ezycom/ezycom_engine.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/ezycom/ezycom_settings.h"
#include "msgbase/ezycom/ezycom_test_support.h"

namespace morvalen {
namespace {

using ezycom::AreaLocation;
using ezycom::locate_area;
using ezycom::Version;
using ezycom::testing::AreaFixture;
using ezycom::testing::get16;
using ezycom::testing::get32;
using ezycom::testing::get_prefixed;
using ezycom::testing::HeaderFields;
using ezycom::testing::put16;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

constexpr size_t kRecord = 186;
constexpr size_t kUser110 = 3264;  // 96 groups of 17 words

// The start of a CONFIG.EZY: the version field (a length byte and eight
// characters), then the rest of the record, here zeros.
std::vector<uint8_t> configuration(const std::string& version) {
  std::vector<uint8_t> bytes(1024, 0);
  bytes[0] = static_cast<uint8_t>(version.size());
  std::copy(version.begin(), version.end(), bytes.begin() + 1);
  return bytes;
}

// Sets or clears an environment variable while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(EzycomLayout, TheVersionFieldTellsTheLayout) {
  const struct {
    std::string bytes;
    bool told;
    Version version;
  } cases[] = {
      {std::string("\x05") + "1.10g", true, Version::k110},
      {std::string("\x04") + "1.15", true, Version::k110},
      {std::string("\x04") + "2.00", true, Version::k110},
      {std::string("\x04") + "1.10trailing", true, Version::k110},  // only the length counts
      {std::string("\x04") + "1.02", true, Version::k102},
      {std::string("\x05") + "1.02b", true, Version::k102},
      {std::string("\x04") + "1.01", true, Version::k102},
      {std::string(1, '\0'), false, Version::k102},
      {std::string("\x08") + "garbage!", false, Version::k102},
      {std::string("\x05") + "1.1", false, Version::k102},  // cut short
      {"", false, Version::k102},
  };
  for (const auto& c : cases) {
    Version version = Version::k102;
    std::string text;
    EXPECT_EQ(ezycom::version_of_configuration(c.bytes, &version, &text), c.told) << c.bytes;
    if (c.told) {
      EXPECT_EQ(version, c.version) << c.bytes;
    }
  }
}

TEST(EzycomLayout, TheIdentifierTheConfigurationOrTheDefaultTellsIt) {
  ScopedEnvironment no_ezy("EZY", nullptr);
  TempDir dir;
  const std::string system = dir.path() + "/";
  const std::string base = dir.file("msgbase") + "/";
  std::filesystem::create_directories(base);

  AreaLocation location = locate_area("0007" + base);
  EXPECT_EQ(location.layout->version, Version::k102);  // nothing says otherwise
  EXPECT_EQ(location.area, 7);
  EXPECT_EQ(location.base_dir, base);

  location = locate_area("00007" + base);  // five digits: 1.10 whatever else
  EXPECT_EQ(location.layout->version, Version::k110);
  EXPECT_EQ(location.area, 7);
  EXPECT_EQ(location.base_dir, base);
  location = locate_area("01536" + base);
  EXPECT_EQ(location.area, 1536);
  EXPECT_TRUE(location.valid());

  // The system's CONFIG.EZY above the message base, in any letter case.
  write_bytes(system + "Config.Ezy", configuration("1.10g"));
  location = locate_area("1500" + base);
  EXPECT_EQ(location.layout->version, Version::k110);
  EXPECT_TRUE(location.valid());
  EXPECT_NE(location.told_by.find("1.10g"), std::string::npos) << location.told_by;
  // One in the base directory comes first.
  write_bytes(base + "CONFIG.EZY", configuration("1.02"));
  location = locate_area("1500" + base);
  EXPECT_EQ(location.layout->version, Version::k102);
  EXPECT_FALSE(location.valid());
  EXPECT_EQ(locate_area("00007" + base).layout->version, Version::k110);
  {
    // The directory the EZY variable names comes before both.
    // The variable's first word is the directory: one without a blank.
    TempDir elsewhere(TempDir::blank_free_parent());
    write_bytes(elsewhere.file("CONFIG.EZY"), configuration("1.10"));
    const std::string ezy = elsewhere.path() + " /switch";  // its first word
    ScopedEnvironment set_ezy("EZY", ezy.c_str());
    EXPECT_EQ(locate_area("0007" + base).layout->version, Version::k110);
  }
  // A version field that holds no version: the default, and check is told.
  write_bytes(base + "CONFIG.EZY", configuration("??"));
  location = locate_area("0007" + base);
  EXPECT_EQ(location.layout->version, Version::k102);
  EXPECT_FALSE(location.unreadable_configuration.empty());
  std::filesystem::remove(base + "CONFIG.EZY");
  std::filesystem::remove(system + "Config.Ezy");
  const Version saved = ezycom::default_layout;
  ezycom::default_layout = Version::k110;
  EXPECT_EQ(locate_area("0007" + base).layout->version, Version::k110);
  ezycom::default_layout = saved;
}

// A tosser's configuration names an area of a base by its number: four
// characters where the layout the base tells holds it, five digits for an
// area only 1.10 has.
TEST(EzycomLayout, AnAreaOfABaseATosserNames) {
  ScopedEnvironment no_ezy("EZY", nullptr);
  TempDir dir;
  const std::string base = dir.path() + "/";
  EXPECT_EQ(ezycom::area_path_for_base(dir.path(), 7), "0007" + base);
  EXPECT_EQ(ezycom::area_path_for_base(dir.path(), 1200), "01200" + base);
  EXPECT_EQ(ezycom::area_path_for_base(dir.path(), 1537), "");
  EXPECT_EQ(ezycom::area_path_for_base(dir.path(), 0), "");
  write_bytes(dir.file("CONFIG.EZY"), configuration("1.10g"));
  EXPECT_EQ(ezycom::area_path_for_base(dir.path(), 1200), "1200" + base);
}

// A 1.10 message base as Ezycom 1.10 leaves it: CONFIG.EZY in the base
// directory says 1.10g; area 1000 holds two messages in AREA10/MH01000.BBS;
// the summary files are of 1.10's sizes; four users' last-read blocks.
class Ezycom110Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = ezycom::system_dir;
    saved_size_ = ezycom::user_record_size;
    ezycom::system_dir = fixture_.base();
    ezycom::user_record_size.reset();
    write_bytes(fixture_.base_file("CONFIG.EZY"), configuration("1.10g"));
    HeaderFields first, second;
    first.to = "Sysop";
    first.from = "Peer";
    first.subject = "one";
    second.to = "Sysop";
    second.subject = "two";
    second.msg_attr = 0x01;  // deleted
    fixture_.write_area(1000, {first, second}, {std::string("First\r\0", 7), std::string("Second\r\0", 8)},
                        true);
    std::vector<uint8_t> counts(3072, 0);
    put16(counts, 2 * 999, 2);
    write_bytes(fixture_.base_file("MSGCOUNT.BBS"), counts);
    write_bytes(fixture_.base_file("MSGEXPRT.BBS"), std::vector<uint8_t>(1536, 0));
    write_bytes(fixture_.base_file("MSGFAST.BBS"), {});
    std::vector<uint8_t> last_read(4 * kUser110, 0);
    put16(last_read, 3 * kUser110 + area_1000_word_, 3);  // user 3 read message 2
    write_bytes(fixture_.base_file("LASTCOMB.BBS"), last_read);
  }
  void TearDown() override {
    ezycom::system_dir = saved_dir_;
    ezycom::user_record_size = saved_size_;
  }

  std::string area(int number) const { return fixture_.area_id(number).substr(1); }
  std::unique_ptr<EzycomEngine> opened(const std::string& path) {
    auto engine = std::make_unique<EzycomEngine>();
    engine->set_path(path);
    const Status status = engine->open(OpenMode::kReadWrite);
    EXPECT_TRUE(status.ok()) << status.to_string();
    return engine;
  }
  std::vector<std::string> problems(const std::string& path) {
    Findings findings;
    ezycom::survey_base(path)->check(findings);
    return findings.problems();
  }

  // Word (N - 1) + (N - 1) / 16 + 1 of a user's block: area 1000 is word 1062.
  const size_t area_1000_word_ = 2 * (999 + 999 / 16 + 1);
  ScopedEnvironment no_ezy_{"EZY", nullptr};
  AreaFixture fixture_{"AREA10"};
  std::string saved_dir_;
  std::optional<uint16_t> saved_size_;
};

TEST_F(Ezycom110Tree, AnAreaIsReadAndWrittenUnderItsFiveDigitNames) {
  EXPECT_EQ(3 * kUser110 + area_1000_word_, 11916u);  // user 3's word
  for (const std::string& path : {area(1000), "0" + area(1000)}) {  // told by CONFIG.EZY, by the digits
    auto engine = opened(path);
    EXPECT_EQ(engine->location().layout->version, Version::k110) << path;
    std::unique_ptr<Cursor> cursor = engine->cursor();
    cursor->seek(1);
    ASSERT_TRUE(cursor->valid()) << path;
    EXPECT_EQ(cursor->header().from, "Peer");
    StoredText text;
    ASSERT_TRUE(cursor->read_text(&text).ok());
    EXPECT_EQ(text.bytes, "First\r");
  }

  auto engine = opened(area(1000));
  engine->set_area_kind(AreaKind::kEcho);
  MessageValue m;
  m.header.to = "abc";
  m.header.subject = "three";
  m.header.attributes = {Attribute::echoed};
  m.body = "Third\r";
  MessageKey key = 0;
  ASSERT_TRUE(engine->append(m, &key).ok());
  EXPECT_EQ(key, 3);
  const std::vector<uint8_t> headers = read_bytes(fixture_.area_file("MH01000.BBS"));
  ASSERT_EQ(headers.size(), 3 * kRecord);
  EXPECT_EQ(get_prefixed(headers, 2 * kRecord + 113), "three");
  EXPECT_EQ(get32(headers, 2 * kRecord + 4), 15u);
  EXPECT_EQ(get16(read_bytes(fixture_.base_file("MSGCOUNT.BBS")), 2 * 999), 3);
  EXPECT_EQ(read_bytes(fixture_.base_file("MSGEXPRT.BBS"))[999], 1);
  const std::vector<uint8_t> fast = read_bytes(fixture_.base_file("MSGFAST.BBS"));
  ASSERT_EQ(fast.size(), 8u);
  EXPECT_EQ(get16(fast, 4), 1000);
  EXPECT_EQ(get16(fast, 6), 3);
  EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("msgh100.bbs")));

  MessageKey read = 0;
  ASSERT_TRUE(engine->last_read(3, &read).ok());
  EXPECT_EQ(read, 2);
  ASSERT_TRUE(engine->set_last_read(1, 3).ok());
  EXPECT_EQ(get16(read_bytes(fixture_.base_file("LASTCOMB.BBS")), kUser110 + area_1000_word_), 4);
}

// 1.10 has areas up to 1536, in AREA16; a new one gets the summary files
// of 1.10's sizes. Area 1537 is none, and a 1.02 base stops at 1024.
TEST_F(Ezycom110Tree, AreasUpTo1536) {
  std::filesystem::remove(fixture_.base_file("MSGCOUNT.BBS"));
  std::filesystem::remove(fixture_.base_file("MSGEXPRT.BBS"));
  std::filesystem::create_directory(fixture_.base_file("AREA16"));
  {
    auto engine = opened(area(1536));
    MessageValue m;
    m.body = "last area\r";
    MessageKey key = 0;
    ASSERT_TRUE(engine->append(m, &key).ok());
  }
  EXPECT_EQ(read_bytes(fixture_.base_file("AREA16/mh01536.bbs")).size(), kRecord);
  EXPECT_EQ(read_bytes(fixture_.base_file("AREA16/mt01536.bbs")).size(), 11u);
  const std::vector<uint8_t> counts = read_bytes(fixture_.base_file("msgcount.bbs"));
  ASSERT_EQ(counts.size(), 3072u);
  EXPECT_EQ(get16(counts, 2 * 1535), 1);
  EXPECT_EQ(read_bytes(fixture_.base_file("msgexprt.bbs")).size(), 1536u);

  EzycomEngine beyond;
  beyond.set_path(area(1537));
  EXPECT_EQ(beyond.open(OpenMode::kReadWrite).number(), ezycom::kErrorBadArea);
  std::filesystem::remove(fixture_.base_file("CONFIG.EZY"));
  EzycomEngine in_102;
  in_102.set_path(area(1025));
  EXPECT_EQ(in_102.open(OpenMode::kReadWrite).number(), ezycom::kErrorBadArea);
  EXPECT_NE(ezycom::area_number_problem(area(1025)).find("1 to 1024 in this 1.02 base"),
            std::string::npos);
}

// Pack and check keep to the layout: the last-read words of each user's
// 3264-byte block move with the numbers, and the check is clean.
TEST_F(Ezycom110Tree, PackAndCheckKeepToTheLayout) {
  EXPECT_TRUE(problems(area(1000)).empty());
  PackReport report;
  ASSERT_TRUE(ezycom::pack_base(area(1000), PackOptions{}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 1);
  EXPECT_EQ(read_bytes(fixture_.area_file("MH01000.BBS")).size(), kRecord);
  EXPECT_EQ(read_bytes(fixture_.area_file("MT01000.BBS")).size(), 7u);
  // User 3 had read message 2, which was dropped: the highest live one not
  // above it is message 1.
  const std::vector<uint8_t> last_read = read_bytes(fixture_.base_file("LASTCOMB.BBS"));
  EXPECT_EQ(get16(last_read, 3 * kUser110 + area_1000_word_), 2);
  EXPECT_EQ(get16(read_bytes(fixture_.base_file("MSGCOUNT.BBS")), 2 * 999), 1);
  EXPECT_TRUE(problems(area(1000)).empty());

  bool layout_told = false;
  for (const auto& [name, value] : ezycom::survey_base(area(1000))->describe()) {
    if (name == "layout") layout_told = value.find("Ezycom 1.10") == 0;
  }
  EXPECT_TRUE(layout_told);
  // Summary files of 1.02's sizes in a 1.10 base: a warning while this
  // area's entries lie inside them, a problem for an area beyond.
  write_bytes(fixture_.base_file("MSGEXPRT.BBS"), std::vector<uint8_t>(1024, 0));
  write_bytes(fixture_.base_file("MSGCOUNT.BBS"), std::vector<uint8_t>(2048, 0));
  Findings findings;
  ezycom::survey_base(area(1000))->check(findings);
  EXPECT_TRUE(findings.problems().empty());
  EXPECT_EQ(findings.warnings().size(), 2u);
  std::filesystem::create_directory(fixture_.base_file("AREA15"));
  fixture_.write_area(1500, {HeaderFields{}}, {std::string("x\r\0", 3)}, false);
  std::filesystem::rename(fixture_.area_file("MsgH1500.BBS"), fixture_.base_file("AREA15/MH01500.BBS"));
  std::filesystem::rename(fixture_.area_file("MsgT1500.BBS"), fixture_.base_file("AREA15/MT01500.BBS"));
  EXPECT_EQ(problems(area(1500)).size(), 2u);  // the two summary files end before its entries
}

// The area's files under the other layout's names only: its layout was
// told wrong. Opening creates no empty area beside them, says so, and check
// warns.
TEST_F(Ezycom110Tree, AnAreaUnderTheOtherLayoutsNamesIsNotCreatedAnew) {
  AreaFixture old_base;
  old_base.write_area(7, {HeaderFields{}}, {std::string("x\r\0", 3)});  // MsgH007.BBS
  write_bytes(old_base.base_file("CONFIG.EZY"), configuration("1.10"));
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite}) {
    EzycomEngine engine;
    engine.set_path(old_base.area_id(7).substr(1));
    const Status status = engine.open(mode);
    EXPECT_EQ(status.number(), ezycom::kErrorOtherLayout);
    EXPECT_NE(status.path().find("MsgH007.BBS"), std::string::npos) << status.path();
  }
  EXPECT_FALSE(std::filesystem::exists(old_base.area_file("mh00007.bbs")));
  Findings findings;
  ezycom::survey_base(old_base.area_id(7).substr(1))->check(findings);
  ASSERT_EQ(findings.warnings().size(), 1u);
  EXPECT_NE(findings.warnings()[0].find("files under the Ezycom 1.02 names"), std::string::npos);

  // And the other way round: 1.10 files in a base nothing tells is 1.10.
  std::filesystem::remove(fixture_.base_file("CONFIG.EZY"));
  EzycomEngine engine;
  engine.set_path(area(1000));
  EXPECT_EQ(engine.open(OpenMode::kReadWrite).number(), ezycom::kErrorOtherLayout);
  EXPECT_FALSE(std::filesystem::exists(fixture_.area_file("msgh100.bbs")));
}

}  // namespace
}  // namespace morvalen
