// SPDX-License-Identifier: MIT
// rewrite_header and delete_message change the message that was read, in
// a directory other programs change meanwhile: a renumbering pack moves
// files, a tosser gives a freed number to new mail, another program sets a
// flag or rewrites a file. And where the base may not be written, they say
// so and change nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_pack.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using msgdir::testing::put_u16;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

constexpr uint16_t kReceived = 0x0004;
constexpr uint16_t kSent = 0x0008;

uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes.at(at) | (bytes.at(at + 1) << 8));
}

class MsgDirUpdateTest : public ::testing::Test {
 protected:
  MsgDirUpdateTest() { base_.set_base_path(dir_.path()); }

  std::string file(int number) const { return dir_.file(std::to_string(number) + ".msg"); }
  std::vector<uint8_t> put(int number, const std::string& text) {
    HandMadeMessage m;
    m.subject = "message " + text;
    m.text = text + "\r";
    std::vector<uint8_t> bytes = message_bytes(m);
    write_bytes(file(number), bytes);
    return bytes;
  }
  void load(int number) {
    base_.seek_first(number);
    ASSERT_EQ(base_.get_stored_number(), number);
    base_.read_header();
    ASSERT_EQ(base_.last_error(), 0);
  }
  void renumber() {
    PackOptions options;
    options.renumber = true;
    PackReport report;
    ASSERT_TRUE(msgdir::pack_base(dir_.path(), options, &report)) << report.failure;
  }

  TempDir dir_;
  MsgDirBase base_;
};

// The reader stands on 7 when a renumbering pack moves it to 2, and new
// mail takes 7: the mark and the deletion go to the message read, at 2.
TEST_F(MsgDirUpdateTest, AMessageARenumberMovedIsFollowed) {
  put(5, "first");
  const std::vector<uint8_t> read = put(7, "second");
  load(7);
  renumber();
  ASSERT_EQ(read_bytes(file(2)), read);
  const std::vector<uint8_t> newcomer = put(7, "new mail under the old number");

  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_EQ(u16_at(read_bytes(file(2)), 186), kReceived);
  EXPECT_EQ(read_bytes(file(7)), newcomer);

  base_.delete_message();
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_FALSE(std::filesystem::exists(file(2)));
  EXPECT_EQ(read_bytes(file(7)), newcomer);
  EXPECT_TRUE(std::filesystem::exists(file(1)));
  EXPECT_EQ(base_.count_messages(), 2);
}

// The message read is gone, and another one holds its number now.
TEST_F(MsgDirUpdateTest, AnotherMessageUnderTheNumberIsNeverChanged) {
  put(4, "read");
  load(4);
  std::filesystem::remove(file(4));
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), kMsgDirMessageGone);
  EXPECT_FALSE(std::filesystem::exists(file(4)));

  EXPECT_FALSE(base_.is_received());  // the change that was not made is not shown

  const std::vector<uint8_t> other = put(4, "another message");
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), kMsgDirMessageGone);
  base_.delete_message();
  EXPECT_EQ(base_.last_error(), kMsgDirMessageGone);
  EXPECT_EQ(read_bytes(file(4)), other);
  EXPECT_FALSE(base_.is_deleted());
}

// Only the bits changed since the message was read are written: what a
// pack (reply links) or another program (the sent flag) changed meanwhile
// stays. A file written anew by another program, same message, is still it.
TEST_F(MsgDirUpdateTest, ARewriteKeepsWhatOthersChangedMeanwhile) {
  std::vector<uint8_t> bytes = put(3, "text");
  load(3);
  put_u16(bytes, 186, kSent);
  put_u16(bytes, 184, 2);
  const std::string fresh = dir_.file("fresh");
  write_bytes(fresh, bytes);
  std::filesystem::rename(fresh, file(3));  // a new file: another inode

  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_error(), 0);
  std::vector<uint8_t> expected = bytes;
  put_u16(expected, 186, kSent | kReceived);
  EXPECT_EQ(read_bytes(file(3)), expected);

  base_.delete_message();
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_FALSE(std::filesystem::exists(file(3)));
}

// Two walks of one engine stand on one number: the first read it before a
// renumber moved that message away, the second read it again after (as
// the notifier reads a message it found, under the lock). A change of the
// number is the message read last, there now; never the one that moved.
TEST_F(MsgDirUpdateTest, TheMessageReadLastUnderANumberIsChanged) {
  put(5, "first");
  const std::vector<uint8_t> moved = put(7, "second");
  MsgDirEngine engine;
  engine.set_path(dir_.path());
  ASSERT_TRUE(engine.open(OpenMode::kReadWrite).ok());
  std::unique_ptr<Cursor> walk = engine.cursor();
  walk->seek(7);
  ASSERT_EQ(walk->header().subject, "message second");
  renumber();
  ASSERT_EQ(read_bytes(file(2)), moved);
  put(7, "new mail under the old number");
  std::unique_ptr<Cursor> again = engine.cursor();
  again->seek(7);
  ASSERT_EQ(again->header().subject, "message new mail under the old number");

  HeaderChange received;
  received.set = {Attribute::received};
  ASSERT_TRUE(engine.update(7, received).ok());
  EXPECT_EQ(u16_at(read_bytes(file(7)), 186), kReceived);
  EXPECT_EQ(read_bytes(file(2)), moved);
}

// Without a header read there is nothing to write back; a deletion
// deletes the message the walk stands on, by its number alone.
TEST_F(MsgDirUpdateTest, NothingReadNothingWritten) {
  const std::vector<uint8_t> bytes = put(2, "two");
  base_.seek_first(2);
  base_.set_received(true);
  base_.rewrite_header();
  EXPECT_EQ(base_.last_status().code(), StatusCode::kNotFound);
  EXPECT_EQ(read_bytes(file(2)), bytes);
  base_.delete_message();
  EXPECT_EQ(base_.last_error(), 0);
  EXPECT_FALSE(std::filesystem::exists(file(2)));
}

// The engine changes a message it has not read by its number alone.
TEST_F(MsgDirUpdateTest, TheEngineChangesAMessageNotReadByItsNumber) {
  put(2, "two");
  MsgDirEngine engine;
  engine.set_path(dir_.path());
  ASSERT_TRUE(engine.open(OpenMode::kReadWrite).ok());
  HeaderChange change;
  change.set = {Attribute::received};
  ASSERT_TRUE(engine.update(2, change).ok());
  EXPECT_EQ(u16_at(read_bytes(file(2)), 186), kReceived);
  EXPECT_TRUE(engine.remove(2).ok());
  EXPECT_FALSE(std::filesystem::exists(file(2)));
  EXPECT_EQ(engine.remove(2).code(), StatusCode::kNotFound);
}

// Runs `check` in a child process as a user who may not write the base:
// root gives up its rights (to nobody) first, since root writes anything.
// The child's verdict: empty when every check held, else what failed, or
// "skip: ..." when the test cannot be made there.
std::string as_unprivileged(const std::function<std::string()>& check) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string verdict;
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      verdict = "skip: root could not become the user nobody";
    } else if (geteuid() == 0) {
      verdict = "skip: still root";
    } else {
      verdict = check();
    }
    ssize_t ignored = write(out[1], verdict.data(), verdict.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string verdict;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child did not end normally";
  return verdict;
}

// A base the user may read but not write (a read-only mount, another
// user's files): the update fails with its error, and the file is as it was.
TEST_F(MsgDirUpdateTest, ABaseThatMayNotBeWrittenSaysSo) {
  const std::vector<uint8_t> before = put(6, "mail");
  // Reachable for the other user, and writable by nobody.
  chmod(dir_.path().c_str(), 0555);
  chmod(file(6).c_str(), 0444);
  const std::string verdict = as_unprivileged([&]() -> std::string {
    MsgDirBase base;
    base.set_base_path(dir_.path());
    if (base.open_base() != 0) return "skip: the directory cannot be reached as an unprivileged user";
    base.seek_first(6);
    base.read_header();
    if (base.last_error() != 0) return "skip: the message cannot be read as an unprivileged user";
    std::string failed;
    base.set_received(true);
    base.rewrite_header();
    if (base.last_error() != platform::kAccessDenied) {
      failed += "rewrite_header left error " + std::to_string(base.last_error()) + "; ";
    }
    base.seek_first(6);
    base.read_header();
    if (base.is_received()) failed += "the message reads back received; ";
    base.delete_message();
    if (base.last_error() != platform::kAccessDenied) {
      failed += "delete_message left error " + std::to_string(base.last_error()) + "; ";
    }
    if (base.is_deleted()) failed += "the message reads as deleted; ";
    return failed;
  });
  chmod(dir_.path().c_str(), 0700);
  chmod(file(6).c_str(), 0644);
  if (verdict.rfind("skip: ", 0) == 0) GTEST_SKIP() << verdict.substr(6);
  EXPECT_EQ(verdict, "");
  EXPECT_EQ(read_bytes(file(6)), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);  // nothing left beside it
}

}  // namespace
}  // namespace morvalen
