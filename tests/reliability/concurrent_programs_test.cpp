// SPDX-License-Identifier: MIT
// Every program on one base at once, as sysops schedule them: the notifier
// (build/bin/morvalen) run again and again beside `mbtool post` (good mail
// and old junk), `mbtool pack` and `mbtool purge` in loops, and, for JAM
// and *.MSG where crashmail is installed, the tosser storing more mail;
// the notifier, pack and purge are killed with SIGKILL at random moments.
// Afterwards, once one more post, pack and notifier run have ended
// normally: every good mail was extracted exactly once (or is still in the
// base, whole and unreceived), no numbered file is cut or mixed, junk was
// never extracted or marked (purge may have deleted it: it is old), no
// mail went missing, and `mbtool check` passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/interop/crashmail_tree.h"
#include "tests/interop/peer_mail.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPostedWriter = 1;  // mbtool post
constexpr int kTossedWriter = 2;  // crashmail
constexpr int kJunkWriter = 9;    // a wrong sender, dated long ago
constexpr auto kBusyTime = std::chrono::seconds(10);
constexpr int kMostGoodLetters = 400;
constexpr auto kHungAfter = std::chrono::seconds(90);  // a child this slow has hung
constexpr const char* kKeepDays = "30";                // good mail is dated within it

std::string bin_path(const char* program) {
  const char* dir = std::getenv("MORVALEN_BIN_DIR");
  return fs::absolute(std::string(dir != nullptr ? dir : "build/bin") + "/" + program).string();
}

std::vector<std::string> junk_lines(int seq) {
  std::vector<std::string> lines = {"FROM: Spammer <spam@bad.example>", ""};
  for (std::string& line : letter_body(kJunkWriter, seq)) lines.push_back(line);
  return lines;
}

std::vector<std::string> expected_lines(int writer, int seq) {
  return writer == kJunkWriter ? junk_lines(seq) : letter_lines(writer, seq);
}

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text + end;  // one more empty line: the last body line then reaches every reader
}

// A child process: `argv` run in `directory` with `input` on its standard
// input and its output discarded. Everything is made before the fork, so
// the child (of a process with threads) only calls what is safe there.
pid_t spawn(const std::vector<std::string>& argv, const std::string& directory,
            const std::string& input = "") {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(in[0], STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (pid > 0 && !input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());  // far below a pipe's buffer
    (void)ignored;
  }
  close(in[1]);
  return pid;
}

// The exit code, 128 + the signal, or -1 for a child that hung (killed).
int wait_bounded(pid_t pid) {
  const auto deadline = Clock::now() + kHungAfter;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// One program run in a loop, some runs killed after a random part of the
// time the last whole run took, until stopped.
class KilledLoop {
 public:
  KilledLoop(std::string name, std::function<std::vector<std::string>(int run)> command,
             std::string directory, double kill_share, unsigned seed)
      : name_(std::move(name)), command_(std::move(command)), directory_(std::move(directory)),
        kill_share_(kill_share), random_(seed) {}

  void start() { thread_ = std::thread([this] { loop(); }); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Exit codes (128 + 9 for our kills) and how often each came.
  const std::map<int, int>& outcomes() const { return outcomes_; }
  std::string summary() const {
    std::string text = name_ + ":";
    for (const auto& [code, count] : outcomes_) {
      text += " " + std::to_string(count) + "x" +
              (code == 128 + SIGKILL ? std::string("killed") : "exit " + std::to_string(code));
    }
    return text;
  }

 private:
  void loop() {
    int last_whole_us = 20000;
    for (int run = 0; !stopping_; ++run) {
      const bool kill_it = std::uniform_real_distribution<double>(0, 1)(random_) < kill_share_;
      const auto begin = Clock::now();
      const pid_t pid = spawn(command_(run), directory_);
      if (pid < 0) break;
      if (kill_it) {
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, last_whole_us)(random_)));
        kill(pid, SIGKILL);
      }
      const int code = wait_bounded(pid);
      if (code != 128 + SIGKILL) {
        last_whole_us = static_cast<int>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
      }
      ++outcomes_[code];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for the others
    }
  }

  std::string name_;
  std::function<std::vector<std::string>(int)> command_;
  std::string directory_;
  double kill_share_;
  std::mt19937 random_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::map<int, int> outcomes_;
};

using LetterKey = std::pair<int, int>;  // writer, sequence number

std::string name_of(const LetterKey& key) { return letter_subject(key.first, key.second); }

// A letter as the base holds it after the run.
struct Held {
  int copies = 0;  // live (not deleted) messages that are this letter
  bool received = false;
  bool whole = true;
};

// Every live message of ours in the base, by letter.
std::map<LetterKey, Held> letters_held(const std::string& area_id, int* foreign) {
  std::map<LetterKey, Held> held;
  *foreign = 0;
  AreaHandle area;
  if (!open_area(area_id, area)) return held;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    LetterKey key;
    if (area->is_deleted()) continue;
    if (!parse_letter_subject(area->get_subject(), &key.first, &key.second)) {
      ++*foreign;
      continue;
    }
    Held& letter = held[key];
    ++letter.copies;
    letter.received = letter.received || area->is_received();
    letter.whole = letter.whole && read_text_lines(*area) == expected_lines(key.first, key.second);
  }
  close_area(area);
  return held;
}

// The faults found, by kind, with the letters or files they concern.
class Faults {
 public:
  void add(const std::string& kind, const std::string& what) { found_[kind].push_back(what); }
  bool empty() const { return found_.empty(); }
  std::string describe() const {
    std::string text;
    for (const auto& [kind, items] : found_) {
      text += "  " + std::to_string(items.size()) + " " + kind + ":";
      for (size_t i = 0; i < items.size() && i < 8; ++i) text += " " + items[i];
      text += items.size() > 8 ? " ...\n" : "\n";
    }
    return text;
  }

 private:
  std::map<std::string, std::vector<std::string>> found_;
};

class ConcurrentPrograms : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    format_ = find_area_format(GetParam());
    if (!format_available(*format_)) GTEST_SKIP() << format_->name << " is not built into the library";
    for (const char* program : {"morvalen", "mbtool"}) {
      ASSERT_EQ(access(bin_path(program).c_str(), X_OK), 0) << bin_path(program) << " is missing";
    }
    const bool peer_format = format_->letter == 'J' || format_->letter == 'F';
    if (peer_format && !find_program("crashmail").empty()) {
      tree_ = std::make_unique<CrashmailTree>(format_->letter == 'J' ? "JAM" : "MSG",
                                              format_->letter == 'J' ? "JAM" : "MSG");
      area_id_ = std::string(1, format_->letter) + tree_->netmail_path();
      ASSERT_EQ(run_mbtool({"create", area_id_}), 0);
    } else {
      const std::string base_dir = dir_.file("base");
      fs::create_directories(base_dir);
      ASSERT_EQ(create_empty_base(*format_, base_dir), 0);
      area_id_ = format_->area_id(base_dir);
    }
    work_dir_ = dir_.file("work");
    fs::create_directories(work_dir_ + "/SYSOP");
    write_text(work_dir_ + "/Morvalen.CFG", "MSGAREAID " + config_area_id(area_id_, work_dir_) +
                                                "\r\nAREA SYSOP " + kSenderAddress + "\r\n");
  }

  int run_mbtool(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {bin_path("mbtool")};
    argv.insert(argv.end(), args.begin(), args.end());
    return wait_bounded(spawn(argv, dir_.path(), input));
  }

  // mbtool post of a good letter, or of junk dated long ago, which a
  // purge by age deletes; true when the tool says it stored it.
  bool post(int writer, int seq) {
    std::vector<std::string> args = {"post", area_id_, "--from", "Writer " + std::to_string(writer),
                                     "--to", kRecipient, "--subject", letter_subject(writer, seq)};
    if (writer == kJunkWriter) {
      for (const char* arg : {"--date", "01-01-20", "--time", "00:00"}) args.push_back(arg);
    }
    return run_mbtool(args, joined(expected_lines(writer, seq), "\n")) == 0;
  }

  // Two letters in one packet, tossed by crashmail; true when it tossed.
  bool toss(int first_seq) {
    Packet packet;
    packet.orig = kLink;
    packet.dest = kOwn;
    for (int seq = first_seq; seq < first_seq + 2; ++seq) {
      packet.messages.push_back(netmail(kLink, kOwn, "UUCP Gate", kRecipient,
                                        letter_subject(kTossedWriter, seq), 0,
                                        joined(letter_lines(kTossedWriter, seq), "\r")));
    }
    tree_->put_inbound(packet);
    return tree_->toss() == 0 && fs::is_empty(tree_->path("inbound"));
  }

  int run_notifier() { return wait_bounded(spawn({notifier_path()}, work_dir_)); }

  const AreaFormat* format_ = nullptr;
  TempDir dir_;
  std::unique_ptr<CrashmailTree> tree_;
  std::string area_id_;
  std::string work_dir_;
};

TEST_P(ConcurrentPrograms, NotifierPackPurgeAndWritersLoseDoubleAndCutNothing) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Something to work on from the first notifier run on.
  ASSERT_TRUE(post(kPostedWriter, 0));
  std::set<LetterKey> stored = {{kPostedWriter, 0}}, unconfirmed;

  const std::string notifier = notifier_path();
  const bool renumbers = format_->letter == 'F';  // pack --renumber moves *.MSG files
  KilledLoop notifier_loop("notifier", [&](int) { return std::vector<std::string>{notifier}; },
                           work_dir_, 0.4, seed + 1);
  KilledLoop pack_loop(
      "pack",
      [&](int run) {
        std::vector<std::string> argv = {bin_path("mbtool"), "pack", area_id_};
        if (renumbers && run % 2 == 1) argv.push_back("--renumber");
        return argv;
      },
      dir_.path(), 0.5, seed + 2);
  KilledLoop purge_loop(
      "purge",
      [&](int) {
        return std::vector<std::string>{bin_path("mbtool"), "purge", area_id_, "--keep-days", kKeepDays};
      },
      dir_.path(), 0.5, seed + 3);
  for (KilledLoop* loop : {&notifier_loop, &pack_loop, &purge_loop}) loop->start();

  int good = 1, junk = 0, tossed = 0, failed_posts = 0, failed_tosses = 0;
  const auto end = Clock::now() + kBusyTime;
  while (Clock::now() < end && good < kMostGoodLetters) {
    const LetterKey letter{kPostedWriter, good++};
    (post(letter.first, letter.second) ? stored : unconfirmed).insert(letter);
    failed_posts += unconfirmed.count(letter) ? 1 : 0;
    if (good % 3 == 0) {
      const LetterKey spam{kJunkWriter, junk++};
      (post(spam.first, spam.second) ? stored : unconfirmed).insert(spam);
    }
    if (tree_ && good % 5 == 0) {
      const bool done = toss(tossed);
      for (int seq = tossed; seq < tossed + 2; ++seq) {
        (done ? stored : unconfirmed).insert({kTossedWriter, seq});
      }
      failed_tosses += done ? 0 : 1;
      tossed += 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
  }
  for (KilledLoop* loop : {&notifier_loop, &pack_loop, &purge_loop}) loop->stop();

  // One more ordinary writer, pack and notifier run, then the check.
  const LetterKey last{kPostedWriter, good++};
  ASSERT_TRUE(post(last.first, last.second)) << "a post after the loops failed";
  stored.insert(last);
  EXPECT_EQ(run_mbtool({"pack", area_id_}), 0) << "pack after the loops failed";
  EXPECT_EQ(run_notifier(), 0) << "the notifier after the loops failed";
  std::string check_output;
  EXPECT_EQ(run_mbtool_check(area_id_, &check_output), 0) << check_output;

  Faults faults;
  std::map<LetterKey, int> extracted;
  int work_files = 0;
  for (const auto& entry : fs::directory_iterator(work_dir_ + "/SYSOP")) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') {
      ++work_files;
      continue;
    }
    const std::vector<std::string> body = extracted_body(entry.path().string());
    LetterKey key{0, 0};
    if (body.empty() || std::sscanf(body[0].c_str(), "w%d s%d", &key.first, &key.second) != 2 ||
        body != letter_body(key.first, key.second)) {
      faults.add("numbered files not one whole mail (cut or mixed)", name);
      continue;
    }
    if (key.first == kJunkWriter) faults.add("junk extracted", name);
    if (++extracted[key] == 2) faults.add("mails extracted twice or more", name_of(key));
  }
  if (work_files > 0) faults.add("work files left behind", std::to_string(work_files));

  int foreign = 0;
  const std::map<LetterKey, Held> held = letters_held(area_id_, &foreign);
  if (foreign > 0) faults.add("messages in the base that are none of ours", std::to_string(foreign));
  int left = 0, purged = 0;
  std::set<LetterKey> every = stored;
  every.insert(unconfirmed.begin(), unconfirmed.end());
  for (const LetterKey& key : every) {
    const auto found = held.find(key);
    const Held* in_base = found == held.end() ? nullptr : &found->second;
    const bool confirmed = stored.count(key) != 0;
    if (in_base != nullptr && in_base->copies > 1) faults.add("mails stored twice", name_of(key));
    if (in_base != nullptr && !in_base->whole) faults.add("mails cut in the base", name_of(key));
    if (key.first == kJunkWriter) {
      if (in_base == nullptr) ++purged;
      if (in_base != nullptr && in_base->received) faults.add("junk marked received", name_of(key));
      continue;
    }
    const int times = extracted.count(key) ? extracted[key] : 0;
    if (times == 1 && in_base != nullptr && !in_base->received) {
      faults.add("mails extracted but left unreceived (the next run delivers them again)", name_of(key));
    }
    if (times > 0) continue;
    if (in_base == nullptr && confirmed) {
      faults.add("mails lost (neither extracted nor in the base)", name_of(key));
    }
    if (in_base != nullptr && in_base->received) {
      faults.add("mails marked received, never extracted", name_of(key));
    }
    if (in_base != nullptr && !in_base->received) ++left;
  }
  const std::string summary = std::string(format_->name) + ": " + std::to_string(good) + " posted, " +
                              std::to_string(junk) + " junk, " + std::to_string(tossed) + " tossed (" +
                              std::to_string(failed_posts) + " posts and " + std::to_string(failed_tosses) +
                              " tosses failed); " + std::to_string(extracted.size()) + " extracted, " +
                              std::to_string(left) + " left unreceived, " + std::to_string(purged) +
                              " junk purged; " + notifier_loop.summary() + "; " + pack_loop.summary() + "; " +
                              purge_loop.summary();
  std::printf("%s\n", summary.c_str());
  EXPECT_TRUE(faults.empty()) << summary << "\n" << faults.describe();
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentPrograms, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
