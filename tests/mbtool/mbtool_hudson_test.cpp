// SPDX-License-Identifier: MIT
// mbtool end to end on Hudson identifiers: one whose board number was
// forgotten names no base, and nothing is created for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

bool hudson_built() { return std::string(MBTOOL_TEST_FORMATS).find('H') != std::string::npos; }

// "H/var/fido/hud/" once took "/va" for the board and created the base
// under "./r/fido/hud/" of the working directory, saying it succeeded.
TEST(MbtoolHudson, AnIdentifierWithoutItsBoardNumberIsRefused) {
  if (!hudson_built()) GTEST_SKIP() << "Hudson is not built";
  TempDir dir;
  const std::string work = dir.file("work");
  std::filesystem::create_directories(work);
  const std::string base = dir.file("hud") + "/";
  const std::string forgotten = "H" + base;

  RunResult created = mbtool({"create", forgotten}, "", work);
  EXPECT_EQ(created.exit_code, 1) << created.out << created.err;
  EXPECT_NE(created.err.find("no board number 001 to 200"), std::string::npos) << created.err;
  EXPECT_EQ(created.out, "");
  RunResult posted =
      mbtool({"post", forgotten, "--from", "A", "--to", "B", "--subject", "S"}, "text\r\n", work);
  EXPECT_NE(posted.exit_code, 0) << posted.out;
  RunResult checked = mbtool({"check", forgotten}, "", work);
  EXPECT_EQ(checked.exit_code, 1) << checked.out;
  EXPECT_NE(checked.out.find("no board number 001 to 200"), std::string::npos) << checked.out;
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "files were created in the working directory";
  EXPECT_FALSE(std::filesystem::exists(base));

  // With the board the same directory is a base.
  RunResult with_board = mbtool({"create", "H001" + base}, "", work);
  EXPECT_EQ(with_board.exit_code, 0) << with_board.err;
  EXPECT_TRUE(std::filesystem::exists(base + "msginfo.bbs"));
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

}  // namespace
}  // namespace morvalen::testing
