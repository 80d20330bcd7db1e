// SPDX-License-Identifier: MIT
// The base lock among our own programs, with real processes: while one
// holds it, another's renumbering pack, writes and deletes wait (and give
// up after the lock wait), so that a message marked and read back by its
// number is the one that was marked; a holder killed frees it; a directory
// we may not write to gets no lock file.
#include "msgbase/msgdir/msgdir_lock.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_pack.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen::msgdir {
namespace {

namespace fs = std::filesystem;
using testing::HandMadeMessage;
using testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

constexpr uid_t kNobody = 65534;

// A short lock wait, so that a refusal takes a moment, not 15 seconds.
void shorten_lock_wait() {
  retry_count = 5;
  retry_delay_ms = 10;
}

// Runs `body` in a child process; its result is the child's exit code.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A child that takes the lock of `directory`, says so on a pipe and holds
// it until killed.
pid_t holder(const std::string& directory) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    BaseLock lock;
    const char answer = lock.lock(directory) == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  const bool held = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  if (!held) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class MsgDirLockTest : public ::testing::Test {
 protected:
  MsgDirLockTest() : directory_(dir_.path() + "/") { base_.set_base_path(dir_.path()); }
  ~MsgDirLockTest() override {
    retry_count = 150;
    retry_delay_ms = 100;
  }

  std::string file(int number) const { return dir_.file(std::to_string(number) + ".msg"); }
  void put(int number, const std::string& subject) {
    HandMadeMessage m;
    m.subject = subject;
    m.to = "Sysop";
    m.text = subject + "\r";
    write_bytes(file(number), message_bytes(m));
  }
  static std::string subject_of(const std::vector<uint8_t>& bytes) {
    return bytes.size() < 190 ? std::string() : std::string(reinterpret_cast<const char*>(&bytes[72]));
  }
  bool renumber(std::string* failure) {
    PackOptions options;
    options.renumber = true;
    PackReport report;
    const bool done = pack_base(directory_, options, &report);
    *failure = report.failure;
    return done;
  }

  TempDir dir_;
  std::string directory_;
  MsgDirBase base_;
};

// The notifier's step: mark a message received and read the mark back by
// its number. A renumbering pack of another process in between moved the
// message away from that number, the read-back saw another message
// unmarked, and the mail was taken back although its mark had stuck.
TEST_F(MsgDirLockTest, ARenumberWaitsWhileTheHolderMarksAndReadsBack) {
  put(3, "first");
  put(7, "second");
  ASSERT_TRUE(base_.lock_base());
  base_.seek_first(7);
  base_.read_header();
  ASSERT_EQ(base_.get_subject(), "second");

  // Another process renumbers meanwhile: it waits and gives up.
  EXPECT_EQ(in_child([this] {
              shorten_lock_wait();
              std::string failure;
              if (renumber(&failure)) return 1;
              return failure.find("base lock") == std::string::npos ? 2 : 0;
            }),
            0);
  base_.set_received(true);
  base_.rewrite_header();
  ASSERT_EQ(base_.last_error(), 0);
  base_.seek_first(7);
  ASSERT_EQ(base_.get_stored_number(), 7);
  base_.read_header();
  EXPECT_EQ(base_.get_subject(), "second");
  EXPECT_TRUE(base_.is_received());
  ASSERT_TRUE(base_.unlock_base());

  // Once it is free the renumber goes ahead.
  std::string failure;
  ASSERT_TRUE(renumber(&failure)) << failure;
  EXPECT_EQ(subject_of(read_bytes(file(1))), "first");
  EXPECT_EQ(subject_of(read_bytes(file(2))), "second");
}

// A program of ours holding the lock (a pack under way) keeps our writers
// out: a new message, a change and a deletion wait for it and, when it is
// not released within the lock wait, give up with error 33 and change
// nothing. A holder that is killed leaves the lock free.
TEST_F(MsgDirLockTest, WritersWaitForAHolderAndAKilledHolderFreesTheLock) {
  put(2, "kept");
  const pid_t pid = holder(directory_);
  ASSERT_GT(pid, 0);
  shorten_lock_wait();

  base_.start_new_message();
  base_.set_subject("new");
  EXPECT_EQ(base_.write_message(), platform::kLockViolation);
  base_.seek_first(2);
  base_.read_header();
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), platform::kLockViolation);
  base_.delete_message();
  EXPECT_EQ(base_.last_error(), platform::kLockViolation);
  EXPECT_FALSE(base_.lock_base());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), 2u) << "2.msg and the lock file only";
  EXPECT_EQ(read_bytes(file(2))[186] & 0x04, 0) << "the mark was written regardless";

  end(pid);
  base_.seek_first(2);
  base_.read_header();
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), 0);
  base_.start_new_message();
  EXPECT_EQ(base_.write_message(), 0);
  EXPECT_EQ(base_.get_stored_number(), 3);
}

// Nested holds count, and a change inside a hold does not end it.
TEST_F(MsgDirLockTest, NestedHoldsCount) {
  put(2, "kept");
  ASSERT_TRUE(base_.lock_base());
  ASSERT_TRUE(base_.lock_base());
  base_.start_new_message();
  ASSERT_EQ(base_.write_message(), 0);
  ASSERT_TRUE(base_.unlock_base());
  auto other_locks = [this] {
    shorten_lock_wait();
    BaseLock lock;
    return lock.lock(directory_) == 0 ? 0 : 1;
  };
  EXPECT_EQ(in_child(other_locks), 1) << "released after one of two unlocks";
  ASSERT_TRUE(base_.unlock_base());
  EXPECT_EQ(in_child(other_locks), 0);
}

// The lock file is no message to anybody: not to a *.MSG reader listing
// numbered files, not to the count, not to the check.
TEST_F(MsgDirLockTest, TheLockFileIsNoMessage) {
  put(2, "kept");
  ASSERT_TRUE(base_.lock_base());
  ASSERT_TRUE(fs::exists(dir_.file(kLockFileName)));
  ASSERT_TRUE(base_.unlock_base());
  int32_t number = 0;
  EXPECT_FALSE(number_from_file_name(kLockFileName, &number));
  EXPECT_FALSE(std::string(kLockFileName).ends_with(".msg"));
  EXPECT_EQ(std::string(kLockFileName).front(), '.') << "hidden";
  EXPECT_EQ(base_.count_messages(), 1);
  Findings findings;
  survey_base(dir_.path())->check(findings);
  EXPECT_TRUE(findings.problems().empty());
  EXPECT_TRUE(findings.warnings().empty());
}

// Where we may not write to the directory no lock file is made; one that
// is there but that we may not write to is locked shared, which still
// keeps a renumbering pack of a program that can write the directory out.
TEST_F(MsgDirLockTest, ADirectoryWeMayNotWriteToGetsNoLockFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a reader as nobody beside a writer";
  put(2, "kept");
  put(5, "moved");
  // As nobody when we are root, to whom permissions do not apply.
  auto as_reader = [](const std::function<int()>& body) {
    return [body] {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        return 90;
      }
      return body();
    };
  };
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file(2), fs::perms::all);
  EXPECT_EQ(in_child(as_reader([this] {
              BaseLock lock;
              if (lock.lock(directory_) != 0) return 1;
              return lock.kind() == BaseLock::Kind::kWithoutFile ? 0 : 2;
            })),
            0);
  EXPECT_FALSE(fs::exists(dir_.file(kLockFileName)));

  // Our writer makes the lock file; the reader then locks it shared.
  ASSERT_TRUE(base_.lock_base());
  ASSERT_TRUE(base_.unlock_base());
  fs::permissions(dir_.file(kLockFileName), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(ready[0]);
    _exit(as_reader([&] {
      BaseLock lock;
      char answer = lock.lock(directory_) == 0 && lock.kind() == BaseLock::Kind::kShared ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) return 1;
      for (;;) pause();
    })());
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y');
  shorten_lock_wait();
  std::string failure;
  EXPECT_FALSE(renumber(&failure));
  EXPECT_TRUE(fs::exists(file(5)));
  end(reader);
  EXPECT_TRUE(renumber(&failure)) << failure;
  EXPECT_TRUE(fs::exists(file(1)));
}

}  // namespace
}  // namespace morvalen::msgdir
