// SPDX-License-Identifier: MIT
// mbtool purge: by count and by age, the Squish defaults from its base
// header, a dry run that changes nothing, then the pack.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/areas/format_catalog.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// Runs purge on small bases of five messages, m1 to m5, and checks which subjects survive. make
// creates a base, post fills it with three old messages and two of today, and subjects reads the
// survivors back through list. A limit of 30 days and a limit of two messages therefore both leave
// m4 and m5. The tests cover the dry run, purging with and without the pack, limits stored in a
// Squish base and a purge that has no limit.
class MbtoolPurge : public ::testing::Test {
 protected:
  std::string make(char letter, std::vector<std::string> create_options = {}) {
    // Counting up gives each base its own directory, so one test can hold several bases, even of
    // the same format.
    std::string id = area_id(letter, dir_.path(), ++bases_);
    create_options.insert(create_options.begin(), {"create", id});
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string.
    EXPECT_EQ(mbtool(create_options).exit_code, 0);
    return id;
  }
  // Dates far in the past (always older than any limit), then two of today.
  void post(const std::string& id) {
    int n = 0;
    for (const char* date : {"01-05-20", "02-01-21", "03-03-22", "", ""}) {
      std::vector<std::string> args = {"post", id, "--from", "A", "--to", "B", "--subject",
                                       "m" + std::to_string(++n)};
      // With an empty date the options are left out, and the message gets its date from the tool
      // at the time of posting.
      if (*date != '\0') args.insert(args.end(), {"--date", date, "--time", "10:00"});
      RunResult posted = mbtool(args, "text\n");
      ASSERT_EQ(posted.exit_code, 0) << posted.err;
    }
  }
  // The subjects of the messages that are not deleted, in order.
  std::vector<std::string> subjects(const std::string& id) {
    std::vector<std::string> found;
    std::string out = mbtool({"list", id, "--json"}).out;
    for (size_t start = 0; start < out.size();) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      size_t at = line.find("\"subject\":\"");
      // Without a pack a deleted message may still be listed, marked as deleted, so such lines are
      // skipped here.
      if (at == std::string::npos || line.find("\"deleted\"") != std::string::npos) continue;
      // 11 is the length of the searched text "subject":" with its quotes. The value is then read
      // up to the next quote, which suits subjects like m1 that contain none.
      at += 11;
      found.push_back(line.substr(at, line.find('"', at) - at));
    }
    return found;
  }

  TempDir dir_;
  int bases_ = 0;
};

TEST_F(MbtoolPurge, ByAgeThenPacks) {
  std::string id = make('J');
  post(id);
  // The size of the text file is the evidence of the pack: it must be smaller once the three old
  // messages are gone.
  std::string jdt = area_path_of(id) + ".jdt";
  auto size_before = std::filesystem::file_size(jdt);
  RunResult dry = mbtool({"purge", id, "--keep-days", "30", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("would delete 3 of 5 messages"), std::string::npos) << dry.out;
  EXPECT_EQ(subjects(id).size(), 5u);
  RunResult purged = mbtool({"purge", id, "--keep-days", "30"});
  ASSERT_EQ(purged.exit_code, 0) << purged.err;
  EXPECT_NE(purged.out.find("deleted 3 of 5 messages"), std::string::npos) << purged.out;
  EXPECT_NE(purged.out.find("kept 2 messages"), std::string::npos) << purged.out;
  EXPECT_EQ(subjects(id), (std::vector<std::string>{"m4", "m5"}));
  EXPECT_LT(std::filesystem::file_size(jdt), size_before);
  EXPECT_EQ(mbtool({"check", id}).exit_code, 0);
}

// Five messages with a limit of two means the three oldest go, in each built format. The trace
// names the format letter when a check fails.
TEST_F(MbtoolPurge, ByCountWithoutPack) {
  for (char letter : built_formats()) {
    SCOPED_TRACE(std::string(1, letter));
    std::string id = make(letter);
    post(id);
    RunResult purged = mbtool({"purge", id, "--max-messages", "2", "--no-pack"});
    ASSERT_EQ(purged.exit_code, 0) << purged.err;
    EXPECT_NE(purged.out.find("not packed (--no-pack)"), std::string::npos) << purged.out;
    EXPECT_EQ(subjects(id), (std::vector<std::string>{"m4", "m5"}));
  }
}

TEST_F(MbtoolPurge, SquishDefaultsComeFromItsBaseHeader) {
  // The limit is given when the base is created, so the purge below runs with no limit on its
  // command line.
  std::string id = make('S', {"--keep-days", "30"});
  post(id);
  RunResult purged = mbtool({"purge", id});
  ASSERT_EQ(purged.exit_code, 0) << purged.err;
  EXPECT_NE(purged.out.find("deleted 3 of 5"), std::string::npos) << purged.out;
  EXPECT_EQ(subjects(id), (std::vector<std::string>{"m4", "m5"}));
  // An option overrides the header's value.
  std::string other = make('S', {"--keep-days", "30"});
  post(other);
  // The 0 lifts the stored 30 days, leaving only the count: 5 - 1 = 4 messages stay. Were the 30
  // days still in force, m1 to m3 would go and 2 would be left.
  ASSERT_EQ(mbtool({"purge", other, "--keep-days", "0", "--max-messages", "4"}).exit_code, 0);
  EXPECT_EQ(subjects(other).size(), 4u);
}

// With no limit given for this JAM base, purge must end with the usage error code 2 and delete
// nothing, and a negative count is refused with the same code.
TEST_F(MbtoolPurge, NeedsALimit) {
  std::string id = make('J');
  post(id);
  RunResult refused = mbtool({"purge", id});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(subjects(id).size(), 5u);
  EXPECT_EQ(mbtool({"purge", id, "--max-messages", "-1"}).exit_code, 2);
}

}  // namespace
}  // namespace morvalen::testing
