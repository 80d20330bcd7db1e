// SPDX-License-Identifier: MIT
// Areas by tag and mask from the sysop's own tosser configuration: a husky
// fidoconfig naming JAM, Squish and *.MSG bases (and a passthrough area),
// used by `mbtool areas`, by single-area commands given a tag, by check,
// purge and pack given masks, beside Hudson and Ezycom bases named by
// identifier (fidoconfig has no syntax for those formats), which work as
// they always did.
#include <gtest/gtest.h>

#include <morvalen/morvalen.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

bool built(char letter) {
  const std::vector<char> formats = built_formats();
  return std::find(formats.begin(), formats.end(), letter) != formats.end();
}

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class MbtoolAreas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!built('J') || !built('S') || !built('F')) GTEST_SKIP() << "needs JAM, Squish and *.MSG";
    const std::string root = dir_.path();
    for (const char* d : {"/jam", "/squish", "/msg/netmail", "/hudson", "/conf"}) {
      std::filesystem::create_directories(root + d);
    }
    config_ = dir_.file("conf/config");
    write_text(config_,
               "# husky fidoconfig\n"
               "set base=" + root + "\n"
               "NetmailArea NETMAIL [base]/msg/netmail -b Msg\n"
               "EchoArea RU.LINUX [base]/jam/rulinux -b Jam -d \"Linux talk\"\n"
               "EchoArea RU.SQUISH [base]/squish/rusquish -b Squish -$m 2\n"
               "EchoArea RU.PASS passthrough\n"
               "LocalArea LOCAL.NOTES [base]/jam/notes -b Jam -p 30\n");
    jam_ = "J" + root + "/jam/rulinux";
    squish_ = "S" + root + "/squish/rusquish";
    msgdir_ = "F" + root + "/msg/netmail";
    for (const std::string& id : {jam_, squish_, msgdir_, std::string("J") + root + "/jam/notes"}) {
      ASSERT_EQ(mbtool({"create", id}).exit_code, 0) << id;
    }
  }

  // mbtool with --config naming the test's configuration.
  RunResult tool(std::vector<std::string> args, const std::string& input = {}) {
    args.push_back("--config");
    args.push_back(config_);
    return mbtool(args, input);
  }

  void post(const std::string& area, const std::string& subject) {
    RunResult posted = tool({"post", area, "--from", "Eva", "--to", "All", "--subject", subject}, "Hello\n");
    ASSERT_EQ(posted.exit_code, 0) << area << ": " << posted.err;
  }

  // A tosser's configuration splits its words at blanks, as users' paths
  // there hold none.
  TempDir dir_{TempDir::blank_free_parent()};
  std::string config_, jam_, squish_, msgdir_;
};

TEST_F(MbtoolAreas, AreasListsTheCatalogueWithFormatIdentifierAndCount) {
  post("RU.LINUX", "one");
  post("ru.linux", "two");  // tags in any letter case
  post("NETMAIL", "three");
  RunResult table = tool({"areas"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(lines_in(table.out), 6u) << table.out;  // the titles and five areas
  EXPECT_EQ(table.out.rfind("TAG", 0), 0u) << table.out;
  for (const std::string& row : {std::string("RU.LINUX     JAM              ") + jam_ + " ",
                                 std::string("NETMAIL      *.MSG directory  ") + msgdir_ + " "}) {
    EXPECT_NE(table.out.find(row), std::string::npos) << row << "\n" << table.out;
  }
  const size_t linux_row = table.out.find("RU.LINUX ");
  ASSERT_NE(linux_row, std::string::npos);
  const std::string row = table.out.substr(linux_row, table.out.find('\n', linux_row) - linux_row);
  EXPECT_EQ(row.substr(row.size() - 3), "  2") << row;
  EXPECT_NE(table.out.find("RU.PASS      passthrough      -"), std::string::npos) << table.out;

  RunResult json = tool({"areas", "RU.*", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(lines_in(json.out), 3u) << json.out;
  EXPECT_NE(json.out.find("{\"tag\":\"RU.LINUX\",\"kind\":\"echo\",\"format\":\"JAM\",\"area_id\":\"" + jam_ +
                          "\",\"messages\":2,\"description\":\"Linux talk\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"tag\":\"RU.PASS\",\"kind\":\"echo\",\"format\":\"passthrough\",\"area_id\":null,"
                          "\"messages\":null"),
            std::string::npos)
      << json.out;
}

TEST_F(MbtoolAreas, ATagDoesWhatItsIdentifierDoes) {
  post("RU.LINUX", "by tag");
  RunResult by_tag = tool({"list", "RU.LINUX", "--json"});
  RunResult by_id = mbtool({"list", jam_, "--json"});
  ASSERT_EQ(by_tag.exit_code, 0) << by_tag.err;
  EXPECT_EQ(by_tag.out, by_id.out);
  EXPECT_NE(by_tag.out.find("by tag"), std::string::npos);
  // The configuration named by FIDOCONFIG, as husky's tools find it.
  RunResult from_environment = run_process({"env", "FIDOCONFIG=" + config_, mbtool_path(), "read", "ru.linux", "1"});
  EXPECT_EQ(from_environment.exit_code, 0) << from_environment.err;
  EXPECT_NE(from_environment.out.find("Subject:    by tag\n"), std::string::npos) << from_environment.out;
}

TEST_F(MbtoolAreas, IdentifiersNeedNoConfiguration) {
  post("RU.LINUX", "kept");
  // A configuration that cannot be read does not matter to an identifier,
  // with or without a slash.
  RunResult listed = run_process({"env", "FIDOCONFIG=/nonexistent/config", mbtool_path(), "list", jam_});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("kept"), std::string::npos);
  RunResult in_place = run_process({"env", "FIDOCONFIG=/nonexistent/config", mbtool_path(), "list", "Jrulinux"},
                                   "", dir_.file("jam"));
  EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
  EXPECT_NE(in_place.out.find("kept"), std::string::npos);
}

TEST_F(MbtoolAreas, WordsThatNameNoAreaOrTooManyAreClearErrors) {
  RunResult unknown = tool({"list", "RU.NONE"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("mbtool: no area \"RU.NONE\" in " + config_), std::string::npos) << unknown.err;
  RunResult many = tool({"read", "RU.*", "1"});
  EXPECT_EQ(many.exit_code, 2);
  EXPECT_NE(many.err.find("\"RU.*\" names 3 areas; this command works on one"), std::string::npos) << many.err;
  RunResult passthrough = tool({"list", "RU.PASS"});
  EXPECT_EQ(passthrough.exit_code, 1);
  EXPECT_NE(passthrough.err.find("RU.PASS has no message base here: passthrough area"), std::string::npos)
      << passthrough.err;
  RunResult nothing = tool({"check", "XX.*"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_NE(nothing.err.find("no area of " + config_ + " matches \"XX.*\""), std::string::npos) << nothing.err;
  RunResult bad_kind = tool({"areas", "--config-type", "tosser"});
  EXPECT_EQ(bad_kind.exit_code, 2);
}

TEST_F(MbtoolAreas, CheckEveryAreaWithOneSummaryLineEach) {
  RunResult clean = tool({"check", "*"});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  for (const char* tag : {"NETMAIL", "RU.LINUX", "RU.SQUISH", "LOCAL.NOTES"}) {
    EXPECT_NE(clean.out.find(std::string(tag) + ": no problems found\n"), std::string::npos) << clean.out;
  }
  EXPECT_NE(clean.err.find("RU.PASS passed over: passthrough area"), std::string::npos) << clean.err;
  // A JAM index pointing past its header file is damage: that area's line
  // says so, the others stay clean, and the exit code is 1.
  post("RU.LINUX", "one");
  const std::string jdx = dir_.file("jam/rulinux.jdx");
  std::vector<uint8_t> index = read_bytes(jdx);
  ASSERT_GE(index.size(), 8u);
  index[4] = index[5] = index[6] = 0x7F;
  write_bytes(jdx, index);
  RunResult damaged = tool({"check", "*"});
  EXPECT_EQ(damaged.exit_code, 1) << damaged.out;
  EXPECT_NE(damaged.out.find("RU.LINUX: 1 problem found"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("RU.SQUISH: no problems found\n"), std::string::npos) << damaged.out;
}

TEST_F(MbtoolAreas, PurgeEveryAreaByItsOwnLimitsThenPackThemAll) {
  for (const char* subject : {"a", "b", "c", "d"}) post("RU.SQUISH", subject);
  for (const char* subject : {"a", "b", "c"}) post("RU.LINUX", subject);
  RunResult purged = tool({"purge", "RU.*"});
  ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
  // RU.SQUISH keeps 2 (-$m 2); RU.LINUX has no limits and is left alone.
  EXPECT_NE(purged.out.find("== RU.SQUISH (" + squish_ + ")\ndeleted 2 of 4 messages (at most 2 kept"),
            std::string::npos)
      << purged.out;
  EXPECT_NE(purged.out.find("RU.LINUX: no purge limits"), std::string::npos) << purged.out;
  EXPECT_EQ(lines_in(tool({"list", "RU.SQUISH"}).out), 2u);
  EXPECT_EQ(lines_in(tool({"list", "RU.LINUX"}).out), 3u);
  // Options win over the configuration's limits.
  RunResult by_option = tool({"purge", "RU.LINUX", "--max-messages", "1"});
  EXPECT_EQ(by_option.exit_code, 0) << by_option.err;
  EXPECT_EQ(lines_in(tool({"list", "RU.LINUX"}).out), 1u);

  RunResult packed = tool({"pack", "*"});
  EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  for (const std::string& heading : {"== NETMAIL (" + msgdir_ + ")\n", "== RU.LINUX (" + jam_ + ")\n",
                                     "== RU.SQUISH (" + squish_ + ")\n"}) {
    EXPECT_NE(packed.out.find(heading), std::string::npos) << heading << packed.out;
  }
}

// Hudson and Ezycom bases, which fidoconfig cannot name, beside the tags:
// their identifiers keep working exactly as before.
TEST_F(MbtoolAreas, HudsonAndEzycomIdentifiersWorkBesideTags) {
  for (char letter : {'H', 'E'}) {
    if (!built(letter)) continue;
    const std::string id = area_id(letter, dir_.path(), 7);
    ASSERT_EQ(mbtool({"create", id}).exit_code, 0) << id;
    post(id, "by identifier");
    RunResult listed = tool({"list", id});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("by identifier"), std::string::npos) << listed.out;
    EXPECT_EQ(tool({"check", id}).out, "no problems found\n");
  }
}

}  // namespace
}  // namespace morvalen::testing
