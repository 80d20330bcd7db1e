// SPDX-License-Identifier: MIT
// bench_generate --delete-every, run as the benchmark runs it: what it says
// it deleted is gone from the base, in every format.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::bench {
namespace {

using testing::AreaFormat;

struct GeneratorRun {
  int exit_code = -1;
  std::string out;
};

// Runs bench_generate with `args`, standard output captured.
GeneratorRun generate(const std::vector<std::string>& args) {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  std::vector<std::string> argv = {std::string(bin_dir ? bin_dir : "build/bin") + "/bench_generate"};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    alarm(60);  // a generator that hangs is killed, and the test sees it
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  GeneratorRun run;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}

class DeleteEvery : public ::testing::TestWithParam<AreaFormat> {};

// 12 messages, the lowest deleted after every 3rd: 4 deletions, and the 8
// messages left are the 8 written last.
TEST_P(DeleteEvery, DeletesWhatItCounts) {
  const AreaFormat& format = GetParam();
  if (!testing::format_available(format)) GTEST_SKIP() << format.name << " not built";
  testing::TempDir dir;
  const std::string area_id = format.area_id(dir.path());
  GeneratorRun run = generate({"--messages", "12", "--delete-every", "3", "--area", area_id});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, area_id + ": 12 written, 4 deleted, 8 in the base\n");

  AreaHandle base;
  ASSERT_TRUE(open_area(area_id, base));
  std::vector<int32_t> all, live;
  for (base->seek_first(0); base->seek_found(); base->seek_next()) {
    base->read_header();
    all.push_back(base->get_stored_number());
    if (!base->is_deleted()) live.push_back(base->get_stored_number());
  }
  ASSERT_EQ(live.size(), 8u);
  // Formats that keep deleted messages show them first: the lowest four.
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>(all.end() - 8, all.end()), live);
  EXPECT_TRUE(close_area(base));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DeleteEvery, ::testing::ValuesIn(testing::area_formats()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen::bench
