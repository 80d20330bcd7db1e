// SPDX-License-Identifier: MIT
// A writer killed with SIGKILL at a random moment must not cost the base any
// message whose write_message had already returned: the child stores
// letters in a loop and reports each stored one on a pipe; after every kill
// the base must open and hold every reported letter, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

constexpr int kKills = 30;
// Each life of the writer gets its own range of sequence numbers, so that a
// letter stored but not reported before the kill cannot be mistaken for one
// of the next life.
constexpr int kSeqPerLife = 100000;

// The child: stores letters of writer 1 from `first_seq` on until killed,
// writing each stored sequence number to `report_fd`.
[[noreturn]] void write_until_killed(const AreaFormat& format, const std::string& directory,
                                     int first_seq, int report_fd) {
  AreaHandle area;
  if (!open_area(format.area_id(directory), area)) _exit(3);
  for (int seq = first_seq; seq < first_seq + kSeqPerLife; ++seq) {
    if (store_letter(*area, 1, seq) != 0) _exit(4);
    if (write(report_fd, &seq, sizeof seq) != sizeof seq) _exit(5);
  }
  _exit(0);
}

std::vector<int> read_reports(int fd) {
  std::vector<int> seqs;
  int seq;
  while (read(fd, &seq, sizeof seq) == sizeof seq) seqs.push_back(seq);
  return seqs;
}

class KilledWriter : public ::testing::TestWithParam<std::string> {};

TEST_P(KilledWriter, EveryReportedLetterSurvivesSigkill) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  ASSERT_EQ(create_empty_base(format, dir.path()), 0);
  const std::string area_id = format.area_id(dir.path());

  std::seed_seq seed_source{static_cast<int>(format.letter), 12};
  std::mt19937 random(seed_source);
  std::uniform_int_distribution<int> delay_us(200, 20000);
  std::map<int, bool> reported;  // every reported sequence number
  int stored_total = 0;
  int checks_run = 0;
  int checks_with_findings = 0;
  std::set<std::string> findings;
  for (int life = 0; life < kKills; ++life) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      write_until_killed(format, dir.path(), (life + 1) * kSeqPerLife, report[1]);
    }
    close(report[1]);
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<int> seqs = read_reports(report[0]);
    close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status "
                                     << WEXITSTATUS(status) << " in life " << life;
    for (int seq : seqs) reported[seq] = true;
    stored_total += static_cast<int>(seqs.size());

    std::vector<FoundLetter> found;
    ASSERT_TRUE(collect_letters(format, dir.path(), &found))
        << "the base does not open after kill " << life;
    std::map<int, int> intact_copies;
    for (const FoundLetter& letter : found) {
      if (letter.intact && !letter.deleted) ++intact_copies[letter.seq];
    }
    for (const auto& [seq, unused] : reported) {
      ASSERT_EQ(intact_copies[seq], 1) << "letter " << seq << " after kill " << life;
    }
    // What mbtool check finds after a kill is shown, not judged here: a
    // dead writer may leave bytes nothing refers to, which hide nothing.
    std::string check_output;
    int check = run_mbtool_check(area_id, &check_output);
    if (check >= 0) {
      ASSERT_LE(check, 1) << "mbtool check failed after kill " << life << ":\n" << check_output;
      ++checks_run;
      if (check == 1) {
        ++checks_with_findings;
        findings.insert(check_output);
      }
    }
  }
  RecordProperty("stored_letters", stored_total);
  std::printf("%s: %d kills survived, %d reported letters all intact\n", format.name, kKills,
              stored_total);
  if (checks_run > 0) {
    std::printf("%s: mbtool check after %d kills: %d clean, %d with findings\n", format.name,
                checks_run, checks_run - checks_with_findings, checks_with_findings);
    int shown = 0;
    for (const std::string& finding : findings) {
      if (++shown > 3) break;
      std::printf("  %s", finding.c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, KilledWriter, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
