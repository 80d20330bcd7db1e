// SPDX-License-Identifier: MIT
// The facade of morvalen/morvalen.h, once per format of the catalog: a
// missing base is an error naming it and nothing is created; what append
// stores, messages() and message() give back field for field; update and
// remove change only what they say; deleted messages are not delivered;
// control lines and the body are told apart.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <morvalen/morvalen.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <set>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/error_text.h"
#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen {

// Test names and failures show the format, not its bytes.
void PrintTo(const MessageFormat& format, std::ostream* out) { *out << format.name; }

namespace {

using testing::TempDir;

// Both assertions are checked at compile time: the first lets range-for loops and the std::ranges
// algorithms take a MessageRange, the second holds its elements to const references, so a loop can
// read a message but must copy it to keep or alter it.
static_assert(std::ranges::input_range<MessageRange>);
static_assert(std::is_same_v<std::ranges::range_reference_t<MessageRange>, const Message&>);

// Every file and directory below `root`.
std::set<std::string> tree_of(const std::string& root) {
  // A set gives the names an order of their own, so two snapshots compare equal whatever order the
  // directory iterator delivers. Only names are compared; a file whose contents changed would not
  // show.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(entry.path().string());
  }
  return names;
}

// The files below `root` this process holds open for writing, from the
// access mode /proc gives for each descriptor.
std::vector<std::string> files_open_for_writing(const std::string& root) {
  std::vector<std::string> found;
  // The links under /proc/self/fd hold resolved paths. If `root` were reached through a symbolic
  // link, the prefix test below would match nothing and the result would be empty even with files
  // open for writing.
  const std::string canonical_root = std::filesystem::canonical(root).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The overload with an error code keeps a descriptor that is gone by now from throwing. Pipes
    // and sockets read as names such as "pipe:[123]" and drop out at the prefix test.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(canonical_root, 0) != 0) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key, flags;
    // Each fdinfo line is a key and a value, so reading two words at a time steps from "pos:" to
    // "flags:". The flags are written in octal, hence base 8: 0100002 masked with O_ACCMODE leaves
    // 2, which is O_RDWR and counts, while 0100000 leaves O_RDONLY and does not.
    while (info >> key >> flags) {
      if (key != "flags:") continue;
      if ((std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) found.push_back(target);
      break;
    }
  }
  return found;
}

// An identifier is the format's letter directly followed by the path, with no separator. Nothing
// is created here, so the tests for missing bases can use it too.
std::string area_id_in(const MessageFormat& format, const std::string& directory) {
  return std::string(1, format.letter) + format.area_path_in(directory);
}

// A new, empty base of the format in `directory`; its area identifier.
std::string new_base(const MessageFormat& format, const std::string& directory) {
  const std::string path = format.area_path_in(directory);
  for (const std::string& dir : format.base_directories(path)) {
    if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
  }
  const std::string id = area_id_in(format, directory);
  AreaHandle area;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns a string. After a failure the identifier is still returned, and the
  // caller's Area::open is left to report on it.
  EXPECT_TRUE(make_area_base(id, area)) << id;
  if (area) {
    EXPECT_EQ(area->create_base(0, 0), 0) << id;
    dispose_area_base(area);
  }
  return id;
}

// The tests compare against these exact values. Control lines are given without a leading \x01,
// and each text line ends in \r. Every sample carries the same MSGID, so a test that searches by
// MSGID has to replace it.
Message sample(const std::string& subject) {
  Message message;
  message.from = "Eva Lindqvist";
  message.to = "Sysop";
  message.subject = subject;
  message.orig = {2, 201, 100, 0};
  message.dest = {2, 201, 200, 0};
  message.written = {2026, 12, 24, 23, 59, 0};
  message.attributes = {Attribute::private_, Attribute::local};
  message.control_lines = {"MSGID: 2:201/100 1a2b3c4d", "PID: facade-test"};
  message.text = "First line\rSecond line\r";
  return message;
}

// Copies each message, since the walk hands out references only. A walk that broke off early would
// not be reported here; it shows as a smaller count, which is why callers check the size first.
std::vector<Message> all_messages(Area& area) {
  std::vector<Message> found;
  for (const Message& message : area.messages()) found.push_back(message);
  return found;
}

// The parameter is one entry of the format catalog. googletest builds a new fixture for each test
// and format, so every run has a directory of its own and no base is seen by two tests.
class AreaFacadeTest : public ::testing::TestWithParam<MessageFormat> {
 protected:
  const MessageFormat& format() const { return GetParam(); }
  TempDir dir_;
};

// Both access modes, without the base's directories and (where the base is
// not a directory itself) with them: Hudson and Ezycom bases create their
// files when opened missing, which an Area must never let happen.
TEST_P(AreaFacadeTest, MissingBaseIsAnErrorNamingItAndCreatesNothing) {
  // The base lies one level below the temporary directory, so in the first pass its parent
  // directory is missing as well.
  const std::string id = area_id_in(format(), dir_.file("base"));
  // The order matters: directories made in the second pass stay, so the pass without them must
  // come first. It expects kPathNotFound, the second kFileNotFound; a format whose base is the
  // directory itself runs the first pass only.
  for (bool with_directories : {false, true}) {
    if (with_directories) {
      if (format().letter == 'F') break;  // the directory is the base
      for (const std::string& dir : format().base_directories(area_path_of(id))) {
        if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
      }
    }
    for (Access access : {Access::read_only, Access::read_write}) {
      // Taken anew for each access mode and after the directories were made, so a difference can
      // only come from the open that follows.
      const std::set<std::string> before = tree_of(dir_.path());
      Result<Area> area = Area::open(id, access);
      ASSERT_FALSE(area) << id;
      const Error& error = area.error();
      EXPECT_EQ(error.format, format().name);
      EXPECT_EQ(error.number, with_directories ? platform::kFileNotFound : platform::kPathNotFound)
          << error.describe();
      EXPECT_FALSE(error.message().empty());
      EXPECT_NE(error.message(), kUnknownErrorText);
      EXPECT_FALSE(error.path.empty());
      // The reported path must be in the platform's own form, without backslashes and without a
      // closing slash, even where the base is a directory.
      EXPECT_EQ(error.path.find('\\'), std::string::npos) << error.path;
      EXPECT_NE(error.path.back(), '/') << error.path;
      EXPECT_NE(error.describe().find(error.path), std::string::npos);
      EXPECT_EQ(error.code().value(), error.number);
      EXPECT_EQ(error.code().message(), error.message());
      // Comparing with std::errc goes through the error category's mapping, so both numbers, file
      // not found and path not found, have to map to the same standard condition.
      EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
      EXPECT_EQ(tree_of(dir_.path()), before) << "opening " << id << " created files";
    }
  }
}

TEST_P(AreaFacadeTest, AppendedMessageComesBackFieldForField) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  const Message stored = sample("Greetings");
  // The number returned is the key that message(), update() and remove() take, and it must equal
  // the stored_number a walk reports for the same message.
  Result<int64_t> number = area->append(stored);
  ASSERT_TRUE(number) << number.error().describe();
  EXPECT_GT(*number, 0);

  std::vector<Message> found = all_messages(area.value());
  ASSERT_EQ(found.size(), 1u);
  const Message& got = found[0];
  EXPECT_EQ(got.stored_number, *number);
  EXPECT_GT(got.stored_number, 0);
  EXPECT_EQ(got.from, stored.from);
  EXPECT_EQ(got.to, stored.to);
  EXPECT_EQ(got.subject, stored.subject);
  EXPECT_EQ(got.orig, stored.orig);
  EXPECT_EQ(got.dest, stored.dest);
  // The time is compared down to the minute. The seconds are left out, so this test promises
  // nothing about them.
  EXPECT_EQ(got.written.year, 2026);
  EXPECT_EQ(got.written.month, 12);
  EXPECT_EQ(got.written.day, 24);
  EXPECT_EQ(got.written.hour, 23);
  EXPECT_EQ(got.written.minute, 59);
  EXPECT_TRUE(got.attributes.has(Attribute::private_));
  EXPECT_TRUE(got.attributes.has(Attribute::local));
  EXPECT_FALSE(got.attributes.has(Attribute::received));
  EXPECT_EQ(got.text, stored.text);
  EXPECT_FALSE(got.text_incomplete);
  // A *.MSG writer stamps the arrival with the present moment.
  if (format().letter == 'F') {
    ASSERT_TRUE(got.arrived);
    EXPECT_GE(got.arrived->year, 2024);
  }

  // The same through message(), and again from a read-only Area.
  Result<Message> again = area->message(*number);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(again->subject, stored.subject);
  EXPECT_EQ(again->text, stored.text);
  // The writing Area is still open here, so this also shows that an appended message is visible to
  // a second Area without the first being closed.
  Result<Area> reader = Area::open(id, Access::read_only);
  ASSERT_TRUE(reader) << reader.error().describe();
  std::vector<Message> read = all_messages(reader.value());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, stored.text);
  // Compared with what the first Area read, not with what was stored: the two readers must agree,
  // while whether the appended lines are present is checked in the next test.
  EXPECT_EQ(read[0].control_lines, got.control_lines);
}

TEST_P(AreaFacadeTest, AppendedControlLinesComeBack) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  const Message stored = sample("Kludged");
  Result<int64_t> number = area->append(stored);
  ASSERT_TRUE(number) << number.error().describe();
  Result<Message> got = area->message(*number);
  ASSERT_TRUE(got) << got.error().describe();
  // Each line is searched for instead of comparing the whole lists, so lines in another order or
  // additional ones do not fail the test. The comparison of the text afterwards shows that none of
  // them ended up in the body.
  for (const std::string& line : stored.control_lines) {
    EXPECT_NE(std::find(got->control_lines.begin(), got->control_lines.end(), line),
              got->control_lines.end())
        << line;
  }
  EXPECT_EQ(got->text, stored.text);
}

TEST_P(AreaFacadeTest, ControlLinesInTheTextAreSplitFromTheBody) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  Message message = sample("Kludges");
  // Emptied so that the lines found later can only come from the text. In the literal below, the
  // first \x01 stands in a string of its own because the C of CHRS would be read as a further hex
  // digit of the escape; the V of Via is no hex digit and may follow directly.
  message.control_lines.clear();
  // Control lines between body lines, one ended by CR LF; the body's own
  // bytes (a soft line end, a high byte, a tab) stay as they are.
  message.text = "\x01" "CHRS: CP437 2\rHello\x8d there \x84\tyou\r\x01Via: 2:201/100\r\nBye\r";
  Result<int64_t> number = area->append(message);
  ASSERT_TRUE(number) << number.error().describe();
  Result<Message> got = area->message(*number);
  ASSERT_TRUE(got) << got.error().describe();
  // Both control lines vanish together with their line ends, including the LF after the second CR.
  // What is left of the body closes up without an empty line.
  EXPECT_EQ(got->text, "Hello\x8d there \x84\tyou\rBye\r");
  std::vector<std::string> expected = {"CHRS: CP437 2", "Via: 2:201/100"};
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(got->control_lines.begin(), got->control_lines.end(), line),
              got->control_lines.end())
        << line;
  }
  // The \x01 only marks a control line inside a text; lines handed out in control_lines do not
  // carry it.
  for (const std::string& line : got->control_lines) {
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
  }
}

// SEEN-BY and PATH follow the body in every format, whether they come as
// the trailer or among the control lines, and come back as the trailer.
TEST_P(AreaFacadeTest, TheTrailerFollowsTheBodyInEveryFormat) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  // SEEN-BY and PATH are lines of echo mail, so the area is given that type before anything is
  // appended.
  area->set_mail_type(MailType::echo);
  Message as_trailer = sample("Trailer");
  as_trailer.text = "Body\r--- test\r * Origin: here (2:201/100)\r";
  as_trailer.trailer = {"SEEN-BY: 201/100 200", "PATH: 201/100"};
  // The same two lines, now placed around the others: SEEN-BY, MSGID, PID, PATH. They must still
  // be picked out and come back in the trailer in the same order as for the first message.
  Message among_control = as_trailer;
  among_control.trailer.clear();
  among_control.control_lines.insert(among_control.control_lines.begin(), "SEEN-BY: 201/100 200");
  among_control.control_lines.push_back("PATH: 201/100");
  for (const Message& stored : {as_trailer, among_control}) {
    Result<int64_t> number = area->append(stored);
    ASSERT_TRUE(number) << number.error().describe();
    Result<Message> got = area->message(*number);
    ASSERT_TRUE(got) << got.error().describe();
    EXPECT_EQ(got->text, as_trailer.text);
    EXPECT_EQ(got->trailer, as_trailer.trailer);
    for (const std::string& line : got->control_lines) EXPECT_FALSE(is_trailer_line(line)) << line;
  }
}

// Keys never move: removing by keys collected beforehand removes exactly
// those messages, in every format (a Squish position would have moved
// after the first removal).
TEST_P(AreaFacadeTest, UpdateAndRemoveTakeKeysThatNeverMove) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  std::vector<int64_t> keys;
  for (const char* subject : {"one", "two", "three", "four"}) {
    Result<int64_t> key = area->append(sample(subject));
    ASSERT_TRUE(key) << key.error().describe();
    keys.push_back(*key);
  }
  // Later checks rest on ascending keys: keys[3] is taken as the highest number, and keys[3] + 100
  // as one no message has.
  ASSERT_TRUE(std::ranges::is_sorted(keys));

  Result<Message> first = area->message(keys[0]);
  ASSERT_TRUE(first);
  ASSERT_TRUE(area->update(keys[0], Change{.set = {Attribute::received}, .clear = {Attribute::private_}}));
  Result<Message> after = area->message(keys[0]);
  ASSERT_TRUE(after);
  // The sample starts with private and local, so setting received and clearing private must leave
  // received and local. Comparing the whole set also catches a flag that changed without being
  // asked for.
  Attributes expected = first->attributes;
  expected.set(Attribute::received).clear(Attribute::private_);
  EXPECT_EQ(after->attributes, expected);
  EXPECT_EQ(after->subject, "one");
  EXPECT_EQ(after->text, first->text);

  for (int64_t key : {keys[0], keys[1]}) ASSERT_TRUE(area->remove(key)) << key;
  // A removed message is answered with the same error as a key that was never given out, for
  // reading and updating alike.
  EXPECT_EQ(area->message(keys[1]).error().number, kErrorNoSuchMessage);
  Result<Message> third = area->message(keys[2]);
  ASSERT_TRUE(third) << third.error().describe();
  EXPECT_EQ(third->subject, "three");
  Result<void> nothing = area->remove(keys[3] + 100);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().number, kErrorNoSuchMessage);
  EXPECT_EQ(area->update(keys[1], Change{.set = {Attribute::sent}}).error().number,
            kErrorNoSuchMessage);

  std::vector<std::string> subjects;
  Result<Area> reader = Area::open(id, Access::read_only);
  ASSERT_TRUE(reader);
  for (const Message& message : reader->messages()) subjects.push_back(message.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"three", "four"}));
  // A walk that fails simply ends, so the loop alone cannot tell an error from the end of the
  // base; it has to be asked for afterwards.
  EXPECT_FALSE(reader->walk_error());
  EXPECT_EQ(reader->count().value(), 2);
  // The highest number is a key, not a count: with two of four messages removed, count() gives 2
  // while highest() still gives the fourth key.
  EXPECT_EQ(reader->highest().value(), keys[3]);
}

// Removing while walking: every message is met once, none skipped, in
// both orders; a walk can start anywhere.
TEST_P(AreaFacadeTest, WalksMayChangeTheAreaAndStartAtAKey) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  std::vector<int64_t> keys;
  // value() throws on an error, so a failed append ends the test here and keys[i] is sure to
  // belong to "m" followed by i.
  for (int i = 0; i < 6; ++i) keys.push_back(area->append(sample("m" + std::to_string(i))).value());

  std::vector<std::string> from_third;
  // The starting key is included, so the walk begins with m2 itself. The same holds backward
  // below, where keys[3] gives m3 first and m4 and m5 are not met.
  for (const Message& m : area->messages(Walk{.from = keys[2]})) from_third.push_back(m.subject);
  EXPECT_EQ(from_third, (std::vector<std::string>{"m2", "m3", "m4", "m5"}));
  std::vector<std::string> backward;
  for (const Message& m : area->messages(Walk{.from = keys[3], .order = Order::newest_first})) {
    backward.push_back(m.subject);
  }
  EXPECT_EQ(backward, (std::vector<std::string>{"m3", "m2", "m1", "m0"}));

  std::vector<std::string> met;
  // The range is kept in a variable so that its error can be asked for after the loop.
  MessageRange walk = area->messages();
  for (const Message& m : walk) {
    met.push_back(m.subject);
    // Removes the very message the walk stands on. A walk counting positions would fail here: once
    // m0 is gone, m1 takes its place and the step to the second position would land on m2.
    ASSERT_TRUE(area->remove(m.stored_number));
  }
  EXPECT_FALSE(walk.error());
  EXPECT_EQ(met, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5"}));
  EXPECT_EQ(area->count().value(), 0);
}

TEST_P(AreaFacadeTest, FindsAMessageByItsMsgid) {
  const std::string id = new_base(format(), dir_.path());
  Result<Area> area = Area::open(id, Access::read_write);
  ASSERT_TRUE(area) << area.error().describe();
  Message wanted = sample("wanted");
  wanted.control_lines = {"MSGID: 2:201/100 cafe0001"};
  // This message keeps the sample's own MSGID, so the search has to choose between two messages
  // that both have one.
  ASSERT_TRUE(area->append(sample("other")));
  const int64_t key = area->append(wanted).value();
  // The search takes the value without the "MSGID: " in front. Finding nothing is a success with
  // an empty optional, not an error. The second search differs in the last digit only, so a match
  // on part of the value would show.
  Result<std::optional<Message>> found = area->find_msgid("2:201/100 cafe0001");
  ASSERT_TRUE(found) << found.error().describe();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->stored_number, key);
  EXPECT_EQ((*found)->subject, "wanted");
  EXPECT_FALSE(area->find_msgid("2:201/100 cafe0002").value().has_value());
}

TEST_P(AreaFacadeTest, CreateMakesAnEmptyBaseAndNeverEmptiesOne) {
  const std::string id = area_id_in(format(), dir_.file("base"));
  // create() makes the base but not the directories it lies in; without them it must fail and
  // leave nothing behind.
  Result<Area> missing_directory = Area::create(id);
  ASSERT_FALSE(missing_directory);
  EXPECT_EQ(missing_directory.error().number, platform::kPathNotFound);
  EXPECT_EQ(tree_of(dir_.path()), std::set<std::string>{});

  for (const std::string& dir : format().base_directories(area_path_of(id))) {
    if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
  }
  {
    // The block closes this Area before the second create(), so the refusal comes from the base
    // being there and not from its being in use.
    Result<Area> area = Area::create(id);
    ASSERT_TRUE(area) << area.error().describe();
    EXPECT_EQ(all_messages(area.value()).size(), 0u);
    ASSERT_TRUE(area->append(sample("kept")));
  }
  Result<Area> again = Area::create(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().number, platform::kFileExists);
  Result<Area> reader = Area::open(id, Access::read_only);
  ASSERT_TRUE(reader);
  ASSERT_EQ(all_messages(reader.value()).size(), 1u);
}

// A base its reader may not write to must still be readable, and nothing
// the reader does can change it: every file is opened for reading only.
TEST_P(AreaFacadeTest, ReadOnlyAreaOpensEveryFileForReadingOnly) {
  const std::string id = new_base(format(), dir_.path());
  {
    // The writer must be gone before the check, which looks at the descriptors of the whole
    // process and would otherwise find the writer's files.
    Result<Area> writer = Area::open(id, Access::read_write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(sample("one")));
    ASSERT_TRUE(writer->append(sample("two")));
  }
  Result<Area> area = Area::open(id, Access::read_only);
  ASSERT_TRUE(area) << area.error().describe();
  EXPECT_EQ(files_open_for_writing(dir_.path()), std::vector<std::string>{});
  int seen = 0;
  for (const Message& message : area->messages()) {
    EXPECT_FALSE(message.subject.empty());
    // Repeated within the walk, because a file may be opened only when a message is read.
    EXPECT_EQ(files_open_for_writing(dir_.path()), std::vector<std::string>{});
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  // The check itself sees a writer's files (the *.MSG format keeps none
  // open between calls).
  Result<Area> writer = Area::open(id, Access::read_write);
  ASSERT_TRUE(writer);
  if (format().letter != 'F') {
    EXPECT_FALSE(files_open_for_writing(dir_.path()).empty());
  }
}

TEST_P(AreaFacadeTest, ReadOnlyAreaRefusesEveryWrite) {
  const std::string id = new_base(format(), dir_.path());
  {
    Result<Area> writer = Area::open(id, Access::read_write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(sample("kept")));
  }
  Result<Area> area = Area::open(id, Access::read_only);
  ASSERT_TRUE(area);
  // Dereferencing begin() needs at least one message, which the writer above stored. With a key
  // that exists, the refusals below come from the access mode and not from a missing message.
  const int64_t key = area->messages().begin()->stored_number;
  EXPECT_EQ(area->append(sample("refused")).error().number, kErrorReadOnlyArea);
  EXPECT_EQ(area->update(key, Change{.set = {Attribute::received}}).error().number, kErrorReadOnlyArea);
  EXPECT_EQ(area->remove(key).error().number, kErrorReadOnlyArea);
  EXPECT_EQ(area->set_last_read(1, key).error().number, kErrorReadOnlyArea);
  EXPECT_EQ(area->writer().error().number, kErrorReadOnlyArea);
  EXPECT_EQ(all_messages(area.value()).size(), 1u);
}

// Four processes append at the same time; each number append gives back
// names the message that process stored, not one another stored meanwhile.
TEST_P(AreaFacadeTest, AppendGivesTheNumberOfItsOwnMessageWhileOthersAppend) {
  const std::string id = new_base(format(), dir_.path());
  // A child reports its count of wrong numbers as its exit status. With 15 messages each that is
  // at most 15, so it cannot be confused with 100 (the open failed) or 101 (an append failed).
  constexpr int kWriters = 4, kEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int wrong = 0;
      // Opened after the fork, so each process has descriptors of its own; inherited ones would
      // share one file position among all the writers.
      Result<Area> area = Area::open(id, Access::read_write);
      if (!area) _exit(100);
      for (int i = 0; i < kEach; ++i) {
        Message message = sample("writer " + std::to_string(w) + " message " + std::to_string(i));
        Result<int64_t> key = area->append(message);
        if (!key) _exit(101);
        Result<Message> stored = area->message(*key);
        // The subject holds both the writer and the index, so it is different for each of the
        // messages and shows whose message the number names.
        if (!stored || stored->subject != message.subject) ++wrong;
      }
      // _exit ends the child without running destructors, so the copy of the fixture it inherited,
      // with its temporary directory, is not torn down while the others still work, and no further
      // tests run in the child.
      _exit(wrong);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal exit; a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "messages whose number named another's";
  }
  Result<Area> area = Area::open(id, Access::read_only);
  ASSERT_TRUE(area);
  // Four writers with 15 messages each make 60; a message overwritten by another process would
  // lower the count.
  EXPECT_EQ(all_messages(area.value()).size(), static_cast<size_t>(kWriters * kEach));
}

// Runs every test of the fixture once per catalog entry. The key becomes part of the test name, so
// it must be unique and made of characters googletest accepts in names.
INSTANTIATE_TEST_SUITE_P(Formats, AreaFacadeTest, ::testing::ValuesIn(message_formats()),
                         [](const ::testing::TestParamInfo<MessageFormat>& info) {
                           return std::string(info.param.key);
                         });

TEST(AreaFacade, UnknownLetterIsAnError) {
  Result<Area> area = Area::open("X/tmp/nothing", Access::read_only);
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error().number, kErrorUnknownFormat);
  // With an unknown letter there is no format to name, so that field stays empty, unlike in the
  // error for a missing base.
  EXPECT_TRUE(area.error().format.empty());
  EXPECT_EQ(area.error().code().category(), error_category());
  EXPECT_THROW(area.value(), BadResultAccess);
}

TEST(AreaFacade, AttributeNamesGoBothWays) {
  for (size_t i = 0; i < kAttributeCount; ++i) {
    // Relies on the enumerators running from 0 to kAttributeCount - 1 without gaps. Two attributes
    // sharing a name would fail too, since the name can lead back to only one of them.
    const Attribute attribute = static_cast<Attribute>(i);
    EXPECT_EQ(attribute_named(attribute_name(attribute)), attribute);
  }
  EXPECT_EQ(to_string(Attributes{Attribute::received, Attribute::private_}), "received,private");
  EXPECT_FALSE(attribute_named("deleted"));
}

}  // namespace
}  // namespace morvalen
