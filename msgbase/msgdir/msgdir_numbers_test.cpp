// The directory listing kept between searches: every change in the
// directory is seen by the next search, an unchanged directory is not
// searched again, and our own changes keep the listing without a search.
#include "msgbase/msgdir/msgdir_numbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::MessageNumbers;
using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::read_bytes;
using morvalen::testing::TempDir;
using morvalen::testing::write_bytes;

class MsgDirNumbersTest : public ::testing::Test {
 protected:
  MsgDirNumbersTest() : directory_(dir_.path() + "/") { base_.set_base_path(dir_.path()); }

  // A message file written by another program.
  void other_program_writes(const std::string& name, const std::string& text = "Hello\r") {
    HandMadeMessage message;
    message.text = text;
    write_bytes(dir_.file(name), message_bytes(message));
  }
  // Stamps the directory with a time long past, as a directory that nobody
  // has changed for an hour.
  void age_directory(int seconds_later = 0) {
    std::filesystem::last_write_time(
        dir_.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1) +
                         std::chrono::seconds(seconds_later));
  }
  std::vector<int32_t> numbers_ascending() {
    std::vector<int32_t> numbers;
    for (base_.seek_first(1); base_.seek_found(); base_.seek_next()) {
      numbers.push_back(base_.get_stored_number());
    }
    return numbers;
  }

  TempDir dir_;
  std::string directory_;
  MsgDirBase base_;
};

// Changes made right after a search, within the same tick of the file
// system's clock, are seen by the very next search.
TEST_F(MsgDirNumbersTest, EveryChangeByAnotherProgramIsSeenAtOnce) {
  other_program_writes("2.msg");
  other_program_writes("3.msg");
  EXPECT_EQ(numbers_ascending(), (std::vector<int32_t>{2, 3}));

  other_program_writes("4.MSG");
  EXPECT_EQ(numbers_ascending(), (std::vector<int32_t>{2, 3, 4}));
  std::filesystem::remove(dir_.file("3.msg"));
  EXPECT_EQ(numbers_ascending(), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(base_.count_messages(), 2);
  other_program_writes("9.msg");
  EXPECT_EQ(base_.get_highest_number(), 9);
  base_.seek_first(9);
  base_.seek_prior();
  EXPECT_EQ(base_.get_stored_number(), 4);
}

TEST_F(MsgDirNumbersTest, AnUnchangedDirectoryIsSearchedOnce) {
  other_program_writes("2.msg");
  other_program_writes("3.msg");
  age_directory();
  MessageNumbers numbers;
  for (int i = 0; i < 5; ++i) numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 1u);
  EXPECT_EQ(numbers.count(), 2);

  // Another program adds a message; the directory's time moves on.
  other_program_writes("7.msg");
  age_directory(1);
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 2u);
  EXPECT_EQ(numbers.first_not_below(4), 7);
  EXPECT_EQ(numbers.last_not_above(6), 3);
}

TEST_F(MsgDirNumbersTest, OwnChangesKeepTheListingWithoutASearch) {
  other_program_writes("2.msg");
  age_directory();
  MessageNumbers numbers;
  numbers.refresh(directory_);
  other_program_writes("3.msg");  // as our own writer would
  numbers.note_created(directory_, 3);
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.highest(), 3);
  std::filesystem::remove(dir_.file("2.msg"));
  numbers.note_deleted(directory_, 2);
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 1u);
  EXPECT_EQ(numbers.count(), 1);
  EXPECT_EQ(numbers.first_not_below(1), 3);

  // A change noted without a refresh that vouches for the listing just
  // before it makes the next refresh search.
  other_program_writes("5.msg");
  numbers.note_created(directory_, 5);
  other_program_writes("6.msg");
  numbers.note_created(directory_, 6);
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 2u);
  EXPECT_EQ(numbers.count(), 3);
}

TEST_F(MsgDirNumbersTest, TheListingOfAMissingDirectoryIsEmptyUntilItAppears) {
  MsgDirBase base;
  base.set_base_path(dir_.file("later"));
  EXPECT_EQ(base.count_messages(), 0);
  std::filesystem::create_directory(dir_.file("later"));
  write_bytes(dir_.file("later/5.msg"), message_bytes(HandMadeMessage{}));
  EXPECT_EQ(base.count_messages(), 1);
}

// Our writer and another program take numbers in turn, faster than the
// directory's time stamp moves: the other program's message is never
// overwritten, whatever the listing believed.
TEST_F(MsgDirNumbersTest, AWriterNeverOverwritesANumberTakenMeanwhile) {
  auto write_ours = [this] {
    base_.start_new_message();
    base_.set_to("Sysop");
    base_.put_line("ours");
    return base_.write_message();
  };
  ASSERT_EQ(write_ours(), 0);
  EXPECT_EQ(base_.get_stored_number(), 2);
  other_program_writes("3.msg", "theirs\r");
  const std::vector<uint8_t> theirs = read_bytes(dir_.file("3.msg"));
  ASSERT_EQ(write_ours(), 0);
  EXPECT_EQ(base_.get_stored_number(), 4);
  EXPECT_EQ(read_bytes(dir_.file("3.msg")), theirs);
  EXPECT_EQ(numbers_ascending(), (std::vector<int32_t>{2, 3, 4}));
}

}  // namespace
}  // namespace morvalen
