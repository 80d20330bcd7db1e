// SPDX-License-Identifier: MIT
#include "app/text_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/run_settings.h"
#include "tests/support/temp_dir.h"

namespace morvalen::notifier {
namespace {

using morvalen::testing::read_text;
using morvalen::testing::TempDir;
using morvalen::testing::write_text;

// Checks the notifier's file helpers on real files in temporary directories: finding and listing
// files, appending lines, reading a line by number and erasing. A failed step on a file ends the
// run by throwing ProcessExit, which exit_code_of catches and turns into the exit code. When the
// step returns normally it gives -1, a value no unsigned 16-bit error number can take, so a
// failure that did not happen cannot pass for the expected one.
int exit_code_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const ProcessExit& exit) {
    return exit.code;
  }
  return -1;
}

TEST(TextFile, FilePresenceIsForFilesOnly) {
  TempDir dir;
  write_text(dir.file("Some.TXT"), "x");
  std::filesystem::create_directory(dir.file("JOHN"));
  EXPECT_TRUE(is_file_present(dir.file("Some.TXT")));
  EXPECT_TRUE(is_file_present(dir.file("some.txt")));  // letter case ignored
  // A wildcard takes the directory search, while the plain names above need only path_info; both
  // ways must ignore letter case.
  EXPECT_TRUE(is_file_present(dir.file("*.txt")));
  EXPECT_FALSE(is_file_present(dir.file("JOHN")));
  EXPECT_FALSE(is_file_present(dir.file("J*")));  // only a directory matches
  EXPECT_FALSE(is_file_present(dir.file("missing")));
  EXPECT_FALSE(is_file_present(dir.file("nodir/some.txt")));
  EXPECT_FALSE(is_file_present(""));
}

// The listing holds exactly the names is_file_present finds one by one.
TEST(TextFile, FileNamesInADirectoryAreItsFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("John"));
  for (const char* name : {"0001", "0003", "notes"}) write_text(dir.file("John/") + name, "x");
  // A directory named like an extracted file must be left out by the listing and by
  // is_file_present alike.
  std::filesystem::create_directory(dir.file("John/0002"));
  std::vector<std::string> names = file_names_in(dir.file("JOHN"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0001", "0003", "notes"}));
  for (const char* name : {"0001", "0002", "0003", "0004"}) {
    const bool listed = std::find(names.begin(), names.end(), name) != names.end();
    EXPECT_EQ(listed, is_file_present(dir.file("JOHN/") + name)) << name;
  }
  EXPECT_TRUE(file_names_in(dir.file("nobody")).empty());
}

TEST(TextFile, AppendLineCreatesThenAppendsWithCrLf) {
  TempDir dir;
  append_line(dir.file("out"), "first");
  append_line(dir.file("OUT"), "");  // the existing file, in another letter case
  append_line(dir.file("out"), "third");
  EXPECT_EQ(read_text(dir.file("out")), "first\r\n\r\nthird\r\n");
  // A second file here would mean that the append under the other spelling had not found the
  // first.
  EXPECT_FALSE(std::filesystem::exists(dir.file("OUT")));
  append_line("", "nothing");  // an empty path does nothing
}

TEST(TextFile, AppendLineWritesOverAnEndOfFileMark) {
  struct MarkCase {
    std::string before;
    std::string after;
  };
  const std::string long_text(200, 'x');
  // The search for a mark begins after the last LF within the final 128 bytes. In the second case
  // that is offset 5, so five bytes remain before the new line. In the third the file has 201
  // bytes and the window starts at 73, past the mark at 0. Without an LF the whole window is
  // searched, and the new text joins the unfinished line.
  const MarkCase cases[] = {
      {"old\r\n\x1a", "old\r\nnew\r\n"},
      {"old\r\n\x1a\x1a junk", "old\r\nnew\r\n"},  // cut at the first mark
      // A mark before the last 128 bytes is text, not an end.
      {"\x1a" + long_text, "\x1a" + long_text + "new\r\n"},
      {"old\x1a", "oldnew\r\n"},  // a last line without a line end
      // A mark inside a complete line is text: a message line with a 0x1A
      // loses nothing, nor do the lines after it.
      {"a \x1a b\r\nnext\r\n", "a \x1a b\r\nnext\r\nnew\r\n"},
      {"old\r\n\x1a\r\n", "old\r\n\x1a\r\nnew\r\n"},
  };
  for (const MarkCase& c : cases) {
    TempDir dir;
    write_text(dir.file("log"), c.before);
    append_line(dir.file("log"), "new");
    EXPECT_EQ(read_text(dir.file("log")), c.after);
  }
}

TEST(TextFile, AppendLineFailureEndsTheRunWithTheErrorNumber) {
  TempDir dir;
  EXPECT_EQ(exit_code_of([&] { append_line(dir.file("NOBODY/0001"), "line"); }), platform::kPathNotFound);
  std::filesystem::create_directory(dir.file("locked"));
  // Without write permission the directory can still be searched, so the failure comes from
  // creating the file, not from looking for it.
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec);
  if (access(dir.file("locked").c_str(), W_OK) != 0) {  // root writes anywhere
    EXPECT_EQ(exit_code_of([&] { append_line(dir.file("locked/0001"), "line"); }), platform::kAccessDenied);
  }
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

TEST(TextFile, ReadFileLine) {
  TempDir dir;
  write_text(dir.file("lines"), "one\r\ntwo\nthree\rfour" + std::string(300, 'y') + "\r\nfive\x1a" "six\r\n");
  EXPECT_EQ(read_file_line(dir.file("lines"), 1), "one");
  EXPECT_EQ(read_file_line(dir.file("lines"), 2), "two");
  EXPECT_EQ(read_file_line(dir.file("LINES"), 3), "three");
  EXPECT_EQ(read_file_line(dir.file("lines"), 4), "four" + std::string(251, 'y'));  // cut at 255
  // The mark stops this line before any line end; read_line still returns it because it had
  // already read characters.
  EXPECT_EQ(read_file_line(dir.file("lines"), 5), "five");
  EXPECT_EQ(read_file_line(dir.file("lines"), 6), "");  // 0x1A ends the file
  EXPECT_EQ(read_file_line(dir.file("missing"), 1), "");
}

TEST(TextFile, EraseFileIgnoresWhatIsNotThere) {
  TempDir dir;
  write_text(dir.file("LASTREAD.MV!"), "5\r\n");
  erase_file(dir.file("lastread.mv!"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("LASTREAD.MV!")));
  erase_file(dir.file("LASTREAD.MV!"));
  std::filesystem::create_directory(dir.file("dir"));
  // is_file_present does not count a directory, so delete_file is not called for it.
  erase_file(dir.file("dir"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("dir")));
}

}  // namespace
}  // namespace morvalen::notifier
