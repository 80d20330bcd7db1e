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
  // Every command that opens a base says why, not that there is none.
  for (const char* command : {"list", "info", "export", "search"}) {
    std::vector<std::string> args = {command, forgotten};
    if (std::string(command) == "search") args.push_back("Bob");
    RunResult refused = mbtool(args, "", work);
    EXPECT_EQ(refused.exit_code, 1) << command << ": " << refused.out << refused.err;
    EXPECT_NE(refused.err.find("error 5001"), std::string::npos) << command << ": " << refused.err;
    EXPECT_NE(refused.err.find("no board number 001 to 200"), std::string::npos) << command << ": " << refused.err;
    EXPECT_EQ(refused.err.find("no Hudson base there"), std::string::npos) << command << ": " << refused.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "files were created in the working directory";
  EXPECT_FALSE(std::filesystem::exists(base));

  // With the board the same directory is a base.
  RunResult with_board = mbtool({"create", "H001" + base}, "", work);
  EXPECT_EQ(with_board.exit_code, 0) << with_board.err;
  EXPECT_TRUE(std::filesystem::exists(base + "msginfo.bbs"));
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// The recipient record of a message is the same whether it was posted
// received or marked received afterwards: "* Received *", as the message
// readers of the format expect once the addressee has read it.
TEST(MbtoolHudson, APostMarkedReceivedMarksItsRecipientRecordAsSetDoes) {
  if (!hudson_built()) GTEST_SKIP() << "Hudson is not built";
  TempDir dir;
  const std::string base = dir.file("hud") + "/";
  const std::string area = "H001" + base;
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  RunResult posted = mbtool({"post", area, "--from", "A", "--to", "Bob", "--subject", "S", "--attr",
                             "received"},
                            "text\r\n");
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
  RunResult other = mbtool({"post", area, "--from", "A", "--to", "Carol", "--subject", "S"}, "text\r\n");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  RunResult set = mbtool({"set", area, "2", "received=on"});
  ASSERT_EQ(set.exit_code, 0) << set.err;

  std::vector<uint8_t> expected(36, 0);
  const std::string mark = "* Received *";
  expected[0] = static_cast<uint8_t>(mark.size());
  std::copy(mark.begin(), mark.end(), expected.begin() + 1);
  const std::vector<uint8_t> records = read_bytes(base + "msgtoidx.bbs");
  ASSERT_EQ(records.size(), 72u);
  EXPECT_EQ(std::vector<uint8_t>(records.begin(), records.begin() + 36), expected);
  EXPECT_EQ(std::vector<uint8_t>(records.begin() + 36, records.end()), expected);
}

}  // namespace
}  // namespace morvalen::testing
