// SPDX-License-Identifier: MIT
// A full disk: on a 1 MiB tmpfs made for the test, letters are stored until
// write_message fails. The failure must be the disk-full error, and the base
// must still open with every letter stored before it, whole. Mounting needs
// root (CAP_SYS_ADMIN); where it is refused the test is skipped and says so.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "platform/platform.h"
#include "tests/reliability/letters.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

// A size-limited tmpfs on a directory, unmounted again when destroyed.
class SmallDisk {
 public:
  SmallDisk(const std::string& directory, const char* size) : directory_(directory) {
    std::filesystem::create_directories(directory);
    std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string error_;
};

class FullDisk : public ::testing::TestWithParam<std::string> {};

TEST_P(FullDisk, WritingUntilFullGivesDiskFullAndKeepsEveryStoredLetter) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  const std::string disk = dir.file("disk");
  SmallDisk small_disk(disk, "1m");
  if (!small_disk.mounted()) {
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs on " << disk << " (" << small_disk.error()
                 << "); the full-disk test needs root or CAP_SYS_ADMIN";
  }
  ASSERT_EQ(create_empty_base(format, disk), 0);
  // Room that is given back once the disk is full.
  const std::string filler = disk + "/filler";
  write_text(filler, std::string(64 * 1024, 'f'));

  std::vector<int> stored;
  uint16_t error = 0;
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(format.area_id(disk), area));
    for (int seq = 0; seq < 20000 && error == 0; ++seq) {
      error = store_letter(*area, 1, seq);
      if (error == 0) stored.push_back(seq);
    }
    // A second attempt on the full disk fails the same way and harms nothing.
    if (error != 0) {
      EXPECT_EQ(store_letter(*area, 1, 99999), error);
    }
    close_area(area);
  }
  ASSERT_NE(error, 0) << "1 MiB never filled up";
  EXPECT_EQ(error, platform::kDiskFull);
  ASSERT_FALSE(stored.empty());

  std::vector<FoundLetter> found;
  ASSERT_TRUE(collect_letters(format, disk, &found)) << "the base does not open on a full disk";
  std::map<int, int> intact_copies;
  for (const FoundLetter& letter : found) {
    if (letter.intact && !letter.deleted) ++intact_copies[letter.seq];
  }
  for (int seq : stored) EXPECT_EQ(intact_copies[seq], 1) << "letter " << seq;

  // With room again, the base takes new letters and keeps the old ones.
  std::filesystem::remove(filler);
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(format.area_id(disk), area));
    ASSERT_EQ(store_letter(*area, 2, 0), 0);
    close_area(area);
  }
  stored.push_back(-1);
  ASSERT_TRUE(collect_letters(format, disk, &found));
  intact_copies.clear();
  for (const FoundLetter& letter : found) {
    if (letter.intact && !letter.deleted) ++intact_copies[letter.writer == 2 ? -1 : letter.seq];
  }
  for (int seq : stored) EXPECT_EQ(intact_copies[seq], 1) << "letter " << seq << " after the room";
  std::printf("%s: %zu letters stored before the disk was full (error %u), all intact; one more "
              "once there was room again\n",
              format.name, stored.size() - 1, error);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FullDisk, ::testing::ValuesIn(format_names()),
                         [](const auto& info) { return info.param; });

// Long texts on a full disk: the message whose text no longer fits fails
// and leaves nothing a reader could take for it, not a part of its text
// as a message of its own; every message stored before is whole.
class FullDiskLongTexts : public ::testing::TestWithParam<std::string> {};

std::string numbered_long_text(int seq) {
  std::string text = "Message " + std::to_string(seq) + "\r";
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    text += "Line " + std::to_string(i) + " of long message " + std::to_string(seq) + "\r";
  }
  return text;
}

TEST_P(FullDiskLongTexts, TheTextThatDoesNotFitLeavesNothingBehind) {
  const AreaFormat& format = *find_area_format(GetParam());
  if (!format_available(format)) GTEST_SKIP() << format.name << " is not built into the library";
  TempDir dir;
  const std::string disk = dir.file("disk");
  SmallDisk small_disk(disk, "1m");
  if (!small_disk.mounted()) {
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs on " << disk << " (" << small_disk.error() << ")";
  }
  ASSERT_EQ(create_empty_base(format, disk), 0);
  int stored = 0;
  uint16_t error = 0;
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(format.area_id(disk), area));
    for (; stored < 100; ++stored) {
      area->start_new_message();
      area->set_to("Sysop");
      area->set_subject("Long " + std::to_string(stored));
      area->put_string(numbered_long_text(stored));
      error = area->write_message();
      if (error != 0) break;
    }
    close_area(area);
  }
  ASSERT_EQ(error, platform::kDiskFull);
  ASSERT_GT(stored, 0);

  AreaHandle area;
  ASSERT_TRUE(open_area(format.area_id(disk), area));
  int seen = 0;
  for (area->seek_first(1); area->seek_found() && seen <= stored; area->seek_next()) {
    area->read_header();
    area->start_text();
    std::string text(200 * 1024, '\0');
    text.resize(area->get_text_block(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    const std::string expected = numbered_long_text(seen);
    EXPECT_TRUE(text == expected) << "message " << seen << ": " << text.size() << " of "
                                  << expected.size() << " bytes";
    EXPECT_FALSE(area->text_incomplete()) << "message " << seen;
    ++seen;
  }
  EXPECT_EQ(seen, stored);
  close_area(area);
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDiskLongTexts,
                         ::testing::Values("jam", "hudson", "ezycom", "msgdir"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace morvalen::testing
