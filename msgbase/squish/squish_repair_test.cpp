// SPDX-License-Identifier: MIT
// A writer killed between the steps of a change leaves the files in one of
// a few states. Each state is made here by hand from the files before and
// after a whole change: an open that only reads must leave it byte for byte
// as it is, and the next writer's lock must mend it into a base whose
// chains, counts and index agree, keeping every stored message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "msgbase/core/base_survey.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"
#include "msgbase/squish/squish_test_support.h"

namespace morvalen {
namespace {

using testing::get32;
using testing::read_all_text;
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


// A delete of B from A..F killed while it moved the index records after B
// up by one place. The move is one write, which a kill cuts at a page edge,
// not at a record's: `moved` records are written whole, and the next one
// only as far as `cut_bytes` (0: not at all; 4: its frame offset; 8: its
// frame offset and unique number). This library writes the last record
// once more past the end first (`marked`); older writers did not. Frames
// and base header are as before the delete, which changes them only after
// the index.
struct KilledMove {
  const char* name;
  int moved;
  int cut_bytes;
  bool marked;
  bool deleted_after_mend;  // B is gone once a writer has mended
  bool shown_twice;         // C may be shown twice meanwhile (see drop_leftover_records)
};

class SquishKilledDelete : public ::testing::TestWithParam<KilledMove> {
 protected:
  void SetUp() override {
    squish_layout = SquishLayout{};
    InspectableSquish squish;
    squish.set_base_path(base());
    ASSERT_EQ(squish.create_base(0, 0), 0);
    ASSERT_EQ(squish.open_base(), 0);
    for (const char* to : {"A", "B", "C", "D", "E", "F"}) {
      ASSERT_EQ(write_text_message(squish, to, std::string("text of ") + to + "\r"), 0);
    }
    squish.close_base();
    const Bytes index = read_bytes(base() + ".sqi");
    const KilledMove& state = GetParam();
    auto record = [&](int n) { return Bytes(index.begin() + n * 12, index.begin() + n * 12 + 12); };
    Bytes killed;
    for (int at = 0; at < 6; ++at) {
      // At 1 + k the record moved there is k + 2 (B, at 1, goes); the old one k + 1.
      Bytes here = at >= 1 && at <= state.moved ? record(at + 1) : record(at);
      if (at == state.moved + 1 && at + 1 < 6) {
        const Bytes moved_in = record(at + 1);
        std::copy_n(moved_in.begin(), state.cut_bytes, here.begin());
      }
      killed.insert(killed.end(), here.begin(), here.end());
    }
    if (state.marked) {
      const Bytes last = record(5);
      killed.insert(killed.end(), last.begin(), last.end());
    }
    write_bytes(base() + ".sqi", killed);
    killed_data_ = read_bytes(base() + ".sqd");
    killed_index_ = killed;
  }

  std::string base() const { return dir_.file("area"); }

  // The recipients a reader is shown, in order, and whether their unique
  // numbers rose along the way.
  std::vector<std::string> shown(bool* ascending) {
    InspectableSquish squish;
    squish.set_base_path(base());
    std::vector<std::string> found;
    *ascending = true;
    if (squish.open_base() != 0) return found;
    int32_t previous = 0;
    for (squish.seek_first(1); squish.seek_found(); squish.seek_next()) {
      squish.read_header();
      *ascending = *ascending && squish.get_stored_number() > previous;
      previous = squish.get_stored_number();
      found.push_back(squish.get_to());
      EXPECT_EQ(read_all_text(squish), "text of " + squish.get_to() + "\r");
    }
    return found;
  }

  void expect_mended(const std::string& added) {
    walk_chains(base());
    Findings findings;
    squish::survey_base(base())->check(findings);
    EXPECT_TRUE(findings.problems().empty()) << findings.problems().front();
    bool ascending = false;
    std::vector<std::string> expected = {"A", "C", "D", "E", "F"};
    if (!GetParam().deleted_after_mend) expected.insert(expected.begin() + 1, "B");
    if (!added.empty()) expected.push_back(added);
    EXPECT_EQ(shown(&ascending), expected);
    EXPECT_TRUE(ascending);
  }

  TempDir dir_;
  Bytes killed_data_, killed_index_;
};

TEST_P(SquishKilledDelete, ReadersShowEveryStoredMessageAndChangeNothing) {
  bool ascending = false;
  const std::vector<std::string> found = shown(&ascending);
  EXPECT_TRUE(ascending);
  std::map<std::string, int> times;
  for (const std::string& to : found) ++times[to];
  for (const char* to : {"A", "C", "D", "E", "F"}) {
    EXPECT_GE(times[to], 1) << to << " is not shown";
    EXPECT_LE(times[to], std::string(to) == "C" && GetParam().shown_twice ? 2 : 1) << to;
  }
  EXPECT_LE(times["B"], 1);
  EXPECT_EQ(read_bytes(base() + ".sqd"), killed_data_);
  EXPECT_EQ(read_bytes(base() + ".sqi"), killed_index_);
}

TEST_P(SquishKilledDelete, TheNextWriterMendsIt) {
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  ASSERT_EQ(write_text_message(squish, "G", "text of G\r"), 0);
  squish.close_base();
  expect_mended("G");
}

// The notifier's and purge's way: a delete of the message just read, whose
// lock reads only the index from that message on.
TEST_P(SquishKilledDelete, TheNextDeleteMendsIt) {
  InspectableSquish squish;
  squish.set_base_path(base());
  ASSERT_EQ(squish.open_base(), 0);
  squish.seek_first(1);
  while (squish.seek_found()) {
    squish.read_header();
    if (squish.get_to() == "F") break;
    squish.seek_next();
  }
  ASSERT_TRUE(squish.seek_found());
  squish.delete_message();
  EXPECT_EQ(squish.last_error(), 0);
  ASSERT_EQ(write_text_message(squish, "F", "text of F\r"), 0);
  squish.close_base();
  expect_mended("");
}

TEST_P(SquishKilledDelete, APackMendsItInsteadOfRefusing) {
  PackReport report;
  ASSERT_TRUE(squish::pack_base(base(), {}, &report)) << report.failure;
  expect_mended("");
  EXPECT_TRUE(walk_chains(base()).free.empty());
}

INSTANTIATE_TEST_SUITE_P(
    CutMoves, SquishKilledDelete,
    ::testing::Values(
        KilledMove{"OnlyTheLastRecordWrittenAgain", 0, 0, true, false, false},
        KilledMove{"OneMoved", 1, 0, true, true, false},
        KilledMove{"AllMoved", 4, 0, true, true, false},
        KilledMove{"FirstCutAfterItsFrame", 0, 4, true, true, true},
        KilledMove{"FirstCutAfterItsNumber", 0, 8, true, true, false},
        KilledMove{"TwoMovedThirdCutAfterItsFrame", 2, 4, true, true, false},
        KilledMove{"TwoMovedThirdCutAfterItsNumber", 2, 8, true, true, false},
        // As older writers (and other programs) left them: as many records
        // as counted.
        KilledMove{"UnmarkedAllMoved", 4, 0, false, true, false},
        KilledMove{"UnmarkedTwoMovedThirdCutAfterItsFrame", 2, 4, false, true, false},
        KilledMove{"UnmarkedOneMovedSecondCutAfterItsNumber", 1, 8, false, true, false}),
    [](const ::testing::TestParamInfo<KilledMove>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen
