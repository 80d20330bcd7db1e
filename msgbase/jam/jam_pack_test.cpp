// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_pack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "msgbase/core/base_survey.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "platform/platform.h"

namespace morvalen::testing {
namespace {

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + length);
}

std::vector<std::string> check_problems(const std::string& base) {
  Findings findings;
  jam::survey_base(base)->check(findings);
  return findings.problems();
}

// A base with a live message (with kludge and unknown subfields, and
// fields the library never sets), one deleted but still indexed, a long
// live text, one deleted whose index record was emptied, and replies linked
// across them; a last-read record points at the last message.
class JamPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.file("area");
    FixtureMessage first = plain_message("Alice", "first\r\001MSGID: x\r");
    first.subfields.push_back({4, "2:250/1 0001"});
    first.subfields.push_back({2000, "TZUTC: 0100"});
    first.subfields.push_back({4711, "unknown kind"});
    first.reply_first = 3;
    first.attribute = 0x00000009 | 0x40000000;
    offsets_.push_back(fixture_.add(first));
    FixtureMessage deleted = plain_message("Bob", "deleted text\r");
    deleted.attribute = 0x80000000;
    offsets_.push_back(fixture_.add(deleted));
    FixtureMessage long_one = plain_message("Carol", std::string(10000, 'x') + "\r");
    long_one.reply_to = 1;
    long_one.reply_first = 5;
    offsets_.push_back(fixture_.add(long_one));
    FixtureMessage emptied = plain_message("Dave", "emptied\r");
    emptied.index_deleted = true;  // and marked, as a JAM delete leaves it
    emptied.attribute = 0x80000000;
    offsets_.push_back(fixture_.add(emptied));
    FixtureMessage last = plain_message("Eve", "last\r", "Frank", "Re: first");
    last.reply_to = 3;
    offsets_.push_back(fixture_.add(last));
    // Fields carried through untouched: times_read, reply_next,
    // date_received, attribute2, and the base header's reserved bytes.
    std::vector<uint8_t>& h = fixture_.header_bytes();
    put32(h, offsets_[0] + 12, 77);
    put32(h, offsets_[0] + 32, 0x12345678);
    put32(h, offsets_[0] + 40, 1700000000);
    put32(h, offsets_[0] + 56, 0xA5A5A5A5);
    h[500] = 0x5A;
    put32(h, 12, 3);  // the deleted one is not active
    put32(h, 8, 40);  // mod_counter
    fixture_.write(base_);
    std::vector<uint8_t> last_read(16, 0);
    put32(last_read, 4, 7);
    put32(last_read, 8, 5);
    put32(last_read, 12, 5);
    write_bytes(base_ + ".jlr", last_read);
    before_header_ = read_bytes(base_ + ".jhr");
    before_text_ = read_bytes(base_ + ".jdt");
    before_index_ = read_bytes(base_ + ".jdx");
  }

  uint32_t header_length(size_t message) {
    return 76 + get32(before_header_, offsets_[message] + 8);
  }

  TempDir dir_;
  std::string base_;
  JamFixture fixture_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> before_header_, before_text_, before_index_;
};

TEST_F(JamPacking, KeepsEveryLiveMessageByteForByteAndDropsTheRest) {
  ASSERT_TRUE(check_problems(base_).empty());
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base_, {}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.dropped_messages, 1);
  EXPECT_FALSE(report.renumbered);

  std::vector<uint8_t> header = read_bytes(base_ + ".jhr");
  std::vector<uint8_t> text = read_bytes(base_ + ".jdt");
  std::vector<uint8_t> index = read_bytes(base_ + ".jdx");
  const size_t live[] = {0, 2, 4};
  size_t expected_header_size = 1024, expected_text_size = 0;
  for (size_t m : live) expected_header_size += header_length(m);
  for (size_t m : live) expected_text_size += get32(before_header_, offsets_[m] + 64);
  EXPECT_EQ(header.size(), expected_header_size);
  EXPECT_EQ(text.size(), expected_text_size);
  ASSERT_EQ(index.size(), before_index_.size());  // numbers are kept

  // The base header is unchanged but for the raised mod_counter.
  EXPECT_GT(get32(header, 8), 40u);
  put32(header, 8, 40);
  EXPECT_EQ(slice(header, 0, 1024), slice(before_header_, 0, 1024));

  uint32_t next_header = 1024, next_text = 0;
  for (size_t m : live) {
    SCOPED_TRACE("message " + std::to_string(m + 1));
    EXPECT_EQ(get32(index, m * 8), get32(before_index_, m * 8));  // recipient hash
    ASSERT_EQ(get32(index, m * 8 + 4), next_header);
    std::vector<uint8_t> now = slice(header, next_header, header_length(m));
    std::vector<uint8_t> was = slice(before_header_, offsets_[m], header_length(m));
    uint32_t old_text = get32(was, 60), length = get32(was, 64);
    EXPECT_EQ(get32(now, 60), next_text);
    put32(now, 60, old_text);
    EXPECT_EQ(now, was);  // every field and subfield, reply links too
    EXPECT_EQ(slice(text, next_text, length), slice(before_text_, old_text, length));
    next_header += header_length(m);
    next_text += length;
  }
  for (size_t gone : {1, 3}) {
    EXPECT_EQ(get32(index, gone * 8), 0xFFFFFFFFu);
    EXPECT_EQ(get32(index, gone * 8 + 4), 0xFFFFFFFFu);
  }
  EXPECT_EQ(read_bytes(base_ + ".jlr").size(), 16u);
  EXPECT_EQ(get32(read_bytes(base_ + ".jlr"), 12), 5u);
  EXPECT_TRUE(check_problems(base_).empty());
}

TEST_F(JamPacking, TheLibraryReadsThePackedBase) {
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base_, {}, &report)) << report.failure;
  JamBase base;
  base.set_base_path(base_);
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_EQ(base.count_messages(), 3);
  base.seek_first(3);
  ASSERT_TRUE(base.seek_found());
  base.read_header();
  EXPECT_EQ(base.get_to(), "Carol");
  EXPECT_EQ(base.get_reply_to(), 1);
  EXPECT_EQ(base.get_next_reply(), 5);
  base.start_text();
  std::string text;
  for (uint8_t c = base.get_char(); c != 0; c = base.get_char()) text += static_cast<char>(c);
  EXPECT_EQ(text, std::string(10000, 'x') + "\r");
  EXPECT_EQ(base.get_last_read(7), 5);
  base.seek_first(2);  // the dropped message's number shows as deleted
  ASSERT_TRUE(base.seek_found());
  base.read_header();
  EXPECT_TRUE(base.is_deleted());
  base.close_base();
}

TEST_F(JamPacking, ASecondPackAndADryRunChangeNothing) {
  PackReport dry;
  PackOptions options;
  options.dry_run = true;
  ASSERT_TRUE(jam::pack_base(base_, options, &dry)) << dry.failure;
  EXPECT_EQ(read_bytes(base_ + ".jhr"), before_header_);
  EXPECT_EQ(read_bytes(base_ + ".jdt"), before_text_);
  EXPECT_EQ(read_bytes(base_ + ".jdx"), before_index_);
  PackReport first;
  ASSERT_TRUE(jam::pack_base(base_, {}, &first)) << first.failure;
  EXPECT_EQ(dry.bytes_after, first.bytes_after);
  EXPECT_LT(first.bytes_after, first.bytes_before);
  std::vector<uint8_t> header = read_bytes(base_ + ".jhr");
  PackReport second;
  ASSERT_TRUE(jam::pack_base(base_, {}, &second)) << second.failure;
  EXPECT_TRUE(second.nothing_to_do);
  EXPECT_EQ(read_bytes(base_ + ".jhr"), header);
}

TEST_F(JamPacking, ADamagedBaseIsNotTouched) {
  std::vector<uint8_t> index = before_index_;
  put32(index, 2 * 8 + 4, 999999);  // message 3's header beyond the file
  write_bytes(base_ + ".jdx", index);
  PackReport report;
  EXPECT_FALSE(jam::pack_base(base_, {}, &report));
  EXPECT_NE(report.failure.find("fails its check"), std::string::npos) << report.failure;
  EXPECT_EQ(read_bytes(base_ + ".jhr"), before_header_);
  EXPECT_EQ(read_bytes(base_ + ".jdt"), before_text_);
  EXPECT_EQ(read_bytes(base_ + ".jdx"), index);
}

// Two headers whose texts overlap cannot be packed in place (the copies
// would not fit below the old end); the base is left as it was.
TEST(JamPackingShared, OverlappingTextsAreRefused) {
  TempDir dir;
  const std::string base = dir.file("shared");
  JamFixture fixture;
  fixture.add(plain_message("Alice", "one\r"));
  uint32_t second = fixture.add(plain_message("Bob", "two\r"));
  put32(fixture.header_bytes(), second + 60, 0);  // the second text starts at the first
  put32(fixture.header_bytes(), second + 64, 8);  // and covers both
  fixture.write(base);
  ASSERT_TRUE(check_problems(base).empty());
  std::vector<uint8_t> header = read_bytes(base + ".jhr");
  PackReport report;
  EXPECT_FALSE(jam::pack_base(base, {}, &report));
  EXPECT_NE(report.failure.find("share header or text bytes"), std::string::npos) << report.failure;
  EXPECT_EQ(read_bytes(base + ".jhr"), header);
}

TEST_F(JamPacking, RenumberingIsRefused) {
  PackOptions options;
  options.renumber = true;
  PackReport report;
  EXPECT_FALSE(jam::pack_base(base_, options, &report));
  EXPECT_EQ(read_bytes(base_ + ".jdx"), before_index_);
}

// ---- the full check, only in doubt ----

// Counts the files the full check loads (the pack itself reads through
// its own windows).
class CheckObserver : public SurveyObserver {
 public:
  CheckObserver() { set_survey_observer(this); }
  ~CheckObserver() override { set_survey_observer(nullptr); }
  void file_loaded(uint64_t) override { ++loaded; }
  void window_read(uint64_t) override {}
  int loaded = 0;
};

// A base as JAM writers leave it (headers one after another, the deleted
// ones marked, the index ascending) is packed on what the pack reads
// itself: the full check, which reads every header a second time, is not
// run.
TEST_F(JamPacking, AWholeBaseIsPackedWithoutTheFullCheck) {
  CheckObserver check;
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base_, {}, &report)) << report.failure;
  EXPECT_EQ(check.loaded, 0);
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.dropped_messages, 1);
  EXPECT_TRUE(check_problems(base_).empty());
}

// What the pack cannot vouch for from the headers it reads is left to the
// full check, which decides: packed as before, or refused.
TEST_F(JamPacking, ABaseInDoubtIsCheckedInFull) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool packs;
  };
  const std::vector<Case> cases = {
      // A writer killed in the middle of a header leaves its first bytes.
      {"half a header at the end",
       [](const std::string& base) {
         std::vector<uint8_t> header = read_bytes(base + ".jhr");
         header.insert(header.end(), {'J', 'A', 'M', 0, 1, 0, 0});
         write_bytes(base + ".jhr", header);
       },
       true},
      // Another program's packer left a stale copy of a header.
      {"a live header no record leads to",
       [this](const std::string& base) {
         std::vector<uint8_t> header = read_bytes(base + ".jhr");
         const std::vector<uint8_t> copy = slice(header, offsets_[0], header_length(0));
         header.insert(header.end(), copy.begin(), copy.end());
         write_bytes(base + ".jhr", header);
       },
       true},
      {"a header whose subfield runs past it",
       [this](const std::string& base) {
         std::vector<uint8_t> header = read_bytes(base + ".jhr");
         put32(header, offsets_[2] + 76 + 4, 5000);
         write_bytes(base + ".jhr", header);
       },
       false},
      {"a text past the end of .jdt",
       [this](const std::string& base) {
         std::vector<uint8_t> header = read_bytes(base + ".jhr");
         put32(header, offsets_[4] + 64, 99999);
         write_bytes(base + ".jhr", header);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.file("area");
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
      write_bytes(base + extension, read_bytes(base_ + extension));
    }
    c.damage(base);
    const std::vector<uint8_t> header = read_bytes(base + ".jhr");
    CheckObserver check;
    PackReport report;
    EXPECT_EQ(jam::pack_base(base, {}, &report), c.packs) << report.failure;
    EXPECT_GT(check.loaded, 0);
    if (c.packs) {
      EXPECT_EQ(report.live_messages, 3);
      EXPECT_TRUE(check_problems(base).empty());
    } else {
      EXPECT_NE(report.failure.find("fails its check"), std::string::npos) << report.failure;
      EXPECT_EQ(read_bytes(base + ".jhr"), header);
    }
  }
}

// ---- an index that lost a message whose header is still whole ----

std::vector<std::string> check_warnings(const std::string& base) {
  Findings findings;
  jam::survey_base(base)->check(findings);
  return findings.warnings();
}

// Three live messages; the index then loses message 2 the way `damage`
// says. Check warns (a problem would stop every later pack), and pack
// keeps message 2 under its number rather than erasing it.
struct IndexDamage {
  const char* name;
  void (*damage)(std::vector<uint8_t>& index);
};
void PrintTo(const IndexDamage& damage, std::ostream* out) { *out << damage.name; }

class JamLostIndexRecord : public ::testing::TestWithParam<IndexDamage> {};

void copy_of_the_next(std::vector<uint8_t>& index) { std::copy_n(index.begin() + 16, 8, index.begin() + 8); }
void copy_of_the_first(std::vector<uint8_t>& index) { std::copy_n(index.begin(), 8, index.begin() + 8); }

// Three live messages and a deleted one, as the library's bytes.
std::string write_three_and_a_deleted(const TempDir& dir) {
  const std::string base = dir.file("lost");
  JamFixture fixture;
  for (int i = 1; i <= 3; ++i) fixture.add(plain_message("To " + std::to_string(i), "Text " + std::to_string(i) + "\r"));
  FixtureMessage gone = plain_message("Gone", "deleted\r");
  gone.attribute = 0x80000000;
  fixture.add(gone);
  put32(fixture.header_bytes(), 12, 3);
  fixture.write(base);
  return base;
}

TEST_P(JamLostIndexRecord, CheckWarnsAndPackKeepsTheMessage) {
  TempDir dir;
  const std::string base = write_three_and_a_deleted(dir);
  std::vector<uint8_t> index = read_bytes(base + ".jdx");
  GetParam().damage(index);
  write_bytes(base + ".jdx", index);

  EXPECT_TRUE(check_problems(base).empty()) << check_problems(base).front();
  const std::vector<std::string> warnings = check_warnings(base);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("reached by no index record"), std::string::npos) << warnings.front();
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base, {}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 3);
  EXPECT_EQ(report.reindexed_messages, 1);
  EXPECT_TRUE(check_problems(base).empty());
  EXPECT_TRUE(check_warnings(base).empty()) << check_warnings(base).front();
  JamBase jam;
  jam.set_base_path(base);
  ASSERT_EQ(jam.open_base(), 0);
  EXPECT_EQ(jam.count_messages(), 3);
  for (int32_t n = 1; n <= 3; ++n) {
    jam.seek_first(n);
    jam.read_header();
    EXPECT_EQ(jam.get_to(), "To " + std::to_string(n));
    jam.start_text();
    std::string text;
    while (!jam.end_of_text()) text += jam.get_line(78);
    EXPECT_EQ(text, "Text " + std::to_string(n));
  }
  jam.close_base();
}

INSTANTIATE_TEST_SUITE_P(Damage, JamLostIndexRecord,
                         ::testing::Values(IndexDamage{"a_copy_of_the_next_record", copy_of_the_next},
                                           IndexDamage{"a_copy_of_the_first_record", copy_of_the_first}),
                         [](const auto& info) { return std::string(info.param.name); });

// An emptied record is what deleting leaves, whatever the header it led to
// says: that header is a copy of a deleted message (a killed pack, or a
// header rewritten elsewhere, left it; the one marked deleted may be
// covered already). Check sees no lost message, and pack drops it for good
// rather than bring the deleted message back.
TEST(JamEmptiedRecord, TheMessageStaysDeletedWhateverItsHeaderSays) {
  TempDir dir;
  const std::string base = write_three_and_a_deleted(dir);
  std::vector<uint8_t> index = read_bytes(base + ".jdx");
  std::fill_n(index.begin() + 8, 8, 0xFF);
  write_bytes(base + ".jdx", index);
  EXPECT_TRUE(check_problems(base).empty()) << check_problems(base).front();
  for (const std::string& warning : check_warnings(base)) {
    EXPECT_EQ(warning.find("reached by no index record"), std::string::npos) << warning;
  }
  PackReport report;
  ASSERT_TRUE(jam::pack_base(base, {}, &report)) << report.failure;
  EXPECT_EQ(report.live_messages, 2);
  EXPECT_EQ(report.reindexed_messages, 0);
  JamBase jam;
  jam.set_base_path(base);
  ASSERT_EQ(jam.open_base(), 0);
  EXPECT_EQ(jam.count_messages(), 2);
  jam.seek_first(2);
  jam.read_header();
  EXPECT_TRUE(jam.is_deleted());
  jam.close_base();
}

// ".jdx" one record short: the last message's header is the last in
// ".jhr". Pack, or the next writer, indexes it again.
TEST(JamIndexOneShort, PackAndTheNextWriterIndexTheLastMessageAgain) {
  for (bool by_writer : {false, true}) {
    SCOPED_TRACE(by_writer ? "the next writer" : "pack");
    TempDir dir;
    const std::string base = dir.file("short");
    JamFixture fixture;
    for (int i = 1; i <= 3; ++i) fixture.add(plain_message("To " + std::to_string(i), "Text " + std::to_string(i) + "\r"));
    fixture.write(base);
    std::vector<uint8_t> index = read_bytes(base + ".jdx");
    index.resize(16);
    write_bytes(base + ".jdx", index);
    EXPECT_TRUE(check_problems(base).empty());
    ASSERT_FALSE(check_warnings(base).empty());
    if (by_writer) {
      JamBase jam;
      jam.set_base_path(base);
      ASSERT_EQ(jam.open_base(), 0);
      jam.start_new_message();
      jam.set_to("To 4");
      jam.put_line("Text 4");
      ASSERT_EQ(jam.write_message(), 0);
      jam.close_base();
    } else {
      PackReport report;
      ASSERT_TRUE(jam::pack_base(base, {}, &report)) << report.failure;
      EXPECT_EQ(report.reindexed_messages, 1);
    }
    EXPECT_TRUE(check_problems(base).empty());
    // The writer cannot tell whether the lost message was counted: its
    // count may be one high (pack counts again), never low.
    for (const std::string& warning : check_warnings(base)) {
      EXPECT_EQ(warning.find("reached by no index record"), std::string::npos) << warning;
      EXPECT_TRUE(by_writer) << warning;
    }
    JamBase jam;
    jam.set_base_path(base);
    ASSERT_EQ(jam.open_base(), 0);
    const int32_t last = by_writer ? 4 : 3;
    EXPECT_EQ(jam.get_highest_number(), last);
    EXPECT_GE(jam.count_messages(), last);
    EXPECT_LE(jam.count_messages(), last + 1);
    for (int32_t n = 1; n <= last; ++n) {
      jam.seek_first(n);
      jam.read_header();
      EXPECT_EQ(jam.get_to(), "To " + std::to_string(n));
    }
    jam.close_base();
  }
}

// ---- bases of many messages, shaped the ways purges and updates leave them

constexpr uint32_t kDeletedAttribute = 0x80000000;

struct BaseShape {
  const char* name;
  int messages;
  std::function<size_t(int)> text_size;  // of message n (from 1)
  std::function<bool(int)> deleted;
  // The header of message 1 rewritten at the end of ".jhr" (its old bytes
  // left behind), as a header update that grows it leaves it.
  bool first_header_moved = false;
};

// The live messages' bytes of one base, read back from its files.
struct BaseBytes {
  std::vector<uint8_t> header, text, index;
  explicit BaseBytes(const std::string& base)
      : header(read_bytes(base + ".jhr")), text(read_bytes(base + ".jdt")),
        index(read_bytes(base + ".jdx")) {}
  bool live(size_t slot) const {
    uint32_t offset = get32(index, slot * 8 + 4);
    return offset != 0xFFFFFFFFu && (get32(header, offset + 52) & kDeletedAttribute) == 0;
  }
  uint32_t header_at(size_t slot) const { return get32(index, slot * 8 + 4); }
  uint32_t header_length(size_t slot) const { return 76 + get32(header, header_at(slot) + 8); }
};

std::string write_shaped_base(const TempDir& dir, const BaseShape& shape) {
  const std::string base = dir.file("shaped");
  JamFixture fixture;
  uint32_t active = 0;
  for (int n = 1; n <= shape.messages; ++n) {
    std::string text(shape.text_size(n), static_cast<char>('a' + n % 26));
    text += "\r" + std::to_string(n) + "\r";
    FixtureMessage message = plain_message("To " + std::to_string(n), text);
    if (shape.deleted(n)) message.attribute = kDeletedAttribute;
    else ++active;
    fixture.add(message);
  }
  std::vector<uint8_t>& h = fixture.header_bytes();
  put32(h, 12, active);
  if (shape.first_header_moved) {
    uint32_t first = get32(fixture.index_bytes(), 4);
    uint32_t length = 76 + get32(h, first + 8);
    std::vector<uint8_t> copy(h.begin() + first, h.begin() + first + length);
    put32(fixture.index_bytes(), 4, static_cast<uint32_t>(h.size()));
    h.insert(h.end(), copy.begin(), copy.end());
  }
  fixture.write(base);
  return base;
}

// Every live message of `before` is in `after` byte for byte, in the order
// of the index from the starts of the files, and nothing else is.
void expect_packed(const BaseBytes& before, const BaseBytes& after) {
  ASSERT_EQ(after.index.size(), before.index.size());
  uint32_t next_header = 1024, next_text = 0;
  for (size_t slot = 0; slot < before.index.size() / 8; ++slot) {
    SCOPED_TRACE("index record " + std::to_string(slot));
    if (!before.live(slot)) {
      EXPECT_EQ(get32(after.index, slot * 8 + 4), 0xFFFFFFFFu);
      continue;
    }
    ASSERT_EQ(after.header_at(slot), next_header);
    EXPECT_EQ(get32(after.index, slot * 8), get32(before.index, slot * 8));
    uint32_t length = before.header_length(slot);
    std::vector<uint8_t> now = slice(after.header, next_header, length);
    std::vector<uint8_t> was = slice(before.header, before.header_at(slot), length);
    uint32_t old_text = get32(was, 60), text_length = get32(was, 64);
    ASSERT_EQ(get32(now, 60), next_text);
    put32(now, 60, old_text);
    EXPECT_EQ(now, was);
    EXPECT_EQ(slice(after.text, next_text, text_length),
              slice(before.text, old_text, text_length));
    next_header += length;
    next_text += text_length;
  }
  EXPECT_EQ(after.header.size(), next_header);
  EXPECT_EQ(after.text.size(), next_text);
}

// Packs in a child process whose files may not grow past `size_limit`
// bytes (RLIMIT_FSIZE; writes beyond fail with EFBIG): whether it packed.
bool pack_within(const std::string& base, int64_t size_limit) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    PackReport report;
    _exit(jam::pack_base(base, {}, &report) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ShapeCase {
  BaseShape shape;
  // How far past its old size a file may grow while this base is packed:
  // none at all, the live bytes after the first message that must move,
  // half of those, or all live bytes.
  enum { kNoGrowth, kTailOnly, kHalfTail, kAllLive } growth;
};

void PrintTo(const ShapeCase& shape_case, std::ostream* out) { *out << shape_case.shape.name; }

class JamPackShapes : public ::testing::TestWithParam<ShapeCase> {};

// The bytes of the live messages from the first one not at its packed
// place on, per file.
void tail_bytes(const BaseBytes& before, int64_t* header_bytes, int64_t* text_bytes) {
  *header_bytes = *text_bytes = 0;
  uint32_t next_header = 1024, next_text = 0;
  bool moving = false;
  for (size_t slot = 0; slot < before.index.size() / 8; ++slot) {
    if (!before.live(slot)) {
      if (get32(before.index, slot * 8 + 4) != 0xFFFFFFFFu) moving = true;
      continue;
    }
    uint32_t text_at = get32(before.header, before.header_at(slot) + 60);
    uint32_t text_length = get32(before.header, before.header_at(slot) + 64);
    moving = moving || before.header_at(slot) != next_header || text_at != next_text;
    if (moving) {
      *header_bytes += before.header_length(slot);
      *text_bytes += text_length;
    }
    next_header += before.header_length(slot);
    next_text += text_length;
  }
}

TEST_P(JamPackShapes, PacksEveryLiveMessageGrowingTheFilesNoMoreThanNeeded) {
  const ShapeCase& shape_case = GetParam();
  TempDir dir;
  const std::string base = write_shaped_base(dir, shape_case.shape);
  ASSERT_TRUE(check_problems(base).empty()) << check_problems(base).front();
  BaseBytes before(base);
  int64_t tail_header = 0, tail_text = 0;
  tail_bytes(before, &tail_header, &tail_text);
  int64_t header_size = static_cast<int64_t>(before.header.size());
  int64_t text_size = static_cast<int64_t>(before.text.size());
  int64_t limit = std::max(header_size, text_size);
  if (shape_case.growth == ShapeCase::kTailOnly) {
    limit = std::max(header_size + tail_header, text_size + tail_text);
  } else if (shape_case.growth == ShapeCase::kHalfTail) {
    limit = std::max(header_size + tail_header / 2, text_size + tail_text / 2);
  } else if (shape_case.growth == ShapeCase::kAllLive) {
    limit = 2 * limit;
  }
  ASSERT_TRUE(pack_within(base, limit)) << "the files had to grow past " << limit << " bytes";
  BaseBytes after(base);
  expect_packed(before, after);
  EXPECT_TRUE(check_problems(base).empty());
  PackReport again;
  ASSERT_TRUE(jam::pack_base(base, {}, &again)) << again.failure;
  EXPECT_TRUE(again.nothing_to_do);
}

// Every live message of `before` still at its index record, whole (where
// ever it lies), and every dropped one either gone or still the deleted
// message it was: what a pack killed at any moment must leave.
void expect_whole(const BaseBytes& before, const BaseBytes& now) {
  ASSERT_EQ(now.index.size(), before.index.size());
  for (size_t slot = 0; slot < before.index.size() / 8; ++slot) {
    SCOPED_TRACE("index record " + std::to_string(slot));
    uint32_t offset = now.header_at(slot);
    if (!before.live(slot)) {
      if (offset == 0xFFFFFFFFu) continue;
      ASSERT_EQ(offset, before.header_at(slot));
      ASSERT_LE(offset + size_t{76}, now.header.size());
      EXPECT_NE(get32(now.header, offset + 52) & kDeletedAttribute, 0u);
      EXPECT_EQ(slice(now.header, offset, before.header_length(slot)),
                slice(before.header, offset, before.header_length(slot)));
      continue;
    }
    uint32_t length = before.header_length(slot);
    ASSERT_LE(size_t{offset} + length, now.header.size());
    std::vector<uint8_t> header = slice(now.header, offset, length);
    std::vector<uint8_t> was = slice(before.header, before.header_at(slot), length);
    uint32_t text_at = get32(header, 60), text_length = get32(was, 64);
    put32(header, 60, get32(was, 60));
    ASSERT_EQ(header, was);
    ASSERT_LE(size_t{text_at} + text_length, now.text.size());
    ASSERT_EQ(slice(now.text, text_at, text_length),
              slice(before.text, get32(was, 60), text_length));
  }
}

pid_t start_pack(const std::string& base) {
  pid_t child = fork();
  if (child == 0) {
    PackReport report;
    _exit(jam::pack_base(base, {}, &report) ? 0 : 1);
  }
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The packer in a child process killed with SIGKILL at random moments of
// its run: the base passes its check and holds every message as it was,
// and a pack afterwards finishes the work.
TEST_P(JamPackShapes, AKillAtAnyMomentLeavesEveryMessageWhole) {
  constexpr int kKills = 40;
  TempDir dir;
  const std::string base = write_shaped_base(dir, GetParam().shape);
  const BaseBytes before(base);
  auto restore = [&] {
    write_bytes(base + ".jhr", before.header);
    write_bytes(base + ".jdt", before.text);
    write_bytes(base + ".jdx", before.index);
  };
  int64_t whole_us = 0;
  for (int run = 0; run < 3; ++run) {
    restore();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_pack(base)), 0);
    int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start).count();
    whole_us = run == 0 ? took : std::min(whole_us, took);
  }
  std::mt19937 random(7);
  // Kills within the quickest of the whole runs; the time of a run moves
  // with its commits to storage, so a kill that came after the end narrows
  // the range for the next ones.
  int64_t range_us = whole_us * 8 / 10;
  int killed = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    restore();
    pid_t child = start_pack(base);
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<int64_t>(0, range_us)(random)));
    kill(child, SIGKILL);
    if (wait_for(child) == 128 + SIGKILL) {
      ++killed;
    } else {
      range_us = std::max<int64_t>(range_us * 3 / 4, 1);
    }
    std::vector<std::string> problems = check_problems(base);
    ASSERT_TRUE(problems.empty()) << problems.front();
    expect_whole(before, BaseBytes(base));
    if (::testing::Test::HasFatalFailure()) return;
    if (kill_number % 8 == 0) {
      ASSERT_EQ(wait_for(start_pack(base)), 0);
      expect_packed(before, BaseBytes(base));
    }
  }
  EXPECT_GE(killed, kKills / 2);
}

size_t four_kilobytes(int) { return 4096; }
size_t varied(int n) { return 100 + static_cast<size_t>(n * 7919 % 20000); }

INSTANTIATE_TEST_SUITE_P(
    Bases, JamPackShapes,
    ::testing::Values(
        // A purge's base: the oldest half gone; one stretch moves it all.
        ShapeCase{{"oldest_half_deleted", 60, varied, [](int n) { return n <= 30; }},
                  ShapeCase::kNoGrowth},
        // Less dead room than live bytes after it: several stretches, each
        // into the room the one before left.
        ShapeCase{{"oldest_quarter_deleted", 48, [](int) { return size_t{20000}; },
                   [](int n) { return n <= 12; }},
                  ShapeCase::kNoGrowth},
        // One small message gone in the middle: the messages before it stay,
        // only those after it are copied.
        ShapeCase{{"one_deleted_in_the_middle", 60, [](int n) { return n == 30 ? 10 : 4096; },
                   [](int n) { return n == 30; }},
                  ShapeCase::kTailOnly},
        // Every other one gone: the room below the live ones grows with
        // each dead one passed; the first live ones go by copies beyond the
        // ends, the rest in ever longer stretches.
        ShapeCase{{"every_other_deleted", 120, four_kilobytes, [](int n) { return n % 2 == 0; }},
                  ShapeCase::kHalfTail},
        // Dead bytes thinly among the live: by copies beyond the ends.
        ShapeCase{{"every_third_deleted", 90, four_kilobytes, [](int n) { return n % 3 == 0; }},
                  ShapeCase::kAllLive},
        // Nothing deleted, but the first header was rewritten at the end:
        // its text stays, the headers move.
        ShapeCase{{"first_header_rewritten_at_the_end", 30, varied, [](int) { return false; },
                   true},
                  ShapeCase::kAllLive}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.shape.name; });

// ---- a pack killed beside the notifier ----

// The calls that change files, counted; the packer kills itself just
// before the one numbered kill_target (0: never).
int changes_seen = 0;
int kill_target = 0;
void on_change(const char*) {
  if (++changes_seen == kill_target) raise(SIGKILL);
}

// Packs in a child process that kills itself before its change number
// `target`: the child's exit as wait_for tells it.
int pack_killed_at_change(const std::string& base, int target) {
  pid_t child = fork();
  if (child == 0) {
    changes_seen = 0;
    kill_target = target;
    platform::set_change_watcher(on_change);
    PackReport report;
    _exit(jam::pack_base(base, {}, &report) ? 0 : 1);
  }
  return wait_for(child);
}

// What the notifier does with each message it delivers: marks it received
// and deletes it, which empties its index record.
void deliver_all(const std::string& base, int32_t last) {
  JamBase jam;
  jam.set_base_path(base);
  ASSERT_EQ(jam.open_base(), 0);
  for (int32_t n = 1; n <= last; ++n) {
    jam.seek_first(n);
    if (!jam.seek_found()) continue;
    jam.read_header();
    if (jam.get_stored_number() != n || jam.is_deleted()) continue;
    jam.set_received(true);
    jam.rewrite_header();
    jam.delete_message();
  }
  jam.close_base();
}

// A pack killed before each of its changes leaves copies of the headers it
// was moving that no index record leads to, some of them behind bytes that
// are no whole header any more. The messages are then delivered, and the
// base packed again, first whole and then killed before each change of
// its own and packed once more: no delivered message may come back (it
// would be delivered a second time). The live messages' headers are
// longer than the deleted one's before them, so they go by copies.
TEST(JamPackBesideTheNotifier, DeliveredMessagesStayGoneAfterKilledPacks) {
  TempDir dir;
  const std::string base = dir.file("netmail");
  JamFixture fixture;
  FixtureMessage gone = plain_message("Old", "old\r");
  gone.attribute = kDeletedAttribute;
  fixture.add(gone);
  constexpr int32_t kLast = 4;
  for (int32_t n = 2; n <= kLast; ++n) {
    fixture.add(plain_message("Sysop", "mail " + std::to_string(n) + "\r", "UUCP Gate",
                              "a subject that makes this header the longer one, " + std::to_string(n)));
  }
  put32(fixture.header_bytes(), 12, kLast - 1);
  fixture.write(base);
  const BaseBytes before(base);
  auto restore = [&] {
    write_bytes(base + ".jhr", before.header);
    write_bytes(base + ".jdt", before.text);
    write_bytes(base + ".jdx", before.index);
  };
  changes_seen = 0;
  kill_target = 0;
  platform::set_change_watcher(on_change);
  PackReport whole;
  ASSERT_TRUE(jam::pack_base(base, {}, &whole)) << whole.failure;
  platform::set_change_watcher(nullptr);
  const int changes = changes_seen;
  ASSERT_GT(changes, 0);

  auto expect_none_back = [&](const std::string& stage) {
    SCOPED_TRACE(stage);
    ASSERT_TRUE(check_problems(base).empty()) << check_problems(base).front();
    PackReport report;
    ASSERT_TRUE(jam::pack_base(base, {}, &report)) << report.failure;
    EXPECT_EQ(report.reindexed_messages, 0);
    EXPECT_EQ(report.live_messages, 0);
    JamBase jam;
    jam.set_base_path(base);
    ASSERT_EQ(jam.open_base(), 0);
    for (jam.seek_first(1); jam.seek_found(); jam.seek_next()) {
      jam.read_header();
      EXPECT_TRUE(jam.is_deleted()) << "message " << jam.get_stored_number() << " came back";
    }
    jam.close_base();
  };
  for (int first = 1; first <= changes; ++first) {
    for (int second = 0; second <= changes; ++second) {
      restore();
      ASSERT_EQ(pack_killed_at_change(base, first), 128 + SIGKILL);
      deliver_all(base, kLast);
      // The second pack killed too (0: not run), then a whole one.
      if (second > 0) pack_killed_at_change(base, second);
      expect_none_back("first pack killed before change " + std::to_string(first) +
                       ", second before " + std::to_string(second));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace morvalen::testing
