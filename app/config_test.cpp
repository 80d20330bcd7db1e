// SPDX-License-Identifier: MIT
#include "app/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/run_settings.h"
#include "app/testing/notifier_fixture.h"

namespace morvalen::notifier {
namespace {

using morvalen::testing::write_text;

// Each test writes its own small configuration file and calls load_config or the lookups on it.
// run gives back the exit code, so a call that may end the process goes through it; 0 means it
// came back normally.
class ConfigTest : public morvalen::testing::NotifierTest {
 protected:
  // A reference, not a copy: load_config stores its results through run_settings(), and the checks
  // read them here.
  RunSettings& settings = run_settings();
};

// Only word 2 of MSGAREAID is stored, so Fmail/Net stays and the rest of that line is dropped. A
// load without errors writes nothing to the console or the log, hence no log file at all.
TEST_F(ConfigTest, KeywordsInAnyCaseSetTheRunSettings) {
  write_text(file("Morvalen.CFG"),
             "; comment\r\n"
             "\r\n"
             "msgareaid Fmail/Net Mail  ignored words\r\n"
             "\tDebug\n"  // the TAB goes, the keyword stays
             "readall extra\n"
             "area JOHN john@example.org\n");
  ASSERT_EQ(run(load_config), 0);
  EXPECT_EQ(settings.area_id, "Fmail/Net");
  EXPECT_TRUE(settings.debug_mode);
  EXPECT_TRUE(settings.read_all);
  EXPECT_EQ(console, "");
  EXPECT_FALSE(std::filesystem::exists(file("MORVALEN.LOG")));
}

TEST_F(ConfigTest, ConfigurationIsFoundInAnyLetterCase) {
  // The quotes make Fnet mail one word. An AREA line without an address is enough for load_config,
  // which looks only at the keyword.
  write_text(file("morvalen.cfg"), "AREA JOHN\r\nMSGAREAID \"Fnet mail\"\r\n");
  ASSERT_EQ(run(load_config), 0);
  EXPECT_EQ(settings.area_id, "Fnet mail");
  EXPECT_FALSE(settings.debug_mode);
  EXPECT_FALSE(settings.read_all);
}

TEST_F(ConfigTest, MsgAreaIdKeepsAtMost128CharactersAndTheLastLineWins) {
  // 201 characters, so the expected id is the F and the first 127 p's. Each MSGAREAID line assigns
  // the id anew, which is why Jfirst is gone.
  std::string long_id = "F" + std::string(200, 'p');
  write_text(file("Morvalen.CFG"), "MSGAREAID Jfirst\nMSGAREAID " + long_id + "\nAREA X\n");
  ASSERT_EQ(run(load_config), 0);
  EXPECT_EQ(settings.area_id, long_id.substr(0, 128));
}

TEST_F(ConfigTest, MissingFileIsLoggedThenShown) {
  settings.config_path = "other.cfg";
  EXPECT_EQ(run(load_config), 99);
  EXPECT_EQ(log(), "Unable to open \"other.cfg\" as a .CFG file!\r\n");
  EXPECT_EQ(console, "Unable to open \"other.cfg\" as a .CFG file!\n");
}

TEST_F(ConfigTest, UnknownKeywordReportsItsLineNumber) {
  struct BadCase {
    std::string text;
    std::string line;
    int number;
  };
  const BadCase cases[] = {
      {"; c\n\nAREA X\nMSGAREA Fx\n", "MSGAREA Fx", 4},
      {"AREA X\n   \n", "   ", 2},             // a line of spaces has an empty keyword
      {" ; indented\nAREA X\n", " ; indented", 1},
  };
  for (const BadCase& c : cases) {
    std::filesystem::remove(file("MORVALEN.LOG"));
    write_text(file("Morvalen.CFG"), c.text);
    EXPECT_EQ(run(load_config), 99) << c.text;
    std::string error = "ERROR! Unknown Config Option in Morvalen.CFG! (Line " + std::to_string(c.number) + ")";
    EXPECT_EQ(log(), error + "\r\n\"" + c.line + "\"\r\n");
    EXPECT_EQ(console, error + "\n\"" + c.line + "\"\n");
  }
}

// Unlike a missing file or an unknown keyword, this error goes to the console alone.
TEST_F(ConfigTest, NoAreaLineIsShownOnly) {
  write_text(file("Morvalen.CFG"), "MSGAREAID Fmail\n");
  EXPECT_EQ(run(load_config), 99);
  EXPECT_EQ(console, "Error!  Unable to find any area definitions in \"Morvalen.CFG\"\n");
  EXPECT_FALSE(std::filesystem::exists(file("MORVALEN.LOG")));
}

TEST_F(ConfigTest, LookupsAnswerFromTheFileAsLoaded) {
  write_text(file("Morvalen.CFG"),
             "AREA \"John Doe\" first@example.org\n"
             "AREA JANE\n"
             "AREA \"john doe\" Second@Example.org more words\n");
  ASSERT_EQ(run(load_config), 0);
  EXPECT_TRUE(is_configured_recipient("JOHN DOE"));
  EXPECT_EQ(recipient_address("John Doe"), "Second@Example.org");  // the last AREA line counts, as written
  EXPECT_TRUE(is_configured_recipient("jane"));
  EXPECT_EQ(recipient_address("JANE"), "");
  EXPECT_FALSE(is_configured_recipient("JOHN"));
  EXPECT_EQ(recipient_address("NOBODY"), "");
  EXPECT_EQ(configured_recipients(), (std::vector<std::string>{"JOHN DOE", "JANE", "JOHN DOE"}));

  // The file is read once: an edit, or its removal, waits for the next run.
  write_text(file("Morvalen.CFG"), "AREA NEWCOMER x@example.org\n");
  EXPECT_TRUE(is_configured_recipient("JOHN DOE"));
  EXPECT_FALSE(is_configured_recipient("NEWCOMER"));
  std::filesystem::remove(file("Morvalen.CFG"));
  bool found = false;
  EXPECT_EQ(run([&] { found = is_configured_recipient("JOHN DOE"); }), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(console, "");
  // Loading again starts from nothing.
  write_text(file("Morvalen.CFG"), "AREA NEWCOMER x@example.org\n");
  ASSERT_EQ(run(load_config), 0);
  EXPECT_EQ(configured_recipients(), std::vector<std::string>{"NEWCOMER"});
}

TEST_F(ConfigTest, AnAreaLineWithoutANameNamesNobody) {
  // The name is the directory of the output files: a message with an empty
  // recipient field would otherwise write "/0001".
  write_text(file("Morvalen.CFG"), "AREA\nAREA   \nAREA JOHN john@example.org\n");
  ASSERT_EQ(run(load_config), 0);
  bool empty_found = true;
  ASSERT_EQ(run([&] { empty_found = is_configured_recipient(""); }), 0);
  EXPECT_FALSE(empty_found);
  EXPECT_TRUE(is_configured_recipient("JOHN"));
}

}  // namespace
}  // namespace morvalen::notifier
