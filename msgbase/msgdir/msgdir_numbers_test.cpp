// SPDX-License-Identifier: MIT
// The directory listing kept between searches: every change in the
// directory is seen by the next search, an unchanged directory is not
// searched again, and our own changes keep the listing without a search.
#include "msgbase/msgdir/msgdir_numbers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_test_files.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

using msgdir::MessageNumbers;
using msgdir::testing::HandMadeMessage;
using msgdir::testing::message_bytes;
using morvalen::testing::HoldingChild;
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
  // Another program, in a process of its own, changes the directory.
  static void in_other_process(const std::function<void()>& change) {
    HoldingChild child([&] {
      change();
      return 0;
    });
    ASSERT_TRUE(child.taken());
  }
  int64_t directory_stamp() {
    platform::PathInfo info;
    EXPECT_EQ(platform::path_info(dir_.path(), &info), 0);
    return info.modified_ns;
  }
  void set_directory_stamp(int64_t modified_ns) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = modified_ns / 1'000'000'000;
    times[1].tv_nsec = modified_ns % 1'000'000'000;
    utimensat(AT_FDCWD, dir_.path().c_str(), times, 0);
  }
  // A change that neither the directory's time nor its size shows, as
  // another program's change in the same clock step as the last one: a
  // message renumbered to a name of the same length, the stamp put back.
  void hidden_renumbering(const std::string& from, const std::string& to) {
    const int64_t stamp = directory_stamp();
    in_other_process([&] {
      std::filesystem::rename(dir_.file(from), dir_.file(to));
      set_directory_stamp(stamp);
    });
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
  numbers.note_created(directory_, 3, "3.msg");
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
  numbers.note_created(directory_, 5, "5.msg");
  other_program_writes("6.msg");
  numbers.note_created(directory_, 6, "6.msg");
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 2u);
  EXPECT_EQ(numbers.count(), 3);
}

// Another process adds and removes messages between the steps of a walk,
// one of which deletes a message itself: every step sees the directory as
// it is then.
TEST_F(MsgDirNumbersTest, AnotherProcessChangingTheDirectoryIsSeenByTheNextStep) {
  for (const char* name : {"2.msg", "3.msg", "4.msg"}) other_program_writes(name);
  age_directory();
  base_.seek_first(1);
  EXPECT_EQ(base_.get_stored_number(), 2);
  in_other_process([&] { std::filesystem::remove(dir_.file("3.msg")); });
  base_.seek_next();
  EXPECT_EQ(base_.get_stored_number(), 4);
  in_other_process([&] { other_program_writes("5.msg"); });
  base_.delete_message();  // ours: message 4
  in_other_process([&] { other_program_writes("6.msg"); });
  base_.seek_next();
  EXPECT_EQ(base_.get_stored_number(), 5);
  base_.seek_next();
  EXPECT_EQ(base_.get_stored_number(), 6);
  base_.seek_next();
  EXPECT_FALSE(base_.seek_found());
  EXPECT_EQ(base_.count_messages(), 3);
}

// A listing made while the directory's stamp was young cannot vouch for a
// change in the same clock step: the next refresh searches again. One made
// long after the last change can, and one stat suffices (that the change
// below escapes it shows the change is invisible to the stat).
TEST_F(MsgDirNumbersTest, AYoungStampIsNotTrustedToShowTheNextChange) {
  const int64_t second = 1'000'000'000;
  struct Case {
    const char* label;
    int64_t age_ns;  // of the stamp when the listing is made
    bool whole_seconds;
    bool change_seen;
  } cases[] = {
      {"stamp 10 ms old", second / 100, false, true},
      {"whole-second stamp about 1 s old", second, true, true},
      {"stamp an hour old", 3600 * second, false, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    other_program_writes("2.msg");
    other_program_writes("3.msg");
    int64_t stamp = platform::clock_now_ns() - c.age_ns;
    if (c.whole_seconds) stamp = stamp / second * second;
    if (!c.whole_seconds && stamp % second == 0) stamp += 1;
    set_directory_stamp(stamp);
    MessageNumbers numbers;
    numbers.refresh(directory_);
    ASSERT_EQ(numbers.first_not_below(3), 3) << c.label;

    hidden_renumbering("3.msg", "7.msg");
    numbers.refresh(directory_);
    EXPECT_EQ(numbers.first_not_below(3), c.change_seen ? 7 : 3) << c.label;
    EXPECT_EQ(numbers.searches(), c.change_seen ? 2u : 1u) << c.label;
  }
}

// What hides behind our own change (another process's change in the same
// clock step, the stamp the same) is found by the search that verifies the
// listing: at once when a walk would otherwise end, and otherwise when the
// listing has gone unverified for verify_after_ns().
TEST_F(MsgDirNumbersTest, AChangeHiddenBehindOursIsFoundByTheVerification) {
  other_program_writes("2.msg");
  other_program_writes("3.msg");
  age_directory();
  MessageNumbers numbers;
  numbers.refresh(directory_);
  other_program_writes("4.msg");  // as our own writer would
  numbers.note_created(directory_, 4, "4.msg");
  hidden_renumbering("3.msg", "7.msg");
  platform::sleep_ms(static_cast<uint32_t>(numbers.verify_after_ns() / 1'000'000) + 20);
  numbers.refresh(directory_);
  EXPECT_EQ(numbers.searches(), 2u);
  EXPECT_EQ(numbers.first_not_below(3), 4);
  EXPECT_EQ(numbers.highest(), 7);

  // The walk of a base: ours deletes message 3, another process renumbers
  // 2 to 9 behind that change; the step after 3 still finds 9.
  std::filesystem::remove(dir_.file("7.msg"));
  std::filesystem::remove(dir_.file("4.msg"));
  other_program_writes("3.msg");
  age_directory();
  base_.seek_first(1);
  base_.seek_next();
  ASSERT_EQ(base_.get_stored_number(), 3);
  base_.delete_message();
  hidden_renumbering("2.msg", "9.msg");
  base_.seek_next();
  EXPECT_EQ(base_.get_stored_number(), 9);
}

// The verifying search of a directory that still shows the stamp our own
// change left is trusted like the listing it replaces: it does not make the
// next refresh search again, however young that stamp is. A stamp another
// process left that young does.
TEST_F(MsgDirNumbersTest, AVerificationDoesNotDistrustTheStampOfOurOwnChange) {
  for (bool other_changes_last : {false, true}) {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    other_program_writes("2.msg");
    age_directory();
    MessageNumbers numbers;
    numbers.refresh(directory_);
    platform::sleep_ms(static_cast<uint32_t>(numbers.verify_after_ns() / 1'000'000) + 20);
    numbers.refresh(directory_);
    other_program_writes("3.msg");  // as our own writer would
    numbers.note_created(directory_, 3, "3.msg");
    if (other_changes_last) {
      in_other_process([&] {
        other_program_writes("4.msg");
        set_directory_stamp(platform::clock_now_ns() + 1'000'000);
      });
    }
    numbers.refresh(directory_);  // due: the verification
    EXPECT_EQ(numbers.searches(), 2u) << other_changes_last;
    numbers.refresh(directory_);
    EXPECT_EQ(numbers.searches(), other_changes_last ? 3u : 2u) << other_changes_last;
    EXPECT_EQ(numbers.count(), other_changes_last ? 3 : 2) << other_changes_last;
  }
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
