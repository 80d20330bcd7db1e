// SPDX-License-Identifier: MIT
#include "msgbase/core/file_access.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using testing::HoldingChild;
using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Restores the module settings a test changes.
class FileAccessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    retry_count = 150;
    retry_delay_ms = 100;
    share_retry_delay_ms = 10;
    open_mode = 2;
  }
  TempDir dir;
};

TEST_F(FileAccessTest, RecordsAreTheUnitOfCountsAndPositions) {
  BlockFile file;
  ASSERT_TRUE(assign_file(file, dir.file("idx")));
  ASSERT_EQ(file.create(8), 0);
  const char records[] = "AAAAAAAABBBBBBBBCCCCCCCC";
  ASSERT_TRUE(write_retry(file, records, 3));
  int64_t count = 0;
  ASSERT_EQ(file.size(&count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(file.seek(1), 0);
  char buffer[24] = {};
  uint32_t read = 0;
  ASSERT_TRUE(read_retry(file, buffer, 3, &read));
  EXPECT_EQ(read, 2u);  // short read at the end is no error
  EXPECT_EQ(std::string(buffer, 16), "BBBBBBBBCCCCCCCC");
  ASSERT_EQ(file.seek(2), 0);
  ASSERT_EQ(file.truncate(), 0);
  ASSERT_EQ(file.size(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(file.close(), kErrorNotOpen);
  EXPECT_FALSE(read_retry(file, buffer, 1, &read));
  EXPECT_EQ(last_io_error, kErrorNotOpen);

  BlockFile unnamed;
  EXPECT_EQ(unnamed.open(1), kErrorNoName);
}

TEST_F(FileAccessTest, NoAttemptsWithRetryCountZero) {
  write_text(dir.file("f"), "x");
  retry_count = 0;
  BlockFile file;
  assign_file(file, dir.file("f"));
  EXPECT_FALSE(open_retry(file, 1));
  EXPECT_EQ(last_io_error, 5);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(write_retry(file, "x", 1));
  EXPECT_EQ(last_io_error, 5);
  uint32_t read = 0;
  EXPECT_FALSE(read_retry(file, nullptr, 1, &read));
  EXPECT_EQ(last_io_error, 5);
  EXPECT_EQ(lock_region_retry(file, 0, 1), 33);
}

TEST_F(FileAccessTest, SharingConflictIsRetriedThenReported) {
  write_text(dir.file("msgt001.bbs"), "x");
  HoldingChild holder([&] {
    platform::Handle handle;
    return platform::open_file(dir.file("msgt001.bbs"),
                               platform::kAccessReadWrite | platform::kShareDenyWrite, &handle);
  });
  ASSERT_TRUE(holder.taken());
  retry_count = 5;
  share_retry_delay_ms = 20;
  open_mode = platform::kAccessReadWrite | platform::kShareDenyWrite;
  BlockFile file;
  assign_file(file, dir.file("msgt001.bbs"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(open_retry(file, 1));
  EXPECT_EQ(last_io_error, 5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));  // 4 pauses
  holder.release();
  EXPECT_TRUE(open_retry(file, 1));
  EXPECT_EQ(last_io_error, 0);
}

// Error 5 for a refusal that no wait can change (a file the user may not
// write, a read-only access) is told at once, with its errno; only a
// sharing conflict is retried. With a minute's pause between attempts, a
// retry would keep the child below far past the parent's patience.
TEST_F(FileAccessTest, APermissionRefusalIsNotRetried) {
  write_text(dir.file("msgt001.bbs"), "x");
  ::chmod(dir.file("msgt001.bbs").c_str(), 0444);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may write any file: the refusal needs an ordinary user.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
    retry_count = 3;
    share_retry_delay_ms = 60000;
    open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
    BlockFile file;
    assign_file(file, dir.file("msgt001.bbs"));
    const bool opened = open_retry(file, 1);
    _exit(!opened && last_io_error == 5 && platform::last_system_error() == EACCES ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the refused open was retried";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  retry_count = 3;
  share_retry_delay_ms = 60000;
  BlockFile created;
  assign_file(created, dir.file("msgt002.bbs"));
  {
    ReadOnlyFileAccess read_only(true);
    EXPECT_EQ(created.create(1), 5);
  }
  EXPECT_EQ(platform::last_system_error(), EROFS);
}

TEST_F(FileAccessTest, LockHeldElsewhereGives33AfterTheRetries) {
  write_text(dir.file("msginfo.bbs"), std::string(406, '\0'));
  HoldingChild locker([&] {
    platform::Handle handle;
    if (platform::open_file(dir.file("msginfo.bbs"), 0x42, &handle) != 0) return 1;
    return static_cast<int>(platform::lock_bytes(handle, 406, 1));
  });
  ASSERT_TRUE(locker.taken());

  retry_count = 4;
  retry_delay_ms = 25;
  open_mode = 0x42;
  BlockFile file;
  assign_file(file, dir.file("MSGINFO.BBS"));
  ASSERT_TRUE(open_retry(file, 1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_region_retry(file, 406, 1), 33);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));  // 4 pauses
  locker.release();
  EXPECT_EQ(lock_region_retry(file, 406, 1), 0);
  EXPECT_EQ(unlock_region(file, 406, 1), 0);
}

TEST_F(FileAccessTest, ReadBlockAt) {
  uint8_t buffer[6] = {'.', '.', '.', '.', '.', '.'};
  EXPECT_EQ(read_file_block_at(dir.file("missing"), buffer, 6, 0), FILE_MISSING);
  EXPECT_EQ(open_mode, 0x40);

  write_text(dir.file("data"), "0123456789");
  ASSERT_EQ(read_file_block_at(dir.file("DATA"), buffer, 6, 7), 0);
  EXPECT_EQ(std::string(buffer, buffer + 6), "789...");  // only what was there changes
  ASSERT_EQ(read_file_block(dir.file("data"), buffer, 2), 0);
  EXPECT_EQ(std::string(buffer, buffer + 2), "01");
}

TEST_F(FileAccessTest, WriteBlockAtCreatesGrowsAndOverwrites) {
  ASSERT_EQ(write_file_block(dir.file("new"), nullptr, 0), 0);
  EXPECT_EQ(file_size(dir.file("new")), 0);
  EXPECT_EQ(open_mode, 0x42);

  ASSERT_EQ(write_file_block_at(dir.file("lastread"), "AB", 2, 4), 0);
  std::vector<uint8_t> bytes = read_bytes(dir.file("lastread"));
  ASSERT_EQ(bytes.size(), 6u);
  EXPECT_EQ(bytes[4], 'A');
  ASSERT_EQ(write_file_block_at(dir.file("LASTREAD"), "Z", 1, 0), 0);
  EXPECT_EQ(read_bytes(dir.file("lastread"))[0], 'Z');
  EXPECT_EQ(file_size(dir.file("lastread")), 6);
  EXPECT_EQ(write_file_block(dir.file("nodir/x"), "x", 1), 3);
}

TEST_F(FileAccessTest, ProcessesCreatingOneFileKeepEachOthersWrites) {
  // Three programs store their last-read values in a file that does not
  // exist yet, at the same moment. Whichever creates the file, none may cut
  // away what another has just written. The window is narrow; many rounds
  // make a lost write all but certain if creating cuts the file.
  const std::string name = dir.file("lastread.bbs");
  const std::string expected = "ABC";
  for (int round = 0; round < 1000; ++round) {
    std::filesystem::remove(name);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int32_t offset = 1; offset < 3; ++offset) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        char go;
        close(start[1]);
        if (read(start[0], &go, 1) < 0) _exit(2);  // returns at the end of file
        _exit(write_file_block_at(name, &expected[offset], 1, offset) == 0 ? 0 : 1);
      }
      children.push_back(child);
    }
    close(start[0]);
    close(start[1]);  // end of file on the pipe: every child starts now
    uint16_t error = write_file_block_at(name, &expected[0], 1, 0);
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(error, 0);
    ASSERT_EQ(read_text(name), expected) << "round " << round;
  }
}

TEST_F(FileAccessTest, ExtendFileGrowsWithZerosAndNeverShrinks) {
  write_text(dir.file("empty"), "");
  ASSERT_EQ(extend_file(dir.file("empty"), 20000), 0);
  std::vector<uint8_t> bytes = read_bytes(dir.file("empty"));
  ASSERT_EQ(bytes.size(), 20000u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 20000);

  write_text(dir.file("long"), std::string(300, 'x'));
  ASSERT_EQ(extend_file(dir.file("long"), 100), 0);
  EXPECT_EQ(file_size(dir.file("long")), 300);
  ASSERT_EQ(extend_file(dir.file("long"), 301), 0);
  bytes = read_bytes(dir.file("long"));
  ASSERT_EQ(bytes.size(), 301u);
  EXPECT_EQ(bytes[299], 'x');
  EXPECT_EQ(bytes[300], 0);
}

TEST_F(FileAccessTest, ExtendFileToANegativeLengthWritesNothing) {
  write_text(dir.file("lastread.sql"), "abcd");
  // In a child limited to 1 MiB of file, so that a length wrapping round to
  // some two gigabytes shows as an error rather than filling the disk.
  HoldingChild child([&] {
    struct rlimit limit = {1 << 20, 1 << 20};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    uint16_t error = extend_file(dir.file("lastread.sql"), INT32_MIN + 100);
    return error == 0 ? 0 : 1;
  });
  EXPECT_TRUE(child.taken());
  child.release();
  ASSERT_EQ(file_size(dir.file("lastread.sql")), 4);
  EXPECT_EQ(read_text(dir.file("lastread.sql")), "abcd");
}

TEST_F(FileAccessTest, AWriteThatStoresLessThanAskedIs101) {
  // A file-size limit stands in for a full disk: the first 1000 bytes are
  // stored, the rest is refused.
  HoldingChild child([&] {
    struct rlimit limit = {1000, 1000};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    BlockFile file;
    assign_file(file, dir.file("msgtxt.bbs"));
    if (file.create(256) != 0) return 98;
    std::vector<uint8_t> blocks(4 * 256, 'x');
    if (write_retry(file, blocks.data(), 4)) return 1;
    return last_io_error == 101 ? 0 : 2;
  });
  EXPECT_TRUE(child.taken());
}

TEST_F(FileAccessTest, ExistenceAndSize) {
  EXPECT_FALSE(file_exists(dir.file("none")));
  EXPECT_EQ(file_size(dir.file("none")), -1);
  write_text(dir.file("Empty.Bbs"), "");
  EXPECT_TRUE(file_exists(dir.file("EMPTY.BBS")));
  EXPECT_EQ(file_size(dir.file("empty.bbs")), 0);
  std::filesystem::create_directory(dir.file("AREA1"));
  EXPECT_FALSE(file_exists(dir.file("area1")));  // directories are not files
  EXPECT_EQ(file_size(dir.file("area1")), 0);    // but the size search finds them
  EXPECT_TRUE(file_exists(dir.file("*.bbs")));
}

TEST_F(FileAccessTest, UniqueFileNameLeavesNothingBehind) {
  std::string name = unique_file_name(dir.path());
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind(dir.path(), 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(unique_file_name(dir.file("missing")), "");
  testing::ScopedChdir here(dir.path());
  std::string relative = unique_file_name("");
  EXPECT_FALSE(relative.empty());
  EXPECT_EQ(relative.find('/'), std::string::npos);
}

}  // namespace
}  // namespace morvalen

namespace morvalen {
namespace {

TEST(OpenFileReplaced, OnlyTheFileTheNameStillNamesIsNotReplaced) {
  testing::TempDir dir;
  testing::write_text(dir.file("msghdr.bbs"), "old");
  BlockFile file;
  assign_file(file, dir.file("msghdr.bbs"));
  ASSERT_EQ(file.open(1), 0);
  EXPECT_FALSE(open_file_replaced(file, dir.file("msghdr.bbs")));
  // A packer's rename over the name leaves the handle on the old file.
  testing::write_text(dir.file("msghdr.new"), "new");
  ASSERT_EQ(platform::replace_file(dir.file("msghdr.new"), dir.file("msghdr.bbs")), 0);
  EXPECT_TRUE(open_file_replaced(file, dir.file("msghdr.bbs")));
  // A name that is gone, and a handle that is not open, are never taken
  // for the base.
  EXPECT_TRUE(open_file_replaced(file, dir.file("gone.bbs")));
  file.close();
  EXPECT_TRUE(open_file_replaced(file, dir.file("msghdr.bbs")));
}

TEST(WriteFileDurably, WritesTheBytesOrAnEmptyFileOverWhatWasThere) {
  testing::TempDir dir;
  testing::write_text(dir.file("a.new"), "something longer");
  EXPECT_EQ(write_file_durably(dir.file("a.new"), "abc", 3), 0);
  EXPECT_EQ(testing::read_text(dir.file("a.new")), "abc");
  EXPECT_EQ(write_file_durably(dir.file("a.new"), nullptr, 0), 0);
  EXPECT_EQ(testing::read_text(dir.file("a.new")), "");
  EXPECT_NE(write_file_durably(dir.file("no/such/dir/a.new"), "x", 1), 0);
}

}  // namespace
}  // namespace morvalen
