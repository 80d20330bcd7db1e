// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace morvalen::platform {
namespace {

using morvalen::testing::HoldingChild;
using morvalen::testing::read_text;
using morvalen::testing::TempDir;
using morvalen::testing::write_text;

// Copies between two open files land at the offsets asked, stop at the end
// of the source, and leave the rest of the target as it was.
TEST(CopyFileBytes, CopiesARangeAndStopsAtTheEndOfTheSource) {
  testing::TempDir dir;
  std::vector<uint8_t> source(3 << 20);
  // The low byte of i * 7 repeats every 256 bytes, so i / 4096 is added to make neighbouring
  // 4096-byte blocks differ: bytes 0 and 4096 hold 0 and 1. A copy that lands one block off then
  // fails the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  testing::write_bytes(dir.file("from"), source);
  // The target is longer than the offset written to, so the copy starts inside it: bytes 0 to 49
  // must survive, bytes 50 to 99 are overwritten and the file grows from there.
  testing::write_bytes(dir.file("to"), std::vector<uint8_t>(100, 0xAA));
  Handle from = kNoHandle, to = kNoHandle;
  ASSERT_EQ(open_file(dir.file("from"), kAccessRead | kShareDenyNone, &from), 0);
  ASSERT_EQ(open_file(dir.file("to"), kAccessReadWrite | kShareDenyNone, &to), 0);
  int64_t copied = 0;
  // Asks for 4194304 bytes where only 3145728 - 10 = 3145718 follow offset 10. Reaching the end of
  // the source is no error, so only the copied count tells the caller that the range was cut
  // short.
  ASSERT_EQ(copy_file_bytes(from, 10, to, 50, int64_t{4} << 20, &copied), 0);
  EXPECT_EQ(copied, static_cast<int64_t>(source.size()) - 10);
  close_file(from);
  close_file(to);
  const std::vector<uint8_t> result = testing::read_bytes(dir.file("to"));
  ASSERT_EQ(result.size(), 50 + source.size() - 10);
  EXPECT_TRUE(std::all_of(result.begin(), result.begin() + 50, [](uint8_t b) { return b == 0xAA; }));
  EXPECT_TRUE(std::equal(source.begin() + 10, source.end(), result.begin() + 50));
}

TEST(CommitDirectory, CommitsAnExistingDirectoryAndRefusesAMissingOne) {
  testing::TempDir dir;
  EXPECT_EQ(commit_directory(dir.path()), 0);
  // Only some error is demanded here; the replacement test further down pins the number for a
  // missing directory.
  EXPECT_NE(commit_directory(dir.file("missing")), 0);
}

TEST(FileInfo, AnOpenFileTellsWhichFileItIsAsItsPathDoes) {
  testing::TempDir dir;
  testing::write_bytes(dir.file("f"), {1, 2, 3});
  Handle handle = kNoHandle;
  ASSERT_EQ(open_file(dir.file("f"), kAccessRead | kShareDenyNone, &handle), 0);
  PathInfo by_handle, by_path;
  ASSERT_EQ(file_info_of(handle, &by_handle), 0);
  ASSERT_EQ(path_info(dir.file("f"), &by_path), 0);
  close_file(handle);
  // PathInfo starts with inode 0, so two calls that filled in nothing would still compare equal
  // below. A nonzero inode rules that out.
  EXPECT_NE(by_handle.inode, 0u);
  EXPECT_EQ(by_handle.inode, by_path.inode);
  // An inode number is unique only within one device, so both must agree before two results may be
  // taken for the same file.
  EXPECT_EQ(by_handle.device, by_path.device);
  EXPECT_EQ(by_handle.link_count, 1u);
}

TEST(ErrorTable, MapsErrnoOntoDosNumbers) {
  // The expected values are plain numbers, not the named constants, so a constant changed by
  // mistake cannot change the expectation along with it. EXDEV stands for the errno values without
  // a closer DOS meaning, which end up as 31.
  struct Case {
    int error_number;
    uint16_t dos;
  } cases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3},    {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},    {EROFS, 5},      {EISDIR, 5},   {EBADF, 6},
      {EAGAIN, 33},  {EEXIST, 80},  {ENOSPC, 101},   {EDQUOT, 101}, {ENOLCK, 1},
      {EOPNOTSUPP, 1}, {EINVAL, 1}, {EXDEV, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_error_from_errno(c.error_number), c.dos) << c.error_number;
}

TEST(ErrorTable, MissingDirectoryOnTheWayIsPathNotFound) {
  TempDir dir;
  // ENOENT is the same errno in both cases; only the path tells them apart. The directory of
  // "missing.txt" exists, which gives 2, while "nodir" is itself missing, which gives 3.
  EXPECT_EQ(dos_error_from_errno(ENOENT, dir.file("missing.txt")), kFileNotFound);
  EXPECT_EQ(dos_error_from_errno(ENOENT, dir.file("nodir/missing.txt")), kPathNotFound);

  // Deliberately without a start value: the kNoHandle check below holds only if a failing
  // open_file writes the handle too.
  Handle handle;
  EXPECT_EQ(open_file(dir.file("missing.txt"), kAccessRead, &handle), kFileNotFound);
  EXPECT_EQ(open_file(dir.file("nodir/missing.txt"), kAccessRead, &handle), kPathNotFound);
  EXPECT_EQ(handle, kNoHandle);
  // POSIX open() accepts a directory for reading, so this refusal cannot come from a plain
  // read-only open() alone.
  EXPECT_EQ(open_file(dir.path(), kAccessRead, &handle), kAccessDenied);  // a directory
}

TEST(Paths, LetterCaseAndBackslashesAreMatchedPerComponent) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("Mail/NetMail"));
  write_text(dir.file("Mail/NetMail/1.msg"), "one");

  // The temporary directory's own path is given as it exists; the three components after it each
  // differ in letter case and are matched one at a time.
  EXPECT_EQ(resolve_path(dir.path() + "\\MAIL\\netmail\\1.MSG"), dir.file("Mail/NetMail/1.msg"));
  // A name that exists nowhere keeps its spelling from there on.
  EXPECT_EQ(resolve_path(dir.path() + "/mail/New/X.MSG"), dir.file("Mail/New/X.MSG"));

  Handle handle;
  ASSERT_EQ(open_file(dir.path() + "\\mail\\NETMAIL\\1.Msg", kAccessRead | kShareDenyNone, &handle), 0);
  char buffer[8] = {};
  uint32_t got = 0;
  EXPECT_EQ(read_file(handle, buffer, sizeof buffer, &got), 0);
  // The read asks for 8 bytes and gets 3. A short read at the end of the file is a success, so the
  // text has to be built from the returned count.
  EXPECT_EQ(std::string(buffer, got), "one");
  EXPECT_EQ(close_file(handle), 0);
}

TEST(Paths, ExactSpellingWinsOtherwiseFirstInByteOrder) {
  TempDir dir;
  // The three names are separate files only on a file system that distinguishes letter case, which
  // this test therefore needs.
  write_text(dir.file("b.TXT"), "upper");
  write_text(dir.file("b.txt"), "lower");
  write_text(dir.file("B.Txt"), "mixed");
  EXPECT_EQ(resolve_path(dir.file("b.txt")), dir.file("b.txt"));
  // No file is spelled "B.TXT", so byte order decides: "B" (0x42) sorts before "b" (0x62), which
  // puts "B.Txt" ahead of both others, although "b.TXT" shares its extension.
  EXPECT_EQ(resolve_path(dir.file("B.TXT")), dir.file("B.Txt"));  // "B.Txt" < "b.TXT" < "b.txt"
}

TEST(Paths, CreatingUsesAFileThatExistsInAnotherCase) {
  TempDir dir;
  write_text(dir.file("MORVALEN.LOG"), "old contents");
  Handle handle;
  // The old text is longer than the new one on purpose: if the file were reused without being cut,
  // writing "new" over "old contents" would leave "new contents".
  ASSERT_EQ(create_file(dir.file("morvalen.log"), &handle), 0);
  uint32_t written = 0;
  ASSERT_EQ(write_file(handle, "new", 3, &written), 0);
  close_file(handle);
  EXPECT_EQ(read_text(dir.file("MORVALEN.LOG")), "new");
  // A single directory entry proves that no second file was made under the lower-case spelling;
  // the content check above would not notice one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()), 1);

  ASSERT_EQ(create_file(dir.file("Fresh.Name"), &handle), 0);  // exists nowhere: as spelled
  close_file(handle);
  EXPECT_TRUE(std::filesystem::exists(dir.file("Fresh.Name")));
  EXPECT_EQ(delete_file(dir.file("FRESH.NAME")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("Fresh.Name")));
  // The same call that just succeeded now finds nothing in any letter case, so the first delete
  // did remove the only match.
  EXPECT_EQ(delete_file(dir.file("FRESH.NAME")), kFileNotFound);
}

TEST(Files, OpenOrCreateNeverCutsAFile) {
  TempDir dir;
  write_text(dir.file("LASTREAD.BBS"), "kept");
  Handle handle;
  ASSERT_EQ(open_or_create_file(dir.file("lastread.bbs"), &handle), 0);  // the file in another case
  int64_t end = 0;
  ASSERT_EQ(seek_file(handle, 0, SeekFrom::kEnd, &end), 0);
  // The position at the end equals the size, so 4 shows that "kept" is still whole while the
  // handle is open, before anything else could have rewritten it.
  EXPECT_EQ(end, 4);
  close_file(handle);
  EXPECT_EQ(read_text(dir.file("LASTREAD.BBS")), "kept");

  ASSERT_EQ(open_or_create_file(dir.file("New.Bbs"), &handle), 0);  // exists nowhere: as spelled
  close_file(handle);
  EXPECT_EQ(read_text(dir.file("New.Bbs")), "");
  // Only the file itself is created when missing; a missing directory on the way stays an error.
  EXPECT_EQ(open_or_create_file(dir.file("nodir/x"), &handle), kPathNotFound);
}

TEST(Files, ZeroByteWriteCutsAtThePosition) {
  TempDir dir;
  write_text(dir.file("f"), "0123456789");
  Handle handle;
  ASSERT_EQ(open_file(dir.file("f"), kAccessReadWrite | kShareDenyNone, &handle), 0);
  int64_t position = 0;
  ASSERT_EQ(seek_file(handle, 4, SeekFrom::kStart, &position), 0);
  EXPECT_EQ(position, 4);
  // Starts at 99 so that the check for 0 fails if write_file leaves the count untouched on the
  // zero-byte path.
  uint32_t written = 99;
  // The position is 4, so bytes 4 to 9 are cut and "0123" remains. The buffer may be null because
  // no byte is taken from it.
  EXPECT_EQ(write_file(handle, nullptr, 0, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(commit_file(handle), 0);
  close_file(handle);
  EXPECT_EQ(read_text(dir.file("f")), "0123");
}

// ChangeWatcher is a plain function pointer and can carry no state of its own, so the calls are
// gathered in a variable at namespace scope.
std::vector<std::string> watched_calls;

void note_call(const char* call) { watched_calls.emplace_back(call); }

// The watcher sees each call that changes a file, in order, before it
// happens, and none that only reads.
TEST(Files, TheChangeWatcherSeesEveryChangeAndNoRead) {
  TempDir dir;
  // The list outlives the test, so it is emptied first; otherwise a repeated run in the same
  // process would start with the earlier calls.
  watched_calls.clear();
  set_change_watcher(note_call);
  Handle handle;
  ASSERT_EQ(create_file(dir.file("a"), &handle), 0);
  uint32_t count = 0;
  ASSERT_EQ(write_file(handle, "abc", 3, &count), 0);
  ASSERT_EQ(write_file_at(handle, 1, "x", 1, &count), 0);
  char buffer[4];
  ASSERT_EQ(read_file_at(handle, 0, buffer, 3, &count), 0);
  int64_t size = 0;
  ASSERT_EQ(file_size_of(handle, &size), 0);
  // A commit makes existing data durable but changes none of it, so it must not show up in the
  // list, just like the reads, the size query and the plain open.
  ASSERT_EQ(commit_file(handle), 0);
  close_file(handle);
  ASSERT_EQ(open_file(dir.file("a"), kAccessRead | kShareDenyNone, &handle), 0);
  close_file(handle);
  // Each step uses the name the previous one made: "b" becomes a second name of "a", is moved to
  // "c", and "c" then replaces "a". Reordering these lines breaks the chain.
  ASSERT_EQ(link_file(dir.file("a"), dir.file("b")), 0);
  ASSERT_EQ(move_file(dir.file("b"), dir.file("c")), 0);
  ASSERT_EQ(replace_file(dir.file("c"), dir.file("a")), 0);
  ASSERT_EQ(delete_file(dir.file("a")), 0);
  // The watcher stays set until it is changed, so it is removed here; the create of "d" that
  // follows must then leave no entry.
  set_change_watcher(nullptr);
  ASSERT_EQ(create_file(dir.file("d"), &handle), 0);  // no longer watched
  close_file(handle);
  // Comparing the whole list catches a missing call, an extra one and a wrong order alike.
  // Creating "d" would show as a second "create_file" at the end.
  EXPECT_EQ(watched_calls, (std::vector<std::string>{"create_file", "write_file", "write_file_at",
                                                      "link_file", "move_file", "replace_file",
                                                      "delete_file"}));
}

TEST(Files, UniqueFilesGetFreshNames) {
  TempDir dir;
  std::string first, second;
  Handle a, b;
  ASSERT_EQ(create_unique_file(dir.path(), &first, &a), 0);
  // The first file is still there and open, so the second call has to pick another name rather
  // than return the same one.
  ASSERT_EQ(create_unique_file(dir.path(), &second, &b), 0);
  EXPECT_NE(first, second);
  // rfind with position 0 can match only at the very start, which makes this a prefix test: the
  // directory as given, then the separator that had to be added.
  EXPECT_EQ(first.rfind(dir.path() + "/", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(first));
  close_file(a);
  close_file(b);
  std::string ignored;
  Handle c;
  EXPECT_EQ(create_unique_file(dir.file("missing"), &ignored, &c), kPathNotFound);
}

TEST(Files, CreateNewFileNeverReusesAFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Sub"));
  write_text(dir.file("Sub/taken"), "keep");
  Handle handle;
  // "sub" is matched to "Sub", so the call gets as far as the file and fails on the name itself
  // (80), not on the directory (3).
  EXPECT_EQ(create_new_file(dir.file("sub/taken"), &handle), kFileExists);
  EXPECT_EQ(read_text(dir.file("Sub/taken")), "keep");
  ASSERT_EQ(create_new_file(dir.file("sub/fresh"), &handle), 0);  // the directory in any case
  close_file(handle);
  EXPECT_TRUE(std::filesystem::exists(dir.file("Sub/fresh")));
  EXPECT_EQ(create_new_file(dir.file("missing/fresh"), &handle), kPathNotFound);
}

TEST(Files, LinkGivesANameOnlyWhenItIsFree) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Sub"));
  write_text(dir.file("Sub/.work"), "whole body");
  write_text(dir.file("Sub/0001"), "older");
  // The target name is taken, so the link is refused, and the check after it shows that the older
  // file kept its contents.
  EXPECT_EQ(link_file(dir.file("sub/.work"), dir.file("sub/0001")), kFileExists);
  EXPECT_EQ(read_text(dir.file("Sub/0001")), "older");
  EXPECT_EQ(link_file(dir.file("sub/.work"), dir.file("sub/0002")), kOk);
  EXPECT_EQ(read_text(dir.file("Sub/0002")), "whole body");
  PathInfo info;
  ASSERT_EQ(path_info(dir.file("Sub/.work"), &info), kOk);
  // The two names are ".work" and "0002"; the refused link to "0001" added none. This needs a file
  // system with hard links, as the rename used elsewhere would leave no ".work" to ask about.
  EXPECT_EQ(info.link_count, 2u);
  EXPECT_EQ(link_file(dir.file("Sub/missing"), dir.file("Sub/0003")), kFileNotFound);
}

TEST(Files, MoveNeverReplacesAndLeavesOneName) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Sub"));
  write_text(dir.file("Sub/7.msg"), "seven");
  write_text(dir.file("Sub/1.msg"), "one");
  EXPECT_EQ(move_file(dir.file("sub/7.msg"), dir.file("sub/1.msg")), kFileExists);
  EXPECT_EQ(read_text(dir.file("Sub/1.msg")), "one");
  // The same source is moved again, which also proves that the refused move before it left "7.msg"
  // in place.
  EXPECT_EQ(move_file(dir.file("sub/7.msg"), dir.file("sub/2.msg")), kOk);
  EXPECT_EQ(read_text(dir.file("Sub/2.msg")), "seven");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Sub/7.msg")));
  EXPECT_EQ(move_file(dir.file("Sub/7.msg"), dir.file("Sub/3.msg")), kFileNotFound);
}

// The calls for a program's own names: one system call each, as spelled,
// never replacing a name, and the watcher still sees them.
TEST(Files, OwnNamesAsSpelledNeverReplaceAndLookForNoOtherCase) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Sub"));
  write_text(dir.file("Sub/0001"), "older");
  watched_calls.clear();
  set_change_watcher(note_call);
  Handle handle;
  ASSERT_EQ(create_new_file_as_spelled(dir.file("Sub/.work"), &handle), kOk);
  uint32_t count = 0;
  ASSERT_EQ(write_file(handle, "body", 4, &count), kOk);
  close_file(handle);
  EXPECT_EQ(create_new_file_as_spelled(dir.file("Sub/.work"), &handle), kFileExists);
  EXPECT_EQ(link_as_spelled(dir.file("Sub/.work"), dir.file("Sub/0001")), kFileExists);
  EXPECT_EQ(read_text(dir.file("Sub/0001")), "older");
  EXPECT_EQ(link_as_spelled(dir.file("Sub/.work"), dir.file("Sub/0002")), kOk);
  EXPECT_EQ(move_as_spelled(dir.file("Sub/.work"), dir.file("Sub/0001")), kFileExists);
  EXPECT_EQ(move_as_spelled(dir.file("Sub/.work"), dir.file("Sub/.sent")), kOk);
  // Spelled in another case, the names are not there.
  EXPECT_NE(create_new_file_as_spelled(dir.file("sub/fresh"), &handle), kOk);
  EXPECT_NE(delete_as_spelled(dir.file("Sub/.SENT")), kOk);
  EXPECT_NE(delete_as_spelled(dir.file("Sub")), kOk);  // a directory is no file
  EXPECT_EQ(delete_as_spelled(dir.file("Sub/.sent")), kOk);
  set_change_watcher(nullptr);
  EXPECT_EQ(read_text(dir.file("Sub/0002")), "body");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Sub/.sent")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("Sub")));
  EXPECT_EQ(watched_calls, (std::vector<std::string>{"create_new_file", "write_file", "create_new_file",
                                                      "link_file", "link_file", "move_file", "move_file",
                                                      "create_new_file", "delete_file", "delete_file",
                                                      "delete_file"}));
}

// A replacement takes the name in whatever letter case it exists in, so
// that it never ends up beside the file it was meant to replace; a handle
// on the old file keeps reading the old file, and tells by its identity
// that the name now leads elsewhere.
TEST(Files, ReplaceTakesTheExistingNameAndTheIdentityTellsTheChange) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Area1"));
  write_text(dir.file("Area1/MsgH001.BBS"), "old");
  write_text(dir.file("Area1/msgh001.new"), "new");
  Handle old_handle = kNoHandle;
  // Opened before the replacement, so this handle stays on the old file while the name moves on to
  // the new one.
  ASSERT_EQ(open_file(dir.file("area1/msgh001.bbs"), kAccessRead, &old_handle), kOk);
  // "before" and "held" describe the open handle before and after the replacement; "named" is what
  // the name leads to, filled once on each side of it.
  PathInfo before, named, held;
  ASSERT_EQ(file_info_of(old_handle, &before), kOk);
  ASSERT_EQ(path_info(dir.file("Area1/MsgH001.BBS"), &named), kOk);
  EXPECT_EQ(before.inode, named.inode);
  EXPECT_EQ(before.device, named.device);

  // The requested "AREA1/msgh001.bbs" resolves to the existing "Area1/MsgH001.BBS", so the new
  // file takes that spelling and no file of the requested spelling appears.
  EXPECT_EQ(replace_file(dir.file("area1/msgh001.new"), dir.file("AREA1/msgh001.bbs")), kOk);
  EXPECT_EQ(commit_directory(dir.file("area1")), kOk);
  EXPECT_EQ(read_text(dir.file("Area1/MsgH001.BBS")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.file("Area1/msgh001.new")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("Area1/msgh001.bbs")));
  ASSERT_EQ(path_info(dir.file("Area1/MsgH001.BBS"), &named), kOk);
  ASSERT_EQ(file_info_of(old_handle, &held), kOk);
  EXPECT_EQ(held.inode, before.inode);
  // The open handle keeps the old inode in use, so the file system cannot give its number to the
  // new file. That makes differing inodes a dependable sign of a replacement for as long as the
  // old handle is held.
  EXPECT_NE(held.inode, named.inode);
  char text[4] = {};
  uint32_t read = 0;
  EXPECT_EQ(read_file(old_handle, text, 3, &read), kOk);
  EXPECT_EQ(std::string(text, read), "old");
  close_file(old_handle);

  EXPECT_EQ(replace_file(dir.file("Area1/missing"), dir.file("Area1/MsgH001.BBS")), kFileNotFound);
  // The missing directory is the last component and the way to it exists, so the error is 2 and
  // not 3.
  EXPECT_EQ(commit_directory(dir.file("nodir")), kFileNotFound);
  EXPECT_TRUE(exists_as_spelled(dir.file("Area1/MsgH001.BBS")));
  EXPECT_FALSE(exists_as_spelled(dir.file("Area1/msgh001.bbs")));  // no search in other cases
  EXPECT_FALSE(exists_as_spelled(dir.file("Area1")));              // a directory is no file
}

TEST(Files, ReplaceSwapsInTheNewFileWhileOpenHandlesKeepTheOld) {
  TempDir dir;
  write_text(dir.file("msghdr.bbs"), "old");
  write_text(dir.file("msghdr.bbs.new"), "new");
  Handle old_file = kNoHandle;
  ASSERT_EQ(open_file(dir.file("msghdr.bbs"), kAccessRead | kShareDenyNone, &old_file), kOk);
  EXPECT_EQ(replace_file(dir.file("msghdr.bbs.new"), dir.file("MSGHDR.BBS")), kOk);
  EXPECT_EQ(read_text(dir.file("msghdr.bbs")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.file("msghdr.bbs.new")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("MSGHDR.BBS")));  // the existing spelling kept
  char bytes[3] = {};
  uint32_t read = 0;
  EXPECT_EQ(read_file(old_file, bytes, 3, &read), kOk);
  EXPECT_EQ(std::string(bytes, read), "old");
  close_file(old_file);
  EXPECT_EQ(replace_file(dir.file("none"), dir.file("msghdr.bbs")), kFileNotFound);
  // A replacement whose source is missing must fail before it touches the target, which still
  // holds the earlier contents.
  EXPECT_EQ(read_text(dir.file("msghdr.bbs")), "new");
}

TEST(Files, CommitDirectoryNeedsADirectory) {
  TempDir dir;
  EXPECT_EQ(commit_directory(dir.path()), kOk);
  EXPECT_NE(commit_directory(dir.file("missing")), kOk);
}

TEST(DirectorySearch, AttributeMasksAndWildcards) {
  TempDir dir;
  write_text(dir.file("1.MSG"), "a");
  write_text(dir.file("2.msg"), "bb");
  write_text(dir.file(".hidden.msg"), "c");
  write_text(dir.file("notes.txt"), "d");
  write_text(dir.file("README"), "e");
  // The directory's name matches "*.msg" as well, so only the attribute mask can keep it out of
  // the results.
  std::filesystem::create_directory(dir.file("sub.msg"));

  auto find_all = [&](const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    DirSearch search;
    // entry() refers to the element before next_, so it is read only after a find call has
    // returned 0; any other result ends the loop.
    for (uint16_t e = search.find_first(pattern, mask); e == 0; e = search.find_next()) {
      names.push_back(search.entry().name);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(find_all(dir.path() + "\\*.MSG", kAttrReadOnly | kAttrArchive), (Names{"1.MSG", "2.msg"}));
  EXPECT_EQ(find_all(dir.file("*.msg"), kAttrHidden | kAttrArchive),
            (Names{".hidden.msg", "1.MSG", "2.msg"}));
  // Mask bits add kinds of entries rather than select them: asking for directories still returns
  // the plain files.
  EXPECT_EQ(find_all(dir.file("*.msg"), kAttrDirectory), (Names{"1.MSG", "2.msg", "sub.msg"}));
  EXPECT_EQ(find_all(dir.file("?.*"), 0), (Names{"1.MSG", "2.msg"}));
  // "*.*" also matches "README", which has no dot, as on DOS. Upper case sorts before lower case
  // in byte order, so it comes ahead of "notes.txt".
  EXPECT_EQ(find_all(dir.file("*.*"), 0), (Names{"1.MSG", "2.msg", "README", "notes.txt"}));
  EXPECT_EQ(find_all(dir.file("readme"), 0), (Names{"README"}));

  DirSearch search;
  ASSERT_EQ(search.find_first(dir.file("2.MSG"), 0), 0);
  EXPECT_EQ(search.entry().size, 2);
  EXPECT_EQ(search.entry().attributes, kAttrArchive);
  EXPECT_EQ(search.find_next(), kNoMoreFiles);
  // 0x3F is all six attribute bits together (1 + 2 + 4 + 8 + 16 + 32), so the empty result is due
  // to the pattern and not the mask. Either 2 or 18 is accepted here.
  EXPECT_NE(search.find_first(dir.file("*.zip"), 0x3F), 0);
  EXPECT_EQ(search.find_first(dir.file("nodir/*.msg"), 0), kPathNotFound);
}

// One name without wildcards: found as spelled or in another letter case,
// as a plain file or (only when the mask asks) a directory, never as
// anything else.
TEST(DirectorySearch, OneNameIsFoundAsItIs) {
  TempDir dir;
  write_text(dir.file("7.msg"), "abc");
  std::filesystem::create_directory(dir.file("Sub"));
  // A pipe is neither a regular file nor a directory, so no mask can bring it into the results.
  ASSERT_EQ(mkfifo(dir.file("pipe.msg").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("7.msg"), dir.file("link.msg"));
  // The link's target is never created. Links are judged by what they lead to, so this one counts
  // as not found while "link.msg" counts as a plain file.
  std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling.msg"));
  struct Case {
    const char* name;
    uint8_t mask;
    uint16_t result;
    const char* found;
    uint8_t attributes;
  } cases[] = {
      {"7.msg", 0, kOk, "7.msg", kAttrArchive},
      {"7.MSG", 0, kOk, "7.msg", kAttrArchive},
      {"link.msg", 0, kOk, "link.msg", kAttrArchive},
      {"Sub", 0, kFileNotFound, "", 0},
      {"sub", kAttrDirectory, kOk, "Sub", kAttrDirectory},
      {"pipe.msg", 0x3F, kFileNotFound, "", 0},
      {"dangling.msg", 0x3F, kFileNotFound, "", 0},
      {"8.msg", 0x3F, kFileNotFound, "", 0},
      {"nodir/7.msg", 0x3F, kPathNotFound, "", 0},
  };
  for (const Case& c : cases) {
    DirSearch search;
    ASSERT_EQ(search.find_first(dir.file(c.name), c.mask), c.result) << c.name;
    // After a failed search there is no current entry, so the checks on entry() are skipped.
    if (c.result != kOk) continue;
    EXPECT_EQ(search.entry().name, c.found) << c.name;
    EXPECT_EQ(search.entry().attributes, c.attributes) << c.name;
    // A name without wildcards yields at most one entry, so the next step must report the end of
    // the search.
    EXPECT_EQ(search.find_next(), kNoMoreFiles) << c.name;
  }
}

// The names-only listing finds what the full search finds with the same
// mask, whatever the entries are, without asking each for its attributes.
TEST(DirectorySearch, PlainFileNamesAreThoseTheFullSearchFinds) {
  TempDir dir;
  for (const char* name : {"1.msg", "2.MSG", "30.Msg", ".hidden.msg", "notes.txt"}) {
    write_text(dir.file(name), "x");
  }
  std::filesystem::create_directory(dir.file("sub.msg"));
  ASSERT_EQ(mkfifo(dir.file("pipe.msg").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.file("1.msg"), dir.file("4.msg"));
  // A link to a directory counts as a directory, so "5.msg" must be missing from both listings
  // although its own name matches.
  std::filesystem::create_symlink(dir.file("sub.msg"), dir.file("5.msg"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("6.msg"));
  chmod(dir.file("2.MSG").c_str(), 0444);  // read-only files are plain files too

  using Names = std::vector<std::string>;
  Names full;
  DirSearch search;
  for (uint16_t e = search.find_first(dir.file("*.msg"), kAttrReadOnly | kAttrArchive); e == 0;
       e = search.find_next()) {
    full.push_back(search.entry().name);
  }
  // The full search is pinned to a literal list first; otherwise two listings wrong in the same
  // way would agree with each other below.
  EXPECT_EQ(full, (Names{"1.msg", "2.MSG", "30.Msg", "4.msg"}));

  Names names;
  EXPECT_EQ(find_plain_file_names(dir.path() + "\\*.MSG", &names), kOk);
  // The names-only listing promises no order, so it is sorted to match the byte order in which
  // DirSearch returns its entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, full);
  // The vector still holds four names from the call before; exactly one afterwards shows that the
  // result replaces the contents and is not appended.
  EXPECT_EQ(find_plain_file_names(dir.file("2.msg"), &names), kOk);
  EXPECT_EQ(names, (Names{"2.MSG"}));
  // A pattern without a match is a success with an empty list here, whereas find_first reports an
  // error for it.
  EXPECT_EQ(find_plain_file_names(dir.file("*.zip"), &names), kOk);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(find_plain_file_names(dir.file("nodir/*.msg"), &names), kPathNotFound);
  EXPECT_TRUE(names.empty());
}

TEST(Paths, PathInfoTellsPlainFilesFromTheRest) {
  TempDir dir;
  write_text(dir.file("File"), "abc");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  PathInfo info;
  ASSERT_EQ(path_info(dir.file("file"), &info), kOk);
  EXPECT_TRUE(info.is_plain_file);
  EXPECT_FALSE(info.is_directory);
  EXPECT_EQ(info.size, 3);
  ASSERT_EQ(path_info(dir.path(), &info), kOk);
  EXPECT_FALSE(info.is_plain_file);
  EXPECT_TRUE(info.is_directory);
  // The struct is used again after a directory, so is_directory is still true going in; the call
  // has to reset both flags, not merely set the one that applies.
  ASSERT_EQ(path_info(dir.file("pipe"), &info), kOk);
  EXPECT_FALSE(info.is_plain_file);
  EXPECT_FALSE(info.is_directory);
}

TEST(ShareModes, DenyWriteOpensExcludeEachOtherAcrossProcesses) {
  TempDir dir;
  write_text(dir.file("MSGT001.BBS"), "text");
  const std::string name = dir.file("msgt001.bbs");
  {
    HoldingChild holder([&] {
      // The handle is left open on purpose: the exclusion lasts only as long as the file stays
      // open.
      Handle handle;
      return open_file(name, kAccessReadWrite | kShareDenyWrite, &handle);
    });
    ASSERT_TRUE(holder.taken());
    Handle handle;
    EXPECT_EQ(open_file(name, kAccessReadWrite | kShareDenyWrite, &handle), kAccessDenied);
    EXPECT_EQ(open_file(name, kAccessRead | kShareDenyAll, &handle), kAccessDenied);
    // A deny-none reader is not held up.
    ASSERT_EQ(open_file(name, kAccessRead | kShareDenyNone, &handle), 0);
    close_file(handle);
  }
  Handle handle;
  // The holder went out of scope with the block above, so the same open that was refused there
  // must now succeed.
  ASSERT_EQ(open_file(name, kAccessReadWrite | kShareDenyWrite, &handle), 0);  // released
  close_file(handle);
}

TEST(RecordLocks, ConflictAcrossProcessesIsLockViolation) {
  TempDir dir;
  write_text(dir.file("base.jhr"), std::string(1024, '\0'));
  HoldingChild holder([&] {
    Handle handle;
    if (open_file(dir.file("base.jhr"), kAccessReadWrite | kShareDenyNone, &handle) != 0) return 1;
    // The cast gives both return statements the type int, which the deduced return type of the
    // lambda requires. Any nonzero value means the lock was not obtained.
    return static_cast<int>(lock_bytes(handle, 0, 1));
  });
  ASSERT_TRUE(holder.taken());
  Handle handle;
  ASSERT_EQ(open_file(dir.file("base.jhr"), kAccessReadWrite | kShareDenyNone, &handle), 0);
  EXPECT_EQ(lock_bytes(handle, 0, 1), kLockViolation);
  // The lock covers one byte at offset 0, so offset 1 lies outside it; a lock on the whole file
  // would fail here.
  EXPECT_EQ(lock_bytes(handle, 1, 1), 0);  // the next byte is free
  holder.release();
  EXPECT_EQ(lock_bytes(handle, 0, 1), 0);
  EXPECT_EQ(unlock_bytes(handle, 0, 1), 0);
  close_file(handle);
}

TEST(RecordLocks, ClosingAnotherDescriptorKeepsTheLock) {
  TempDir dir;
  write_text(dir.file("base.sqd"), std::string(256, '\0'));
  Handle locked, other;
  ASSERT_EQ(open_file(dir.file("base.sqd"), kAccessReadWrite | kShareDenyNone, &locked), 0);
  ASSERT_EQ(lock_bytes(locked, 0, 1), 0);
  // A classic fcntl() lock would be dropped here, when the process closes
  // any descriptor of the file.
  ASSERT_EQ(open_file(dir.file("base.sqd"), kAccessRead | kShareDenyNone, &other), 0);
  close_file(other);

  // Another process, using a classic POSIX lock as other FidoNet software
  // on Linux does, still meets the lock.
  HoldingChild prober([&] {
    // Goes around the platform layer on purpose, since lock_bytes would not take the classic kind
    // of lock this check is about.
    int fd = open(dir.file("base.sqd").c_str(), O_RDWR);
    struct flock region = {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 1;
    // F_SETLK does not wait, and POSIX allows either of these two errno values for a conflict. If
    // open() failed, fcntl() sets EBADF instead, which does not pass for a conflict.
    bool conflict = fcntl(fd, F_SETLK, &region) != 0 && (errno == EAGAIN || errno == EACCES);
    return conflict ? 0 : 1;
  });
  // taken() is true when the lambda returned 0, which here means that the other process was
  // refused the lock.
  EXPECT_TRUE(prober.taken());
  // The locked handle must stay open until the prober has finished, because closing it gives up
  // the lock being tested.
  close_file(locked);
}

TEST(RecordLocks, SharedLocksOnAReadOnlyOpenAreSeenFromOtherOpens) {
  TempDir dir;
  write_text(dir.file("turns.lck"), "");
  // Two readers share a byte far past the end of the file; an exclusive
  // lock is kept out while either holds it, and the look sees them.
  HoldingChild first([&] {
    Handle handle;
    if (open_file(dir.file("turns.lck"), kAccessRead | kShareDenyNone, &handle) != 0) return 1;
    return static_cast<int>(lock_bytes_shared(handle, 0x80000005u, 1));
  });
  ASSERT_TRUE(first.taken());
  Handle second, looker;
  ASSERT_EQ(open_file(dir.file("turns.lck"), kAccessRead | kShareDenyNone, &second), 0);
  EXPECT_EQ(lock_bytes_shared(second, 0x80000005u, 1), 0);
  ASSERT_EQ(open_file(dir.file("turns.lck"), kAccessReadWrite | kShareDenyNone, &looker), 0);
  EXPECT_EQ(lock_bytes(looker, 0x80000005u, 1), kLockViolation);
  bool locked = false;
  EXPECT_EQ(region_locked_elsewhere(looker, 0x80000005u, 1, &locked), 0);
  EXPECT_TRUE(locked);
  EXPECT_EQ(region_locked_elsewhere(looker, 0x80000006u, 1, &locked), 0);
  EXPECT_FALSE(locked);  // the next byte
  first.release();
  EXPECT_EQ(region_locked_elsewhere(looker, 0x80000005u, 1, &locked), 0);
  EXPECT_TRUE(locked);  // the second reader, another open of this process
  EXPECT_EQ(unlock_bytes(second, 0x80000005u, 1), 0);
  EXPECT_EQ(region_locked_elsewhere(looker, 0x80000005u, 1, &locked), 0);
  EXPECT_FALSE(locked);
  // The looker's own lock is its own, not another's.
  EXPECT_EQ(lock_bytes(looker, 0x80000005u, 1), 0);
  EXPECT_EQ(region_locked_elsewhere(looker, 0x80000005u, 1, &locked), 0);
  EXPECT_FALSE(locked);
  close_file(second);
  close_file(looker);
}

TEST(RecordLocks, ReadOnlyHandleCannotTakeAWriteLock) {
  TempDir dir;
  write_text(dir.file("f"), "x");
  Handle handle;
  ASSERT_EQ(open_file(dir.file("f"), kAccessRead | kShareDenyNone, &handle), 0);
  // For a write lock on a descriptor not open for writing, fcntl() sets EBADF, which the error
  // table maps to 6. Callers are to see 5 instead, since the handle itself is valid.
  EXPECT_EQ(lock_bytes(handle, 0, 1), kAccessDenied);
  close_file(handle);
}

// Names that do not exist in any spelling, looked up again and again (a
// Squish writer's pack record, in a directory of many other files): the
// directory is listed once, not for every lookup.
TEST(KnownNames, AMissingNameCostsNoListingAfterTheFirst) {
  TempDir dir;
  for (int i = 0; i < 1500; ++i) write_text(dir.file("area" + std::to_string(i) + ".sqd"), "");
  forget_directory_names();
  resolve_path(dir.file("base.sqpack"));
  const uint64_t before = directory_listings_made();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(resolve_path(dir.file("base.sqpack")), dir.file("base.sqpack"));
    DirSearch search;
    EXPECT_NE(search.find_first(dir.file("base.sqpack"), kAttrArchive), 0);
  }
  // At most once more: a listing made less than a clock tick after the
  // directory last changed is made again once the tick has passed.
  EXPECT_LE(directory_listings_made() - before, 1u);
}

// The notifier's way: a listing of the recipient's directory for every
// mail, with the files it adds between them. What this process creates,
// links, renames and removes is kept; the listings do not grow with the
// mail.
TEST(KnownNames, OwnCreatesLinksAndRemovesKeepTheNamesWithoutListing) {
  TempDir dir;
  forget_directory_names();
  std::vector<std::string> names;
  ASSERT_EQ(find_plain_file_names(dir.file("*"), &names), 0);
  const uint64_t before = directory_listings_made();
  for (int k = 1; k <= 300; ++k) {
    const std::string work = dir.file(".work-" + std::to_string(k));
    Handle handle = kNoHandle;
    ASSERT_EQ(create_file(work, &handle), 0);
    close_file(handle);
    ASSERT_EQ(link_file(work, dir.file(std::to_string(k))), 0);
    // Renamed within the directory, then removed, as the notifier's
    // delivery record is.
    ASSERT_EQ(move_file(work, dir.file(".record")), 0);
    ASSERT_EQ(delete_file(dir.file(".record")), 0);
    ASSERT_EQ(find_plain_file_names(dir.file("*"), &names), 0);
    ASSERT_EQ(names.size(), static_cast<size_t>(k));
  }
  // One listing each time a clock tick passed between two mails at most
  // (this loop takes a few of them), never one per mail.
  EXPECT_LT(directory_listings_made() - before, 100u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.front(), "1");
}

// What another process does in the directory (here: not through this
// layer) is seen by the next lookup, in any letter case, removals too.
TEST(KnownNames, AnotherProcessesChangesAreSeenAtOnce) {
  TempDir dir;
  write_text(dir.file("Other.Name"), "x");
  forget_directory_names();
  EXPECT_EQ(resolve_path(dir.file("other.name")), dir.file("Other.Name"));
  EXPECT_EQ(resolve_path(dir.file("late.file")), dir.file("late.file"));
  HoldingChild writer([&] {
    std::filesystem::remove(dir.file("Other.Name"));
    write_text(dir.file("lAtE.FiLe"), "y");
    return 0;
  });
  ASSERT_TRUE(writer.taken());
  EXPECT_EQ(resolve_path(dir.file("other.name")), dir.file("other.name"));
  EXPECT_EQ(resolve_path(dir.file("late.file")), dir.file("lAtE.FiLe"));
  // Set back, the modification time alone would not tell: the change time
  // does.
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  HoldingChild hider([&] {
    std::filesystem::rename(dir.file("lAtE.FiLe"), dir.file("LaTe.fIlE"));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(AT_FDCWD, dir.path().c_str(), times, 0);
  });
  ASSERT_TRUE(hider.taken());
  EXPECT_EQ(resolve_path(dir.file("late.file")), dir.file("LaTe.fIlE"));
}

// The rules of letter case stay as they are: the exact spelling, else the
// first spelling in byte order (upper-case letters sort first), whichever
// way the answer is found.
TEST(KnownNames, TheFirstSpellingInByteOrderStillWins) {
  TempDir dir;
  write_text(dir.file("bASE.sqd"), "");
  write_text(dir.file("Base.sqd"), "");
  forget_directory_names();
  EXPECT_EQ(resolve_path(dir.file("base.sqd")), dir.file("Base.sqd"));
  EXPECT_EQ(resolve_path(dir.file("bASE.sqd")), dir.file("bASE.sqd"));
  // Empty components go, as they always did.
  EXPECT_EQ(resolve_path(dir.path() + "//base.sqd"), dir.file("Base.sqd"));
  EXPECT_EQ(resolve_path(dir.path() + "//none"), dir.file("none"));
  Handle handle = kNoHandle;
  ASSERT_EQ(create_new_file(dir.file("BASE.SQD"), &handle), 0);
  close_file(handle);
  EXPECT_EQ(resolve_path(dir.file("base.sqd")), dir.file("BASE.SQD"));
  ASSERT_EQ(delete_file(dir.file("BASE.SQD")), 0);
  EXPECT_EQ(resolve_path(dir.file("base.sqd")), dir.file("Base.sqd"));
  ASSERT_EQ(move_file(dir.file("Base.sqd"), dir.file("zBase.sqd")), 0);
  EXPECT_EQ(resolve_path(dir.file("base.sqd")), dir.file("bASE.sqd"));
}

// Several threads of one process, each on its own names in one directory
// (bases of one husky directory used from several threads).
TEST(KnownNames, ThreadsSharingADirectorySeeEachOthersNames) {
  TempDir dir;
  forget_directory_names();
  constexpr int kThreads = 4, kFiles = 100;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        Handle handle = kNoHandle;
        if (create_new_file(dir.file(name), &handle) != 0) ++wrong;
        close_file(handle);
        if (resolve_path(dir.file("t" + name.substr(1))) != dir.file(name)) ++wrong;
        if (resolve_path(dir.file("missing-" + name)) != dir.file("missing-" + name)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  std::vector<std::string> names;
  ASSERT_EQ(find_plain_file_names(dir.file("*"), &names), 0);
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kFiles));
}

TEST(Clock, LocalTimeAndPause) {
  LocalTime now = local_now();
  EXPECT_GE(now.year, 2020);
  // Months run from 1 to 12 here, unlike tm_mon in the C library, which starts at 0.
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  auto start = std::chrono::steady_clock::now();
  sleep_ms(30);
  // Only the lower bound is checked, as a loaded machine may wake the process late. The steady
  // clock keeps a change of the system time from upsetting the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace morvalen::platform
