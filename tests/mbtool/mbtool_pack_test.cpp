// SPDX-License-Identifier: MIT
// mbtool pack as a sysop runs it: for every format, either the format's
// packer drops the deleted messages (dry run first, changing nothing) and
// a second pack finds nothing to do, or the tool says the format has no
// packer yet and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/areas/format_catalog.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

class MbtoolPack : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    id_ = area_id(GetParam(), dir_.path());
    ASSERT_EQ(mbtool({"create", id_}).exit_code, 0);
    for (int i = 1; i <= 4; ++i) {
      RunResult posted = mbtool({"post", id_, "--from", "Sysop", "--to", "All " + std::to_string(i),
                                 "--subject", "s" + std::to_string(i)},
                                "text " + std::to_string(i) + "\n");
      ASSERT_EQ(posted.exit_code, 0) << posted.err;
    }
    ASSERT_EQ(mbtool({"delete", id_, "2"}).exit_code, 0);
  }

  std::vector<std::vector<uint8_t>> files() {
    std::vector<std::vector<uint8_t>> bytes;
    for (const std::string& name : format_for_letter(GetParam())->base_file_names(area_path_of(id_))) {
      bytes.push_back(std::filesystem::exists(name) ? read_bytes(name) : std::vector<uint8_t>{});
    }
    return bytes;
  }

  TempDir dir_;
  std::string id_;
};

TEST_P(MbtoolPack, PacksOrSaysItCannot) {
  const MessageFormat& format = *format_for_letter(GetParam());
  std::vector<std::vector<uint8_t>> before = files();
  std::string listed = mbtool({"list", id_}).out;
  if (format.pack_base == nullptr) {
    RunResult refused = mbtool({"pack", id_});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("pack is not available for"), std::string::npos) << refused.err;
    EXPECT_EQ(files(), before);
    return;
  }
  if (GetParam() == 'F') {
    // A deleted *.MSG message is an erased file: nothing is left to drop.
    RunResult packed = mbtool({"pack", id_});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_NE(packed.out.find("already packed: 3 messages"), std::string::npos) << packed.out;
    EXPECT_EQ(files(), before);
    // Closing up: 2, 4 and 5 (the first number stored is 2) become 1 to 3.
    RunResult renumbered = mbtool({"renumber", id_});
    ASSERT_EQ(renumbered.exit_code, 0) << renumbered.err;
    EXPECT_NE(renumbered.out.find("renumbered 3 messages"), std::string::npos) << renumbered.out;
    RunResult listed_after = mbtool({"list", id_});
    EXPECT_EQ(listed_after.out.substr(0, 6), "     1") << listed_after.out;
    EXPECT_EQ(mbtool({"check", id_}).exit_code, 0);
    EXPECT_NE(mbtool({"renumber", id_}).out.find("closed up already"), std::string::npos);
    // A damaged directory is refused with the reason, as the other formats' bases are.
    write_bytes(dir_.file("msgdir1/9.msg"), std::vector<uint8_t>(100, 'x'));
    for (const char* command : {"pack", "renumber"}) {
      RunResult refused = mbtool({command, id_});
      EXPECT_EQ(refused.exit_code, 1) << command;
      EXPECT_NE(refused.err.find("fails its check"), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("9.msg"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.file("msgdir1/9.msg")));
    return;
  }
  RunResult dry = mbtool({"pack", id_, "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("would keep 3 messages"), std::string::npos) << dry.out;
  EXPECT_EQ(files(), before);
  RunResult packed = mbtool({"pack", id_});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_NE(packed.out.find("kept 3 messages"), std::string::npos) << packed.out;
  EXPECT_NE(files(), before);
  EXPECT_EQ(mbtool({"check", id_}).exit_code, 0);
  RunResult again = mbtool({"pack", id_});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("already packed"), std::string::npos) << again.out;
  if (GetParam() == 'E') {
    // A message is its header record: dropping message 2 closes the
    // numbers up, which is also what renumber asks.
    EXPECT_NE(packed.out.find("message numbers: closed up"), std::string::npos) << packed.out;
    std::string closed_up;
    int number = 0;
    for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('\n', at) + 1;
      std::string line = listed.substr(at, end - at);
      at = end;
      if (line.substr(0, 6) == "     2") continue;  // the deleted message
      std::string shown = std::to_string(++number);
      closed_up += std::string(6 - shown.size(), ' ') + shown + line.substr(6);
    }
    EXPECT_EQ(mbtool({"list", id_}).out, closed_up);
    RunResult renumbered = mbtool({"renumber", id_});
    EXPECT_EQ(renumbered.exit_code, 0) << renumbered.err;
    EXPECT_NE(renumbered.out.find("closed up already: 3 messages"), std::string::npos)
        << renumbered.out;
    return;
  }
  EXPECT_EQ(mbtool({"list", id_}).out, listed);
  if (GetParam() != 'H') {
    EXPECT_EQ(mbtool({"renumber", id_}).exit_code, 1);  // not this format's convention
    return;
  }
  // Hudson packers close the numbers up, and so does renumber.
  RunResult renumbered = mbtool({"renumber", id_});
  ASSERT_EQ(renumbered.exit_code, 0) << renumbered.err;
  EXPECT_NE(renumbered.out.find("renumbered 3 messages"), std::string::npos) << renumbered.out;
  EXPECT_EQ(mbtool({"list", id_}).out.substr(0, 6), "     1");
  EXPECT_EQ(mbtool({"check", id_}).exit_code, 0);
  EXPECT_NE(mbtool({"renumber", id_}).out.find("closed up already"), std::string::npos);
}

TEST(MbtoolPackUsage, HelpAndErrors) {
  RunResult help = mbtool({"pack", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--dry-run"), std::string::npos) << help.out;
  EXPECT_EQ(mbtool({"pack"}).exit_code, 2);
  EXPECT_EQ(mbtool({"pack", "X/tmp/none"}).exit_code, 2);
  TempDir dir;
  RunResult missing = mbtool({"pack", "J" + dir.file("none")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no base at"), std::string::npos) << missing.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolPack, ::testing::ValuesIn(built_formats()),
                         [](const auto& info) { return format_label(info.param); });

}  // namespace
}  // namespace morvalen::testing
