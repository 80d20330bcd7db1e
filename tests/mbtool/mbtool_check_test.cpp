// SPDX-License-Identifier: MIT
// mbtool check end to end: an intact base of each format has no problem;
// each kind of damage made to its files in the test is found and named,
// with exit code 1, and check changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "msgbase/core/codec.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// The file in `directory` whose name matches `name` in any letter case.
std::string find_file(const std::string& directory, const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (lower(entry.path().filename().string()) == lower(name)) return entry.path().string();
  }
  ADD_FAILURE() << "no " << name << " in " << directory;
  return directory + "/" + name;
}

void edit_file(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> bytes = read_bytes(path);
  edit(bytes);
  write_bytes(path, bytes);
}

struct Damage {
  const char* name;
  char format;
  // Damages the base made by make_base under `root`.
  std::function<void(const std::string& root)> apply;
  const char* expected;  // a part of the problem line check must print
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"ShortMessageFile", 'F',
       [](const std::string& root) {
         write_bytes(root + "/msgdir1/9.msg", std::vector<uint8_t>(100, 'x'));
       },
       "shorter than the 190-byte header"},
      {"UnreadableDate", 'F',
       [](const std::string& root) {
         edit_file(find_file(root + "/msgdir1", "2.msg"), [](std::vector<uint8_t>& b) {
           std::string junk = "yesterday noon";
           std::copy(junk.begin(), junk.end(), b.begin() + 144);
         });
       },
       "is in no form the reader knows"},
      {"TextOutsideTextFile", 'E',
       [](const std::string& root) {
         edit_file(find_file(root + "/ezycom1/AREA1", "msgt001.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(5); });
       },
       "lies outside the file"},
      {"PartialHeaderRecord", 'E',
       [](const std::string& root) {
         edit_file(find_file(root + "/ezycom1/AREA1", "msgh001.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(b.size() + 10); });
       },
       "ends with a partial header record"},
      {"OverlongNameField", 'E',
       [](const std::string& root) {
         edit_file(find_file(root + "/ezycom1/AREA1", "msgh001.bbs"),
                   [](std::vector<uint8_t>& b) { b[186 + 41] = 200; });
       },
       "recipient length 200 exceeds 35"},
      {"IndexPointsOutsideHeaders", 'J',
       [](const std::string& root) {
         edit_file(find_file(root + "/jam1", "base.jdx"),
                   [](std::vector<uint8_t>& b) { encode_fixed32(&b[8 + 4], 999999); });
       },
       "points outside"},
      {"TextOutsideJdt", 'J',
       [](const std::string& root) {
         edit_file(find_file(root + "/jam1", "base.jdt"),
                   [](std::vector<uint8_t>& b) { b.resize(3); });
       },
       "lies outside the file"},
      {"TextOffsetPast2GiB", 'J',
       [](const std::string& root) {
         // The first header follows the 1024-byte base header; txtoffset
         // is at 60 in it, unsigned.
         edit_file(find_file(root + "/jam1", "base.jhr"),
                   [](std::vector<uint8_t>& b) { encode_fixed32(&b[1024 + 60], 0x80000010); });
       },
       "offset 2147483664, length"},
      {"ChainLeavesTheFile", 'S',
       [](const std::string& root) {
         edit_file(find_file(root + "/squish1", "base.sqd"), [](std::vector<uint8_t>& b) {
           uint32_t first = decode_fixed32(&b[104]);
           encode_fixed32(&b[first + 4], 0x00FFFFFF);
         });
       },
       "lies outside the file"},
      {"BrokenBackLink", 'S',
       [](const std::string& root) {
         edit_file(find_file(root + "/squish1", "base.sqd"), [](std::vector<uint8_t>& b) {
           uint32_t first = decode_fixed32(&b[104]);
           uint32_t second = decode_fixed32(&b[first + 4]);
           encode_fixed32(&b[second + 8], 12345);
         });
       },
       "links back to 12345"},
      {"IndexShorterThanCount", 'S',
       [](const std::string& root) {
         edit_file(find_file(root + "/squish1", "base.sqi"),
                   [](std::vector<uint8_t>& b) { b.resize(b.size() - 12); });
       },
       "holds 2 records, the base header counts 3"},
      {"ParallelFilesDiffer", 'H',
       [](const std::string& root) {
         // More records missing than one interrupted write leaves.
         edit_file(find_file(root + "/hudson1", "msgidx.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(b.size() - 6); });
         edit_file(find_file(root + "/hudson1", "msgtoidx.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(b.size() - 2 * 36); });
       },
       "parallel files of different lengths: 3 headers, 1 index records, 1 recipient records; "
       "the next write rebuilds the missing records from the headers"},
      {"HeaderMissing", 'H',
       [](const std::string& root) {
         edit_file(find_file(root + "/hudson1", "msghdr.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(b.size() - 187); });
       },
       "2 headers, 3 index records, 3 recipient records; records without a header cannot be "
       "rebuilt, and the base is not opened (error 5000)"},
      {"TextBlocksOutside", 'H',
       [](const std::string& root) {
         edit_file(find_file(root + "/hudson1", "msghdr.bbs"),
                   [](std::vector<uint8_t>& b) { encode_fixed16(&b[187 + 8], 5000); });
       },
       "lies outside the file"},
      {"ShortInfoRecord", 'H',
       [](const std::string& root) {
         edit_file(find_file(root + "/hudson1", "msginfo.bbs"),
                   [](std::vector<uint8_t>& b) { b.resize(405); });
       },
       "is 405 bytes instead of 406"},
  };
  return table;
}

// A base of three messages.
void make_base(const std::string& area) {
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  for (int i = 1; i <= 3; ++i) {
    RunResult posted =
        mbtool({"post", area, "--from", "Sender", "--to", "Recipient " + std::to_string(i),
                "--subject", "Message " + std::to_string(i)},
               "Line one\nLine two\n");
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
  }
}

class MbtoolCheckIntactTest : public ::testing::TestWithParam<char> {};

TEST_P(MbtoolCheckIntactTest, IntactBaseHasNoProblem) {
  TempDir dir;
  std::string area = area_id(GetParam(), dir.path());
  ASSERT_NO_FATAL_FAILURE(make_base(area));
  // A deleted message is part of an intact base too.
  std::string first = mbtool({"list", area}).out.substr(0, 6);
  first.erase(0, first.find_first_not_of(' '));
  ASSERT_EQ(mbtool({"delete", area, first}).exit_code, 0);
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "no problems found\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolCheckIntactTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

// Every date form the *.MSG reader recognises passes the check, the
// unusual ones included: check asks the format, it keeps no rule of its own.
TEST(MbtoolCheckMsgDirTest, DateFormsTheReaderKnowsPass) {
  if (std::string(MBTOOL_TEST_FORMATS).find('F') == std::string::npos) GTEST_SKIP();
  for (const std::string form : {"05 Jan 96  14.30:00", "Fri  5 Jan 96 14:30", "05-01-1996 14:30",
                                 "05 Jan 96 14:30", "05 xyz 96  14:30:00"}) {
    TempDir dir;
    std::string area = area_id('F', dir.path());
    ASSERT_NO_FATAL_FAILURE(make_base(area));
    edit_file(find_file(dir.path() + "/msgdir1", "2.msg"), [&](std::vector<uint8_t>& b) {
      std::fill(b.begin() + 144, b.begin() + 164, 0);
      std::copy(form.begin(), form.end(), b.begin() + 144);
    });
    RunResult checked = mbtool({"check", area});
    EXPECT_EQ(checked.exit_code, 0) << form << "\n" << checked.out;
    EXPECT_EQ(checked.out, "no problems found\n") << form;
  }
}

// A JAM count of active messages that the index does not bear out is what
// a writer killed between a message and its count leaves: a warning, and
// pack, which the warning does not stop, counts again.
TEST(MbtoolCheckJamTest, AStaleActiveCountIsAWarningThatPackMends) {
  if (std::string(MBTOOL_TEST_FORMATS).find('J') == std::string::npos) GTEST_SKIP();
  TempDir dir;
  std::string area = area_id('J', dir.path());
  ASSERT_NO_FATAL_FAILURE(make_base(area));
  const std::string header_file = find_file(dir.path() + "/jam1", "base.jhr");
  edit_file(header_file, [](std::vector<uint8_t>& b) { encode_fixed32(&b[12], 7); });
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("warning: " + header_file +
                             ": base header counts 7 active messages, the index leads to 3"),
            std::string::npos)
      << checked.out;
  RunResult packed = mbtool({"pack", area});
  EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  EXPECT_EQ(mbtool({"check", area}).out, "no problems found\n");
}

// A recipient hash in the index that is not JAM's own (what crashmail's
// 64-bit builds write for every message) is a warning, not damage: the
// message is still found through its index record, and pack goes on.
TEST(MbtoolCheckJamTest, ForeignNameHashIsAWarningAndPackGoesOn) {
  if (std::string(MBTOOL_TEST_FORMATS).find('J') == std::string::npos) GTEST_SKIP();
  TempDir dir;
  std::string area = area_id('J', dir.path());
  ASSERT_NO_FATAL_FAILURE(make_base(area));
  edit_file(find_file(dir.path() + "/jam1", "base.jdx"),
            [](std::vector<uint8_t>& b) { encode_fixed32(&b[0], 0x12345678); });
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("warning: "), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("1 index record holds a name hash that does not match"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("no problems found, 1 warning\n"), std::string::npos) << checked.out;
  RunResult packed = mbtool({"pack", area});
  EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
}

std::vector<Damage> built_damages() {
  std::vector<Damage> built;
  std::string letters = MBTOOL_TEST_FORMATS;
  for (const Damage& damage : damages()) {
    if (letters.find(damage.format) != std::string::npos) built.push_back(damage);
  }
  return built;
}

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class MbtoolCheckDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(MbtoolCheckDamageTest, DamageIsFoundAndNamed) {
  const Damage& damage = GetParam();
  TempDir dir;
  std::string area = area_id(damage.format, dir.path());
  ASSERT_NO_FATAL_FAILURE(make_base(area));
  damage.apply(dir.path());
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 1) << checked.out << checked.err;
  EXPECT_NE(checked.out.find(damage.expected), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find(" found\n"), std::string::npos) << checked.out;
  // Reading a damaged base gives a message or a result, never a crash.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", area}, {"export", area, "--format", "mbox"}, {"info", area}}) {
    RunResult result = mbtool(args);
    EXPECT_LT(result.exit_code, 2) << args[0] << ": " << result.err;
    EXPECT_FALSE(sanitizer_complained(result)) << result.err;
    // Whatever number the library gave, its format says what it means.
    EXPECT_EQ(result.err.find("unknown error"), std::string::npos) << args[0] << ": " << result.err;
  }
}

// Bytes overwritten at random places of every file of a base: whatever
// check, list, read, export and info make of it, they end with exit code 0
// or 1 and a message, never with a crash or a hang.
class MbtoolRandomDamageTest : public ::testing::TestWithParam<char> {};

TEST_P(MbtoolRandomDamageTest, ReadingCommandsSurviveGarbledFiles) {
  std::mt19937 random(20261222u + static_cast<unsigned>(GetParam()));
  for (int round = 0; round < 12; ++round) {
    TempDir dir;
    std::string area = area_id(GetParam(), dir.path());
    ASSERT_NO_FATAL_FAILURE(make_base(area));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || entry.file_size() == 0) continue;
      edit_file(entry.path().string(), [&](std::vector<uint8_t>& bytes) {
        for (int hit = 0; hit < 6; ++hit) {
          bytes[random() % bytes.size()] = static_cast<uint8_t>(random() % 2 ? 0xFF : random());
        }
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
      });
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"check", area},
                                               {"list", area, "--json"},
                                               {"read", area, "2"},
                                               {"export", area, "--format", "mbox"},
                                               {"info", area},
                                               {"search", area, "Recipient 2"}}) {
      RunResult result = mbtool(args);
      EXPECT_LT(result.exit_code, 2) << "round " << round << " " << args[0] << ": " << result.err;
      EXPECT_FALSE(sanitizer_complained(result)) << result.err;
      if (result.exit_code == 1 && args[0] != "check") {
        EXPECT_EQ(result.err.rfind("mbtool: ", 0), 0u) << result.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolRandomDamageTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Damages, MbtoolCheckDamageTest, ::testing::ValuesIn(built_damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return format_label(info.param.format) + info.param.name;
                         });

TEST(MbtoolCheckTest, MissingBaseIsAProblemAndCheckCreatesNothing) {
  TempDir dir;
  for (char letter : built_formats()) {
    std::string area = area_id(letter, dir.path(), 5);
    RunResult checked = mbtool({"check", area});
    EXPECT_EQ(checked.exit_code, 1) << area;
    EXPECT_NE(checked.out.find("missing"), std::string::npos) << checked.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The peak resident memory, in bytes, of mbtool run with `args`.
int64_t peak_memory_of_mbtool(const std::vector<std::string>& args, int* exit_code) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), mbtool_path());
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) _exit(126);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return int64_t{usage.ru_maxrss} * 1024;  // Linux counts in kilobytes
}

// The file of each format that holds the message texts.
std::string text_file_of(char letter, const std::string& root) {
  switch (letter) {
    case 'J':
      return find_file(root + "/jam1", "base.jdt");
    case 'S':
      return find_file(root + "/squish1", "base.sqd");
    case 'H':
      return find_file(root + "/hudson1", "msgtxt.bbs");
    case 'E':
      return find_file(root + "/ezycom1/AREA1", "msgt001.bbs");
    default:
      return find_file(root + "/msgdir1", "2.msg");
  }
}

// check and info read a base's files a window at a time: on a base whose
// text file alone is larger than a few windows, the memory they take does
// not grow with it (they used to load every file whole).
class MbtoolLargeBaseTest : public ::testing::TestWithParam<char> {};

TEST_P(MbtoolLargeBaseTest, CheckAndInfoDoNotLoadTheFilesWhole) {
  constexpr int64_t kLargeFile = 192 << 20;
  constexpr int64_t kAllowedGrowth = 48 << 20;
  TempDir dir;
  const std::string area = area_id(GetParam(), dir.path());
  ASSERT_NO_FATAL_FAILURE(make_base(area));
  const std::vector<std::string> commands = {"check", "info"};
  std::vector<int64_t> small;
  for (const std::string& command : commands) {
    int exit_code = -1;
    small.push_back(peak_memory_of_mbtool({command, area}, &exit_code));
    ASSERT_EQ(exit_code, 0) << command;
  }
  // A hole: the file is large without taking the disk space.
  std::filesystem::resize_file(text_file_of(GetParam(), dir.path()), kLargeFile);
  for (size_t k = 0; k < commands.size(); ++k) {
    int exit_code = -1;
    const int64_t large = peak_memory_of_mbtool({commands[k], area}, &exit_code);
    EXPECT_LT(exit_code, 2) << commands[k];
    EXPECT_GT(small[k], 0) << commands[k];
    EXPECT_LT(large, small[k] + kAllowedGrowth)
        << commands[k] << ": " << small[k] / 1024 << " KB on the small base, " << large / 1024
        << " KB with a text file of " << kLargeFile / 1024 << " KB";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolLargeBaseTest, ::testing::ValuesIn(built_formats()),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return format_label(info.param);
                         });

}  // namespace
}  // namespace morvalen::testing
