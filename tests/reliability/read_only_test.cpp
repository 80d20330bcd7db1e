// SPDX-License-Identifier: MIT
// Reading a base never writes to it, in any format: opening it, walking
// every message, reading every header field and text, the counts, the
// addressed-to search and last-read numbers, and closing it leave every
// byte of every file as it was and create no file. The read-only mbtool
// commands are held to the same, run as a user who may only read the base
// (nobody, under root): each must work, and mbtool must be there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

// Every file and directory below `root`, with the bytes of the files.
using Tree = std::map<std::string, std::vector<uint8_t>>;

Tree read_tree(const std::string& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[name + "/"] = {};
    } else {
      tree[name] = read_bytes(entry.path().string());
    }
  }
  return tree;
}

// Everything a reader of the interface may do, on every message. False
// when the base does not open.
bool read_everything(const std::string& area_id, int* messages) {
  *messages = 0;
  AreaHandle area;
  if (!open_area(area_id, area)) return false;
  MessageBase& base = *area;
  base.count_messages();
  base.get_highest_number();
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    ++*messages;
    base.read_header();
    base.get_from();
    base.get_to();
    base.get_subject();
    base.get_date();
    base.get_time();
    NetAddress address;
    base.get_orig_address(address);
    base.get_dest_address(address);
    base.is_received();
    base.is_deleted();
    base.get_message_number();
    read_text_lines(base);
    base.start_text();
    for (int guard = 0; guard < 100000 && !base.end_of_text(); ++guard) base.get_char();
  }
  base.seek_first(0x7FFFFFFF);
  base.seek_prior();
  base.search_to_first(kRecipient, "");
  for (int guard = 0; guard < 1000 && base.search_to_found(); ++guard) base.search_to_next();
  for (int user = 0; user < 3; ++user) base.get_last_read(user);
  return close_area(area);
}

// mbtool, which these tests run: one that is missing fails them.
std::string mbtool_program() {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  return std::filesystem::absolute(std::string(bin_dir != nullptr ? bin_dir : "build/bin") + "/mbtool").string();
}

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and error
};

// Runs mbtool with `args` as a user who may only read the base, as a sysop's
// users do: under root the user nobody (setpriv), otherwise this user, for
// whom make_read_only has taken the base's write bits away.
ToolRun run_mbtool(const std::string& args) {
  ToolRun run;
  const std::string tool = mbtool_program();
  if (access(tool.c_str(), X_OK) != 0) {
    run.output = tool + " is missing";
    return run;
  }
  const std::string as_reader = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  FILE* pipe = popen((as_reader + "'" + tool + "' " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return run;
}

// Lets the user of run_mbtool read everything below `root` and write
// nothing: every directory r-x and every file r-- for all (the owner keeps
// its write bits under root, who runs the readers as another user, and
// loses them otherwise until `restore`).
void make_read_only(const std::string& root, bool restore = false) {
  namespace fs = std::filesystem;
  const bool owner_writes = geteuid() == 0 || restore;
  const fs::perms directory = fs::perms::owner_all & (owner_writes ? fs::perms::owner_all : ~fs::perms::owner_write);
  const fs::perms others = fs::perms::group_read | fs::perms::others_read;
  const fs::perms file = fs::perms::owner_read | (owner_writes ? fs::perms::owner_write : fs::perms::none) | others;
  const fs::perms enter = directory | others | fs::perms::group_exec | fs::perms::others_exec;
  std::vector<fs::path> directories = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      directories.push_back(entry.path());
    } else {
      fs::permissions(entry.path(), file);
    }
  }
  for (const fs::path& path : directories) fs::permissions(path, enter);
}

class ReadOnly : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadOnly, ReadingABaseChangesNoByteAndCreatesNoFile) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  ASSERT_EQ(create_empty_base(format, dir.path()), 0);
  const std::string area_id = format.area_id(dir.path());
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(area_id, area));
    for (int seq = 1; seq <= 12; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    area->set_last_read(0, 2);  // a last-read file, where the format keeps one
    close_area(area);
  }
  const Tree before = read_tree(dir.path());

  int messages = 0;
  EXPECT_TRUE(read_everything(area_id, &messages));
  EXPECT_EQ(messages, 12);
  EXPECT_EQ(read_tree(dir.path()), before) << "reading through the library";

  // The commands that only read, as a user who may only read the base:
  // each one works and changes nothing.
  make_read_only(dir.path());
  const std::string area = "'" + area_id + "'";
  for (const std::string& command :
       {"list " + area, "list " + area + " --json", "read " + area + " 3", "read " + area + " 5 --raw",
        "info " + area, "check " + area, "search " + area + " " + kRecipient, "lastread " + area + " 1",
        "export " + area + " --format mbox", "export " + area + " --format json"}) {
    const ToolRun run = run_mbtool(command);
    EXPECT_EQ(run.exit_code, 0) << "mbtool " << command << ": " << run.output;
    EXPECT_EQ(read_tree(dir.path()), before) << "mbtool " << command;
  }
  make_read_only(dir.path(), /*restore=*/true);
}

// Each file of the base in turn cut short, by part of a record or more, or
// missing: whether the base opens or not, reading it leaves it as it is.
TEST_P(ReadOnly, ReadingABaseWithAFileCutShortOrMissingChangesNoByte) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  ASSERT_EQ(create_empty_base(format, dir.path()), 0);
  const std::string area_id = format.area_id(dir.path());
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(area_id, area));
    for (int seq = 1; seq <= 6; ++seq) ASSERT_EQ(store_letter(*area, 1, seq), 0);
    area->set_last_read(0, 2);
    close_area(area);
  }
  const Tree intact = read_tree(dir.path());
  int cuts = 0;
  for (const auto& [name, content] : intact) {
    if (name.back() == '/') continue;  // a directory
    for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{40}, size_t{200}}) {
      if (cut > content.size()) continue;
      ++cuts;
      for (const auto& [path, bytes] : intact) {
        if (path.back() != '/') write_bytes(dir.file(path), bytes);
      }
      std::filesystem::resize_file(dir.file(name), content.size() - cut);
      const Tree before = read_tree(dir.path());
      int messages = 0;
      read_everything(area_id, &messages);
      EXPECT_EQ(read_tree(dir.path()), before) << name << " cut by " << cut;
    }
  }
  EXPECT_GT(cuts, 5);
  // Each file missing: nothing is created in its place, nothing else emptied.
  for (const auto& [name, content] : intact) {
    if (name.back() == '/') continue;
    for (const auto& [path, bytes] : intact) {
      if (path.back() != '/') write_bytes(dir.file(path), bytes);
    }
    std::filesystem::remove(dir.file(name));
    const Tree before = read_tree(dir.path());
    int messages = 0;
    read_everything(area_id, &messages);
    EXPECT_EQ(read_tree(dir.path()), before) << name << " missing";
  }
}

// A writer killed in the middle of a message leaves the files not agreeing
// (a header without its index record, a frame not yet linked). Reading such
// a base must not set it right, nor cut it back: that is the next writer's
// job, under the lock, and a reader that did it could cut off what another
// writer is storing at that moment.
TEST_P(ReadOnly, ReadingWhatAKilledWriterLeftChangesNoByte) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  ASSERT_EQ(create_empty_base(format, dir.path()), 0);
  const std::string area_id = format.area_id(dir.path());
  std::mt19937 random(static_cast<unsigned>(format.letter));
  std::uniform_int_distribution<int> delay_us(200, 8000);
  for (int life = 0; life < 40; ++life) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AreaHandle area;
      if (!open_area(area_id, area)) _exit(3);
      for (int seq = (life + 1) * 100000;; ++seq) {
        if (store_letter(*area, 1, seq) != 0) _exit(4);
      }
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);

    const Tree before = read_tree(dir.path());
    int messages = 0;
    read_everything(area_id, &messages);
    ASSERT_EQ(read_tree(dir.path()), before) << "reading through the library after kill " << life;
    make_read_only(dir.path());
    const ToolRun run = run_mbtool("list '" + area_id + "'");
    make_read_only(dir.path(), /*restore=*/true);
    ASSERT_EQ(run.exit_code, 0) << "mbtool list after kill " << life << ": " << run.output;
    ASSERT_EQ(read_tree(dir.path()), before) << "mbtool list after kill " << life;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ReadOnly, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace morvalen::testing
