// SPDX-License-Identifier: MIT
// A writer killed between the steps of a change leaves the files in one of
// a few states. Each state is made here by hand from the files before and
// after a whole change: an open that only reads must leave it byte for byte
// as it is, and the next writer's lock must mend it into a base whose
// chains, counts and index agree, keeping every stored message.
#include <gtest/gtest.h>

#include <set>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::get32;
using testing::InspectableSquish;
using testing::read_bytes;
using testing::TempDir;
using testing::walk_chains;
using testing::write_bytes;
using testing::write_text_message;

using Bytes = std::vector<uint8_t>;

struct Files {
  Bytes data, index;
};

// Which parts of the "after" files a killed writer got written.
struct KilledState {
  const char* name;
  bool delete_change;      // the change is a delete of message `victim`, else an append
  int victim;              // 1-based position deleted
  bool new_index;          // the index as after the change
  bool new_frames;         // frame headers as after the change
  bool new_header;         // the base header as after the change
  std::set<std::string> expected;  // recipients present after the mend
  bool reuse = false;  // B deleted first, so that the append takes its free frame
};

class SquishRepairTest : public ::testing::TestWithParam<KilledState> {
 protected:
  void SetUp() override { squish_layout = SquishLayout{}; }
  std::string base() const { return dir_.file("area"); }
  Files files() const { return {read_bytes(base() + ".sqd"), read_bytes(base() + ".sqi")}; }
  void put(const Files& f) {
    write_bytes(base() + ".sqd", f.data);
    write_bytes(base() + ".sqi", f.index);
  }
  TempDir dir_;
};

// The files a killed writer leaves: the index of one side, the frames of
// one side, the base header of one side. Frames of an append that lie past
// the old end of the file are there in every state: the frame is written
// whole before anything else.
Files killed_files(const Files& before, const Files& after, const KilledState& state) {
  Files out;
  out.index = state.new_index ? after.index : before.index;
  out.data = state.new_frames ? after.data : before.data;
  if (!state.new_frames && after.data.size() > before.data.size()) {
    out.data.insert(out.data.end(), after.data.begin() + before.data.size(), after.data.end());
  }
  const Bytes& header = state.new_header ? after.data : before.data;
  std::copy(header.begin(), header.begin() + 256, out.data.begin());
  return out;
}

std::set<std::string> recipients(const std::string& base) {
  InspectableSquish squish;
  squish.set_base_path(base);
  std::set<std::string> found;
  if (squish.open_base() != 0) return found;
  for (squish.seek_first(1); squish.seek_found(); squish.seek_next()) {
    squish.read_header();
    found.insert(squish.get_to());
  }
  return found;
}

TEST_P(SquishRepairTest, ReadingLeavesTheStateAndTheNextWriterMendsIt) {
  const KilledState& state = GetParam();
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.create_base(0, 0), 0);
    ASSERT_EQ(squish.open_base(), 0);
    for (const char* to : {"A", "B", "C"}) ASSERT_EQ(write_text_message(squish, to, "text"), 0);
    if (state.reuse) {
      squish.seek_first(2);
      squish.read_header();
      squish.delete_message();
    }
  }
  const Files before = files();
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.open_base(), 0);
    if (state.delete_change) {
      squish.seek_first(state.victim);
      squish.read_header();
      squish.delete_message();
    } else {
      ASSERT_EQ(write_text_message(squish, "D", state.reuse ? "t" : "text"), 0);
    }
  }
  const Files after = files();
  if (state.reuse) {
    ASSERT_EQ(after.data.size(), before.data.size()) << "the free frame was not reused";
  }
  const Files killed = killed_files(before, after, state);
  put(killed);

  // A reader reads, and writes nothing.
  recipients(base());
  EXPECT_EQ(files().data, killed.data);
  EXPECT_EQ(files().index, killed.index);

  // The next writer mends before it adds its own message.
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.open_base(), 0);
    ASSERT_EQ(write_text_message(squish, "E", "text"), 0);
  }
  walk_chains(base());
  std::set<std::string> expected = state.expected;
  expected.insert("E");
  EXPECT_EQ(recipients(base()), expected);
  // Unique numbers still rise along the index.
  const Bytes index = read_bytes(base() + ".sqi");
  for (size_t at = 12; at + 12 <= index.size(); at += 12) {
    EXPECT_LT(get32(index, at - 12 + 4), get32(index, at + 4)) << "record " << at / 12 + 1;
  }
}

// The notifier's writes are deletes and rewrites of the message it has just
// read: their lock mends the base the same way.
TEST_P(SquishRepairTest, ADeleteOfTheMessageJustReadMendsItToo) {
  const KilledState& state = GetParam();
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.create_base(0, 0), 0);
    ASSERT_EQ(squish.open_base(), 0);
    for (const char* to : {"A", "B", "C"}) ASSERT_EQ(write_text_message(squish, to, "text"), 0);
    if (state.reuse) {
      squish.seek_first(2);
      squish.read_header();
      squish.delete_message();
    }
  }
  const Files before = files();
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.open_base(), 0);
    if (state.delete_change) {
      squish.seek_first(state.victim);
      squish.read_header();
      squish.delete_message();
    } else {
      ASSERT_EQ(write_text_message(squish, "D", state.reuse ? "t" : "text"), 0);
    }
  }
  put(killed_files(before, files(), state));

  std::string deleted;
  {
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.open_base(), 0);
    squish.seek_first(1);
    ASSERT_TRUE(squish.seek_found());
    squish.read_header();
    deleted = squish.get_to();
    squish.delete_message();
  }
  walk_chains(base());
  std::set<std::string> expected = state.expected;
  expected.erase(deleted);
  EXPECT_EQ(recipients(base()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    KilledWriters, SquishRepairTest,
    ::testing::Values(
        // Appends: frame, then index record, then the link, then the header.
        KilledState{"AppendAfterItsFrame", false, 0, false, false, false, {"A", "B", "C"}},
        KilledState{"AppendAfterItsIndexRecord", false, 0, true, false, false,
                    {"A", "B", "C", "D"}},
        KilledState{"AppendAfterItsLink", false, 0, true, true, false, {"A", "B", "C", "D"}},
        // What an older writer left: header and link written, index not.
        KilledState{"AppendWithoutItsIndexRecord", false, 0, false, true, true,
                    {"A", "B", "C", "D"}},
        // Deletes: the index first, then the frames, then the header.
        KilledState{"DeleteInTheMiddleAfterTheIndex", true, 2, true, false, false, {"A", "C"}},
        KilledState{"DeleteInTheMiddleAfterTheFrames", true, 2, true, true, false, {"A", "C"}},
        KilledState{"DeleteOfTheFirstAfterTheIndex", true, 1, true, false, false, {"B", "C"}},
        // The last message's frame still ends the chain: it is kept, as
        // a message whose record was never written would be.
        KilledState{"DeleteOfTheLastAfterTheIndex", true, 3, true, false, false,
                    {"A", "B", "C"}},
        KilledState{"DeleteOfTheLastAfterTheFrames", true, 3, true, true, false, {"A", "B"}},
        // An append into B's free frame, killed after the link: the free
        // chain still starts at the frame that now holds D.
        KilledState{"ReuseAfterItsLink", false, 0, true, true, false, {"A", "C", "D"}, true}),
    [](const ::testing::TestParamInfo<KilledState>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen
