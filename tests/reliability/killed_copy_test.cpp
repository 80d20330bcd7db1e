// SPDX-License-Identifier: MIT
// mbtool copy into a Squish base, killed with SIGKILL at random moments and
// resumed each time with --resume: after every kill the base passes
// mbtool check (at once, or once the next writer has taken the base lock,
// which finishes or undoes what the dead one left), and the copy that
// finally runs to its end leaves exactly the source's messages, in order,
// each once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr int kKills = 40;
constexpr int kSourceMessages = 4000;

std::string mbtool_binary() {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  return std::string(bin_dir != nullptr ? bin_dir : "build/bin") + "/mbtool";
}

pid_t start_mbtool(const std::vector<std::string>& args) {
  pid_t child = fork();
  if (child != 0) return child;
  // Output is not looked at; the base is.
  if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) {
    _exit(126);
  }
  std::vector<char*> argv;
  std::string tool = mbtool_binary();
  argv.push_back(tool.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Letter {
  std::string to, subject, text;
};

std::vector<Letter> read_letters(const std::string& area_id) {
  std::vector<Letter> letters;
  AreaHandle area;
  if (!open_area(area_id, area)) return letters;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    Letter letter{area->get_to(), area->get_subject(), {}};
    area->start_text();
    uint8_t block[4096];
    size_t n;
    while ((n = area->get_text_block(block, sizeof block)) > 0) {
      letter.text.append(reinterpret_cast<char*>(block), n);
    }
    letters.push_back(letter);
  }
  area->close_base();
  return letters;
}

// What the next writer does first: take the base lock and release it.
void take_writer_lock(const std::string& area_id) {
  AreaHandle area;
  ASSERT_TRUE(open_area(area_id, area));
  ASSERT_TRUE(area->lock_base());
  area->unlock_base();
  area->close_base();
}

TEST(KilledCopy, SquishPassesCheckAfterEveryKillAndResumeCompletesTheCopy) {
  const AreaFormat& source_format = *find_area_format("jam");
  const AreaFormat& dest_format = *find_area_format("squish");
  if (!format_available(source_format) || !format_available(dest_format)) {
    GTEST_SKIP() << "JAM or Squish is not built into the library";
  }
  ASSERT_EQ(access(mbtool_binary().c_str(), X_OK), 0) << "no mbtool at " << mbtool_binary();
  TempDir source_dir, dest_dir;
  ASSERT_EQ(create_empty_base(source_format, source_dir.path()), 0);
  const std::string source_id = source_format.area_id(source_dir.path());
  const std::string dest_id = dest_format.area_id(dest_dir.path());
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(source_id, area));
    ASSERT_TRUE(area->lock_base());
    for (int seq = 0; seq < kSourceMessages; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    area->unlock_base();
    area->close_base();
  }
  const std::vector<Letter> source = read_letters(source_id);
  ASSERT_EQ(source.size(), static_cast<size_t>(kSourceMessages));

  // How long a whole copy takes, so that the kills fall inside one.
  auto started = std::chrono::steady_clock::now();
  {
    TempDir probe_dir;
    ASSERT_EQ(wait_for(start_mbtool({"copy", source_id, dest_format.area_id(probe_dir.path())})),
              0);
  }
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();

  std::mt19937 random(20261225);
  // Each life is cut short well before a whole copy would end, so that
  // most kills land while messages are being stored.
  std::uniform_int_distribution<int64_t> delay_us(1000, std::max<int64_t>(2000, whole_us / 5));
  int clean_at_once = 0, clean_after_writer = 0, finished_lives = 0;
  for (int life = 0; life < kKills; ++life) {
    pid_t child = start_mbtool({"copy", source_id, dest_id, "--resume"});
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    if (wait_for(child) == 0) ++finished_lives;

    // Killed before it created the base: nothing to check yet.
    if (access((dest_dir.path() + "/base.sqd").c_str(), F_OK) != 0) continue;
    std::string output;
    int check = run_mbtool_check(dest_id, &output);
    if (check == 0) {
      ++clean_at_once;
      continue;
    }
    if (std::getenv("KILLED_COPY_DEBUG")) std::printf("before lock %d:\n%s", life, output.c_str());
    take_writer_lock(dest_id);
    check = run_mbtool_check(dest_id, &output);
    ASSERT_EQ(check, 0) << "after kill " << life << " and the next writer's lock:\n" << output;
    ++clean_after_writer;
  }
  const size_t stored_by_killed = read_letters(dest_id).size();
  ASSERT_EQ(wait_for(start_mbtool({"copy", source_id, dest_id, "--resume"})), 0);
  std::string output;
  ASSERT_EQ(run_mbtool_check(dest_id, &output), 0) << output;

  const std::vector<Letter> copy = read_letters(dest_id);
  ASSERT_EQ(copy.size(), source.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].to, source[i].to) << i;
    ASSERT_EQ(copy[i].subject, source[i].subject) << "message " << i + 1;
    EXPECT_EQ(copy[i].text, source[i].text) << "message " << i + 1;
  }
  std::printf("a whole copy took %lld us; the killed copies stored %zu messages\n",
              static_cast<long long>(whole_us), stored_by_killed);
  std::printf("%d kills: check clean at once %d, after the next writer's lock %d; %d lives ended "
              "by themselves\n",
              kKills, clean_at_once, clean_after_writer, finished_lives);
}

}  // namespace
}  // namespace morvalen::testing
