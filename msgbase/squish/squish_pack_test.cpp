// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_pack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_test_support.h"

namespace morvalen::testing {
namespace {

// One frame of a hand-made data file, message or free.
struct HandFrame {
  bool free = false;
  uint32_t umsgid = 0;
  std::string to;
  std::string control;
  std::string text;       // with its NUL
  uint32_t reply_to = 0;
  uint32_t first_reply = 0;
  uint32_t slack = 0;     // frame bytes beyond what the message uses
  uint32_t to_hash = 0;   // as the index record holds it
  int rank = 0;           // place in the message chain and index (stable)
};

struct HandLayout {
  uint16_t header_length = 256;
  uint16_t frame_header_size = 28;
  uint32_t high_water = 0;
  uint32_t next_umsgid = 0;
  uint32_t dead_tail = 0;  // bytes past the end of the used file
};

uint32_t message_length(const HandFrame& f) {
  return 238 + static_cast<uint32_t>(f.control.size() + f.text.size());
}

// Writes base + ".sqd" and ".sqi" from the record tables: frames in the
// order given, the message frames linked in that order, the free ones in
// the free chain (messages by rank). The base header carries values in fields nobody changes
// (skip count, purge limits, name, reserved bytes) so that their keeping
// shows.
void write_base(const std::string& base, const std::vector<HandFrame>& frames,
                const HandLayout& layout) {
  const uint32_t room = layout.frame_header_size;
  std::vector<uint8_t> data(layout.header_length, 0);
  std::vector<uint32_t> offsets;
  uint32_t at = layout.header_length;
  for (const HandFrame& f : frames) {
    offsets.push_back(at);
    at += room + (f.free ? f.slack : message_length(f) + f.slack);
  }
  const uint32_t end_offset = at;
  data.resize(end_offset + layout.dead_tail, 0xEE);
  std::fill(data.begin(), data.begin() + layout.header_length, 0);
  std::vector<size_t> chain[2];
  for (size_t i = 0; i < frames.size(); ++i) chain[frames[i].free ? 1 : 0].push_back(i);
  std::stable_sort(chain[0].begin(), chain[0].end(),
                   [&](size_t a, size_t b) { return frames[a].rank < frames[b].rank; });
  std::vector<uint8_t> index;
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<size_t>& members = chain[kind];
    for (size_t k = 0; k < members.size(); ++k) {
      const HandFrame& f = frames[members[k]];
      const uint32_t o = offsets[members[k]];
      std::fill(data.begin() + o, data.begin() + o + room, 0x77);  // unused header room
      put32(data, o + 0, 0xAFAE4453);
      put32(data, o + 4, k + 1 < members.size() ? offsets[members[k + 1]] : 0);
      put32(data, o + 8, k > 0 ? offsets[members[k - 1]] : 0);
      put32(data, o + 12, f.free ? f.slack : message_length(f) + f.slack);
      put32(data, o + 16, f.free ? 0 : message_length(f));
      put32(data, o + 20, static_cast<uint32_t>(f.control.size()));
      put16(data, o + 24, static_cast<uint16_t>(kind));
      put16(data, o + 26, 0x0102);  // reserved, carried
      if (f.free) continue;
      const uint32_t h = o + room;
      std::fill(data.begin() + h, data.begin() + h + 238, 0);
      put32(data, h + 0, 0x00010101);
      put_text(data, h + 4, "Sender");
      put_text(data, h + 40, f.to);
      put_text(data, h + 76, "Subject of " + std::to_string(f.umsgid));
      put32(data, h + 164, 0x60002021);
      put32(data, h + 174, f.reply_to);
      put32(data, h + 178, f.first_reply);
      put_text(data, h + 218, "01 Jan 96  12:00:00");
      put_text(data, h + 238, f.control);
      put_text(data, h + 238 + static_cast<uint32_t>(f.control.size()), f.text);
      const size_t r = index.size();
      put32(index, r + 0, o);
      put32(index, r + 4, f.umsgid);
      put32(index, r + 8, f.to_hash);
    }
  }
  const size_t count = chain[0].size();
  put16(data, 0, layout.header_length);
  put16(data, 2, 0x0A0B);
  put32(data, 4, static_cast<uint32_t>(count));
  put32(data, 8, static_cast<uint32_t>(count));
  put32(data, 12, 1);
  put32(data, 16, layout.high_water);
  put32(data, 20, layout.next_umsgid);
  put_text(data, 24, "/fido/area");
  put32(data, 104, count ? offsets[chain[0].front()] : 0);
  put32(data, 108, count ? offsets[chain[0].back()] : 0);
  put32(data, 112, chain[1].empty() ? 0 : offsets[chain[1].front()]);
  put32(data, 116, chain[1].empty() ? 0 : offsets[chain[1].back()]);
  put32(data, 120, end_offset);
  put32(data, 124, 500);
  put16(data, 128, 30);
  put16(data, 130, layout.frame_header_size);
  for (size_t i = 132; i < layout.header_length; ++i) data[i] = static_cast<uint8_t>(i);
  write_bytes(base + ".sqd", data);
  write_bytes(base + ".sqi", index);
}

std::vector<std::string> check_problems(const std::string& base) {
  Findings findings;
  squish::survey_base(base)->check(findings);
  return findings.problems();
}

bool pack(const std::string& base, PackReport* report, PackOptions options = {}) {
  return squish::pack_base(base, options, report);
}

// Three messages (one with control information, slack in two frames, reply
// links between them, an index hash the header does not give), two
// deleted messages' free frames between them, and dead bytes after the
// used file; last-read values for three users.
class SquishPacking : public ::testing::TestWithParam<HandLayout> {
 protected:
  void SetUp() override {
    base_ = dir_.file("area");
    layout_ = GetParam();
    layout_.high_water = 7;
    layout_.next_umsgid = 12;
    before_ = {
        {false, 3, "Alice", "\001MSGID: 2:250/1 1", "one\r", 0, 7, 10, name_hash("Alice")},
        {true, 0, "", "", "", 0, 0, 300, 0},
        {false, 7, "Bob", "", "two\rlines\r", 3, 9, 0, 0},
        {true, 0, "", "", "", 0, 0, 40, 0},
        {false, 9, "Carol", "", std::string(3000, 'x') + "\r", 7, 0, 5, name_hash("Carol")},
    };
    for (HandFrame& f : before_) f.text += std::string(1, '\0');
    layout_.dead_tail = 100;
    write_base(base_, before_, layout_);
    write_bytes(base_ + ".sql", {3, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0});
  }

  // The same messages as the packer must leave them.
  std::vector<uint8_t> expected_data() {
    std::vector<HandFrame> packed;
    for (HandFrame f : before_) {
      if (f.free) continue;
      f.slack = 0;
      packed.push_back(f);
    }
    HandLayout layout = layout_;
    layout.dead_tail = 0;
    write_base(dir_.file("expected"), packed, layout);
    return read_bytes(dir_.file("expected") + ".sqd");
  }
  std::vector<uint8_t> expected_index() {
    expected_data();
    return read_bytes(dir_.file("expected") + ".sqi");
  }

  TempDir dir_;
  std::string base_;
  HandLayout layout_;
  std::vector<HandFrame> before_;
};

TEST_P(SquishPacking, LeavesTheFramesOneAfterTheOtherAsHandMade) {
  ASSERT_TRUE(check_problems(base_).empty());
  const int64_t before = static_cast<int64_t>(read_bytes(base_ + ".sqd").size() +
                                              read_bytes(base_ + ".sqi").size() + 12);
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.dropped_messages, 2);
  EXPECT_FALSE(report.renumbered);
  EXPECT_FALSE(report.nothing_to_do);
  EXPECT_EQ(report.bytes_before, before);

  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  EXPECT_EQ(data, expected_data());
  EXPECT_EQ(read_bytes(base_ + ".sqi"), expected_index());
  EXPECT_EQ(report.bytes_after, static_cast<int64_t>(data.size() + 3 * 12 + 12));
  // Unique numbers and last-read values stay; next_umsgid and high_water too.
  EXPECT_EQ(get32(data, 20), 12u);
  EXPECT_EQ(get32(data, 16), 7u);
  EXPECT_EQ(read_bytes(base_ + ".sql"), (std::vector<uint8_t>{3, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_TRUE(check_problems(base_).empty());
  for (const char* leftover : {".sqd.pack", ".sqi.pack", ".sqpack"}) {
    EXPECT_FALSE(std::filesystem::exists(base_ + leftover)) << leftover;
  }

  // Packed already: nothing is done, nothing changes.
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_TRUE(report.nothing_to_do);
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
}

TEST_P(SquishPacking, ADryRunTellsTheSizeAndChangesNothing) {
  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  const std::vector<uint8_t> index = read_bytes(base_ + ".sqi");
  PackOptions look;
  look.dry_run = true;
  PackReport dry;
  ASSERT_TRUE(pack(base_, &dry, look)) << dry.failure;
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
  EXPECT_EQ(read_bytes(base_ + ".sqi"), index);
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqd.pack"));
  PackReport real;
  ASSERT_TRUE(pack(base_, &real)) << real.failure;
  EXPECT_EQ(dry.bytes_after, real.bytes_after);
  EXPECT_EQ(dry.dropped_messages, real.dropped_messages);
}

TEST_P(SquishPacking, MessagesReadTheSameThroughTheBaseAfterwards) {
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  InspectableSquish base;
  base.set_base_path(base_);
  ASSERT_EQ(base.open_base(), 0);
  std::vector<uint32_t> numbers;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    base.read_header();
    numbers.push_back(static_cast<uint32_t>(base.get_stored_number()));
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 7, 9}));
  base.seek_first(7);
  base.read_header();
  EXPECT_EQ(base.get_message_number(), 2);
  EXPECT_EQ(base.get_reply_to(), 3);
  EXPECT_EQ(base.get_next_reply(), 9);
  // A message written after the pack is linked after the last frame and
  // takes the next unique number.
  ASSERT_EQ(write_text_message(base, "Dave", "after\r"), 0);
  base.close_base();
  ChainWalk walk = walk_chains(base_);
  EXPECT_EQ(walk.messages.size(), 4u);
  EXPECT_TRUE(walk.free.empty());
  EXPECT_EQ(get32(read_bytes(base_ + ".sqi"), 3 * 12 + 4), 12u);
  EXPECT_TRUE(check_problems(base_).empty());
}

// A reused free frame puts a later message before an earlier one in the
// file: the frames keep their order in the file (read and written straight
// through), the chain and the index keep the order of the messages.
TEST_P(SquishPacking, FramesKeepTheirOrderInTheFileAndTheChainItsOrder) {
  std::vector<HandFrame> frames = {
      {false, 5, "Later", "", "reused\r", 2, 0, 50, 1, 1},
      {true, 0, "", "", "", 0, 0, 100, 0, 0},
      {false, 2, "Earlier", "", "first\r", 0, 5, 0, 2, 0},
  };
  write_base(base_, frames, layout_);
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  for (HandFrame& f : frames) f.slack = 0;
  frames.erase(frames.begin() + 1);
  HandLayout packed_layout = layout_;
  packed_layout.dead_tail = 0;
  write_base(dir_.file("expected"), frames, packed_layout);
  EXPECT_EQ(read_bytes(base_ + ".sqd"), read_bytes(dir_.file("expected") + ".sqd"));
  EXPECT_EQ(read_bytes(base_ + ".sqi"), read_bytes(dir_.file("expected") + ".sqi"));
  const std::vector<uint8_t> index = read_bytes(base_ + ".sqi");
  EXPECT_EQ(get32(index, 4), 2u);
  EXPECT_GT(get32(index, 0), get32(index, 12));
  EXPECT_TRUE(check_problems(base_).empty());
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_TRUE(report.nothing_to_do);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SquishPacking,
                         ::testing::Values(HandLayout{256, 28}, HandLayout{300, 36}),
                         [](const auto& info) {
                           return "header" + std::to_string(info.param.header_length) + "frame" +
                                  std::to_string(info.param.frame_header_size);
                         });

class SquishPackRules : public SquishPacking {};

TEST_P(SquishPackRules, RenumberingIsRefused) {
  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  PackOptions options;
  options.renumber = true;
  PackReport report;
  EXPECT_FALSE(pack(base_, &report, options));
  EXPECT_NE(report.failure.find("unique numbers"), std::string::npos) << report.failure;
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
}

struct Damage {
  const char* what;
  const char* file;
  size_t at;
  uint32_t value;
};

TEST_P(SquishPackRules, ADamagedBaseIsLeftAlone) {
  const std::vector<uint8_t> good_data = read_bytes(base_ + ".sqd");
  const std::vector<uint8_t> good_index = read_bytes(base_ + ".sqi");
  const uint32_t first_free = get32(good_data, 112);
  const Damage damages[] = {
      // (More index records than counted is what a killed writer leaves:
      // mended, then packed; SquishKilledDelete shows it.)
      {"an index record past the end of the file", ".sqi", 12, 900000},
      {"a free frame linking back wrong", ".sqd", first_free + 8, 256},
      {"the second index record with the first one's unique number", ".sqi", 16, 3},
      {"the end of the used file beyond the file", ".sqd", 120, 900000},
  };
  for (const Damage& damage : damages) {
    write_bytes(base_ + ".sqd", good_data);
    write_bytes(base_ + ".sqi", good_index);
    std::vector<uint8_t> bytes = read_bytes(base_ + damage.file);
    put32(bytes, damage.at, damage.value);
    write_bytes(base_ + damage.file, bytes);
    const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
    const std::vector<uint8_t> index = read_bytes(base_ + ".sqi");
    PackReport report;
    EXPECT_FALSE(pack(base_, &report)) << damage.what;
    EXPECT_NE(report.failure.find("fails its check"), std::string::npos)
        << damage.what << ": " << report.failure;
    EXPECT_EQ(read_bytes(base_ + ".sqd"), data) << damage.what;
    EXPECT_EQ(read_bytes(base_ + ".sqi"), index) << damage.what;
    EXPECT_FALSE(std::filesystem::exists(base_ + ".sqd.pack")) << damage.what;
  }
}

// A chain that runs against the index order is no damage to the check;
// the pack links it in the order of the messages.
TEST_P(SquishPackRules, AChainAgainstTheIndexOrderIsLinkedInMessageOrder) {
  std::vector<HandFrame> frames = {
      {false, 2, "First", "", "one\r", 0, 0, 0, 0, 0},
      {true, 0, "", "", "", 0, 0, 64, 0, 0},
      {false, 4, "Second", "", "two\r", 0, 0, 0, 0, 0},
  };
  write_base(base_, frames, layout_);
  std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  const uint32_t first = get32(data, 104), last = get32(data, 108);
  // Relink the message chain last to first.
  put32(data, 104, last);
  put32(data, 108, first);
  put32(data, last + 4, first);
  put32(data, last + 8, 0);
  put32(data, first + 4, 0);
  put32(data, first + 8, last);
  write_bytes(base_ + ".sqd", data);
  ASSERT_TRUE(check_problems(base_).empty());
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  frames.erase(frames.begin() + 1);
  HandLayout packed_layout = layout_;
  packed_layout.dead_tail = 0;
  write_base(dir_.file("expected"), frames, packed_layout);
  EXPECT_EQ(read_bytes(base_ + ".sqd"), read_bytes(dir_.file("expected") + ".sqd"));
  EXPECT_EQ(read_bytes(base_ + ".sqi"), read_bytes(dir_.file("expected") + ".sqi"));
}

TEST_P(SquishPackRules, TwoIndexRecordsOfOneFrameAreRefused) {
  std::vector<uint8_t> index = read_bytes(base_ + ".sqi");
  put32(index, 12, get32(index, 0));  // the second record names the first frame
  write_bytes(base_ + ".sqi", index);
  PackReport report;
  EXPECT_FALSE(pack(base_, &report));
  EXPECT_EQ(read_bytes(base_ + ".sqi"), index);
}

// Staged files that cannot be written (here: a directory in the way, as a
// full disk would fail a write) stop the pack before the base is touched.
TEST_P(SquishPackRules, AStagedFileThatCannotBeWrittenLeavesTheBaseAsItWas) {
  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  const std::vector<uint8_t> index = read_bytes(base_ + ".sqi");
  std::filesystem::create_directory(base_ + ".sqi.pack");
  PackReport report;
  EXPECT_FALSE(pack(base_, &report));
  EXPECT_FALSE(report.failure.empty());
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
  EXPECT_EQ(read_bytes(base_ + ".sqi"), index);
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqpack"));
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqd.pack"));
  EXPECT_TRUE(check_problems(base_).empty());
  std::filesystem::remove(base_ + ".sqi.pack");
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_EQ(read_bytes(base_ + ".sqd"), expected_data());
}

INSTANTIATE_TEST_SUITE_P(Usual, SquishPackRules, ::testing::Values(HandLayout{256, 28}),
                         [](const auto&) { return std::string("header256frame28"); });

// The states a pack killed after committing its record leaves: staged
// files that are the packed base, and the base's own files copied over
// part way (here: the packed bytes over the first kilobyte only).
class InterruptedSwitch : public SquishPacking {
 protected:
  void leave_switch_unfinished() {
    original_data_ = read_bytes(base_ + ".sqd");
    original_index_ = read_bytes(base_ + ".sqi");
    PackReport report;
    ASSERT_TRUE(pack(base_, &report)) << report.failure;
    packed_data_ = read_bytes(base_ + ".sqd");
    packed_index_ = read_bytes(base_ + ".sqi");
    write_bytes(base_ + ".sqd.pack", packed_data_);
    write_bytes(base_ + ".sqi.pack", packed_index_);
    std::vector<uint8_t> half = original_data_;
    std::copy_n(packed_data_.begin(), 1024, half.begin());
    write_bytes(base_ + ".sqd", half);
    write_bytes(base_ + ".sqi", original_index_);
    platform::PathInfo own;
    ASSERT_EQ(platform::path_info(base_ + ".sqd", &own), 0);
    write_record(std::to_string(packed_data_.size()) + "\n" +
                 std::to_string(packed_index_.size()) + "\n" + std::to_string(own.device) +
                 "\n" + std::to_string(own.inode) + "\nend\n");
  }
  void write_record(const std::string& sizes) {
    const std::string text = "Squish pack\n" + sizes;
    write_bytes(base_ + ".sqpack", std::vector<uint8_t>(text.begin(), text.end()));
  }
  static std::vector<uint32_t> numbers_read(SquishBase& base) {
    std::vector<uint32_t> numbers;
    for (base.seek_first(1); base.seek_found(); base.seek_next()) {
      base.read_header();
      if (read_all_text(base).empty()) return {};
      numbers.push_back(static_cast<uint32_t>(base.get_stored_number()));
    }
    return numbers;
  }

  std::vector<uint8_t> original_data_, original_index_, packed_data_, packed_index_;
};

TEST_P(InterruptedSwitch, CheckAndReadersSeeTheStagedFilesAndTheNextWriterFinishes) {
  leave_switch_unfinished();
  EXPECT_TRUE(check_problems(base_).empty());
  {
    Findings findings;
    squish::survey_base(base_)->check(findings);
    ASSERT_EQ(findings.warnings().size(), 1u);
    EXPECT_NE(findings.warnings().front().find("stopped while switching"), std::string::npos);
  }
  {
    ReadOnlyFileAccess read_only(true);
    SquishBase reader;
    reader.set_base_path(base_);
    ASSERT_EQ(reader.open_base(), 0);
    EXPECT_EQ(numbers_read(reader), (std::vector<uint32_t>{3, 7, 9}));
  }
  // Read-only, nothing was written.
  EXPECT_TRUE(std::filesystem::exists(base_ + ".sqpack"));
  EXPECT_NE(read_bytes(base_ + ".sqd"), packed_data_);

  SquishBase writer;
  writer.set_base_path(base_);
  ASSERT_EQ(writer.open_base(), 0);
  ASSERT_EQ(write_text_message(writer, "Dave", "new\r"), 0);
  writer.close_base();
  for (const char* gone : {".sqpack", ".sqd.pack", ".sqi.pack"}) {
    EXPECT_FALSE(std::filesystem::exists(base_ + gone)) << gone;
  }
  std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  ASSERT_GT(data.size(), packed_data_.size());
  // The packed frames are there as staged (but the last one's link to the
  // new message, which follows them).
  put32(data, get32(packed_data_, 108) + 4, 0);
  EXPECT_TRUE(std::equal(packed_data_.begin() + layout_.header_length, packed_data_.end(),
                         data.begin() + layout_.header_length));
  EXPECT_EQ(walk_chains(base_).messages.size(), 4u);
  EXPECT_TRUE(check_problems(base_).empty());
}

TEST_P(InterruptedSwitch, APackFinishesItToo) {
  leave_switch_unfinished();
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_TRUE(report.nothing_to_do);
  EXPECT_EQ(read_bytes(base_ + ".sqd"), packed_data_);
  EXPECT_EQ(read_bytes(base_ + ".sqi"), packed_index_);
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqpack"));
}

TEST_P(InterruptedSwitch, AReaderOpenedBeforeFollowsTheSwitchBothWays) {
  SquishBase reader;
  reader.set_base_path(base_);
  ASSERT_EQ(reader.open_base(), 0);
  leave_switch_unfinished();
  // The base's own data file is half copied: only the staged one reads.
  EXPECT_EQ(numbers_read(reader), (std::vector<uint32_t>{3, 7, 9}));
  SquishBase writer;
  writer.set_base_path(base_);
  ASSERT_EQ(writer.open_base(), 0);
  ASSERT_EQ(write_text_message(writer, "Dave", "new\r"), 0);
  writer.close_base();
  // Finished and written to since: the reader is back on the base's own.
  EXPECT_EQ(numbers_read(reader), (std::vector<uint32_t>{3, 7, 9, 12}));
}

TEST_P(InterruptedSwitch, ARecordCutShortIsNoSwitch) {
  // Killed while writing the record: the base's own files were untouched.
  write_bytes(base_ + ".sqd.pack", {1, 2, 3});
  write_record("12");
  EXPECT_TRUE(check_problems(base_).empty());
  PackReport report;
  ASSERT_TRUE(pack(base_, &report)) << report.failure;
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqpack"));
  EXPECT_FALSE(std::filesystem::exists(base_ + ".sqd.pack"));
  EXPECT_EQ(read_bytes(base_ + ".sqd"), expected_data());
}

TEST_P(InterruptedSwitch, StagedFilesThatChangedAreReportedAndNotWrittenTo) {
  leave_switch_unfinished();
  std::filesystem::remove(base_ + ".sqi.pack");
  const std::vector<std::string> problems = check_problems(base_);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.front().find("unfinished pack"), std::string::npos) << problems.front();
  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  SquishBase writer;
  writer.set_base_path(base_);
  writer.open_base();
  EXPECT_NE(write_text_message(writer, "Dave", "new\r"), 0);
  writer.close_base();
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
  PackReport report;
  EXPECT_FALSE(pack(base_, &report));
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
}

TEST_P(InterruptedSwitch, ARecordNoPackWritesIsReportedAndNotActedOn) {
  write_record("not sizes\nend\n");
  const std::vector<uint8_t> data = read_bytes(base_ + ".sqd");
  ASSERT_FALSE(check_problems(base_).empty());
  PackReport report;
  EXPECT_FALSE(pack(base_, &report));
  EXPECT_NE(report.failure.find("cannot be read"), std::string::npos) << report.failure;
  EXPECT_EQ(read_bytes(base_ + ".sqd"), data);
  EXPECT_TRUE(std::filesystem::exists(base_ + ".sqpack"));
}

// A base put back in place after a pack was stopped (a backup restored)
// is not overwritten with the stopped pack's files.
TEST_P(InterruptedSwitch, ABaseReplacedSinceIsNotOverwritten) {
  leave_switch_unfinished();
  std::filesystem::rename(base_ + ".sqd", base_ + ".old");
  write_bytes(base_ + ".sqd", original_data_);
  write_bytes(base_ + ".sqi", original_index_);
  const std::vector<std::string> problems = check_problems(base_);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.front().find("replaced"), std::string::npos) << problems.front();
  SquishBase writer;
  writer.set_base_path(base_);
  ASSERT_EQ(writer.open_base(), 0);
  EXPECT_NE(write_text_message(writer, "Dave", "new\r"), 0);
  writer.close_base();
  EXPECT_EQ(read_bytes(base_ + ".sqd"), original_data_);
  // Once the record is removed, the restored base is the base again.
  std::filesystem::remove(base_ + ".sqpack");
  EXPECT_TRUE(check_problems(base_).empty());
}

INSTANTIATE_TEST_SUITE_P(Usual, InterruptedSwitch, ::testing::Values(HandLayout{256, 28}),
                         [](const auto&) { return std::string("header256frame28"); });

// A writer in another process that keeps the base open, with the index in
// memory from its last write, and that waits for the lock while a pack
// moves every frame: once it has the lock its message must go after the
// packed frames, into the files that are the base, not where the old chain
// ended.
TEST(SquishPackBesideAWriter, AWriterWaitingForTheLockWritesIntoThePackedBase) {
  TempDir dir;
  const std::string base_path = dir.file("area");
  {
    SquishBase base;
    base.set_base_path(base_path);
    ASSERT_EQ(base.create_base(0, 0), 0);
    ASSERT_EQ(base.open_base(), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(write_text_message(base, "To", "text\r"), 0);
    for (base.seek_first(1); base.seek_found(); base.seek_next()) {
      base.read_header();
      if (base.get_stored_number() % 2 == 1) base.delete_message();
    }
    base.close_base();
  }
  platform::PathInfo before;
  ASSERT_EQ(platform::path_info(base_path + ".sqd", &before), 0);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SquishBase base;
    base.set_base_path(base_path);
    if (base.open_base() != 0 || write_text_message(base, "To", "before pack\r") != 0) _exit(2);
    char go = 0;
    if (write(to_parent[1], "r", 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(3);
    if (write_text_message(base, "To", "after pack\r") != 0) _exit(4);
    base.close_base();
    _exit(0);
  }
  char ready = 0;
  ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
  PackOptions options;
  bool told = false;
  // Called under the lock, once the frames are staged: the writer starts
  // its message now and has to wait for the rest of the pack.
  options.progress = [&](int64_t done, int64_t total) {
    if (done != total || told) return;
    told = write(to_child[1], "g", 1) == 1;
    usleep(300 * 1000);
  };
  PackReport report;
  ASSERT_TRUE(squish::pack_base(base_path, options, &report)) << report.failure;
  ASSERT_TRUE(told);
  ASSERT_GT(report.dropped_messages, 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(check_problems(base_path).empty());
  ChainWalk walk = walk_chains(base_path);
  EXPECT_EQ(walk.messages.size(), 22u);
  EXPECT_TRUE(walk.free.empty());
  // The files are still the ones the writer had open.
  platform::PathInfo after;
  ASSERT_EQ(platform::path_info(base_path + ".sqd", &after), 0);
  EXPECT_EQ(after.inode, before.inode);
  SquishBase base;
  base.set_base_path(base_path);
  ASSERT_EQ(base.open_base(), 0);
  base.seek_first(42);
  ASSERT_TRUE(base.seek_found());
  base.read_header();
  EXPECT_EQ(base.get_message_number(), 22);
  EXPECT_NE(read_all_text(base).find("after pack"), std::string::npos);
  base.close_base();
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}


// A reader that has the base open while a pack moves its frames (the
// notifier beside a nightly pack): what it reads next, and the updates it
// makes of the message it read, are the base as it is now.
// Texts long enough that the reader's window never holds the next one.
std::string long_text(int32_t number) {
  return "text " + std::to_string(number) + "\r" + std::string(12000, static_cast<char>('a' + number)) +
         "\r";
}

class SquishPackBesideAReader : public ::testing::Test {
 protected:
  // Ten messages to "To 1" .. "To 10" with their long_text; 1 and 3 deleted.
  void SetUp() override {
    base_path_ = dir_.file("area");
    SquishBase base;
    base.set_base_path(base_path_);
    ASSERT_EQ(base.create_base(0, 0), 0);
    ASSERT_EQ(base.open_base(), 0);
    for (int i = 1; i <= 10; ++i) {
      ASSERT_EQ(write_text_message(base, "To " + std::to_string(i), long_text(i)), 0);
    }
    for (int number : {1, 3}) {
      base.seek_first(number);
      base.read_header();
      base.delete_message();
    }
    base.close_base();
  }

  void open_reader_on(int32_t number) {
    reader_.set_base_path(base_path_);
    ASSERT_EQ(reader_.open_base(), 0);
    reader_.seek_first(number);
    reader_.read_header();
    ASSERT_EQ(reader_.get_stored_number(), number);
  }

  void pack_now() {
    PackReport report;
    ASSERT_TRUE(squish::pack_base(base_path_, {}, &report)) << report.failure;
    ASSERT_EQ(report.dropped_messages, 2);
  }

  // The unique numbers of the messages marked received, and of all.
  void look(std::vector<int32_t>* received, std::vector<int32_t>* all) {
    SquishBase base;
    base.set_base_path(base_path_);
    ASSERT_EQ(base.open_base(), 0);
    for (base.seek_first(1); base.seek_found(); base.seek_next()) {
      base.read_header();
      all->push_back(base.get_stored_number());
      if (base.is_received()) received->push_back(base.get_stored_number());
      EXPECT_EQ(base.get_to(), "To " + std::to_string(base.get_stored_number()));
      EXPECT_EQ(read_all_text(base), long_text(base.get_stored_number()));
    }
    base.close_base();
    EXPECT_TRUE(check_problems(base_path_).empty());
  }

  TempDir dir_;
  std::string base_path_;
  InspectableSquish reader_;
};

TEST_F(SquishPackBesideAReader, AnUpdateFollowsTheMessageItRead) {
  open_reader_on(6);
  pack_now();
  reader_.set_received(true);
  reader_.rewrite_header();
  EXPECT_EQ(reader_.last_error(), 0);
  std::vector<int32_t> received, all;
  look(&received, &all);
  EXPECT_EQ(received, std::vector<int32_t>({6}));
  EXPECT_EQ(all, std::vector<int32_t>({2, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SquishPackBesideAReader, ADeleteFollowsTheMessageItRead) {
  open_reader_on(6);
  pack_now();
  reader_.delete_message();
  EXPECT_EQ(reader_.last_error(), 0);
  std::vector<int32_t> received, all;
  look(&received, &all);
  EXPECT_EQ(all, std::vector<int32_t>({2, 4, 5, 7, 8, 9, 10}));
}

TEST_F(SquishPackBesideAReader, ReadingOnGivesTheNextMessagesAsTheyAreNow) {
  open_reader_on(4);
  EXPECT_EQ(read_all_text(reader_), long_text(4));
  pack_now();
  for (int32_t number : {5, 6, 7, 8, 9, 10}) {
    reader_.seek_next();
    ASSERT_TRUE(reader_.seek_found());
    reader_.read_header();
    EXPECT_EQ(reader_.get_stored_number(), number);
    EXPECT_EQ(reader_.get_to(), "To " + std::to_string(number));
    EXPECT_EQ(read_all_text(reader_), long_text(number));
  }
}

// The message read is gone (deleted, its frame reused) or was changed by
// another program before the pack moved it: the update changes nothing
// and says so; the base reads as before.
class SquishPackBesideAStaleReader : public SquishPackBesideAReader,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(SquishPackBesideAStaleReader, AnUpdateOfAMessageGoneOrChangedFailsAndChangesNothing) {
  const bool deleted = GetParam();
  {
    open_reader_on(6);
    {
      SquishBase other;
      other.set_base_path(base_path_);
      ASSERT_EQ(other.open_base(), 0);
      other.seek_first(6);
      other.read_header();
      if (deleted) {
        other.delete_message();
      } else {
        other.set_private(true);
        other.rewrite_header();
      }
      other.close_base();
    }
    PackReport report;
    ASSERT_TRUE(squish::pack_base(base_path_, {}, &report)) << report.failure;
    const std::vector<uint8_t> data = read_bytes(base_path_ + ".sqd");
    const std::vector<uint8_t> index = read_bytes(base_path_ + ".sqi");
    reader_.set_received(true);
    reader_.rewrite_header();
    EXPECT_EQ(reader_.last_error(), kSquishMessageGone);
    reader_.delete_message();
    EXPECT_EQ(reader_.last_error(), kSquishMessageGone);
    reader_.close_base();
    EXPECT_EQ(read_bytes(base_path_ + ".sqd"), data);
    EXPECT_EQ(read_bytes(base_path_ + ".sqi"), index);
  }
}

INSTANTIATE_TEST_SUITE_P(Message, SquishPackBesideAStaleReader, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Deleted" : "Changed"; });

}  // namespace
}  // namespace morvalen::testing
