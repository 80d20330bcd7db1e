// SPDX-License-Identifier: MIT
// The contract every format keeps, tested once over the format catalog
// instead of once per format: the reading walk gives the same headers and
// lines in every format, an area opens by its letter in either case, and
// two writers storing at the same time lose nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {
namespace {

// A new, empty base of the format in `directory`; its area identifier.
std::string new_base(const MessageFormat& format, const std::string& directory) {
  const std::string path = format.area_path_in(directory);
  for (const std::string& dir : format.base_directories(path)) {
    if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
  }
  const std::string id = std::string(1, format.letter) + path;
  AreaHandle area;
  EXPECT_TRUE(make_area_base(id, area)) << id;
  if (area) {
    EXPECT_EQ(area->create_base(0, 0), 0) << id;
    dispose_area_base(area);
  }
  return id;
}

uint16_t store(MessageBase& base, const std::string& from, const std::string& subject,
               const std::string& text) {
  base.start_new_message();
  base.set_from(from);
  base.set_to("Sysop");
  base.set_subject(subject);
  base.set_date("12-24-26");
  base.set_time("23:59");
  base.put_string(text);
  return base.write_message();
}

struct Walked {
  std::string from, to, subject;
  std::vector<std::string> lines;
  friend bool operator==(const Walked&, const Walked&) = default;
};

// The reading protocol: every message in ascending order, its header, then
// its text line by line until end_of_text.
std::vector<Walked> walk(const std::string& id, uint16_t width) {
  std::vector<Walked> walked;
  AreaHandle area;
  EXPECT_TRUE(open_area(id, area)) << id;
  if (!area) return walked;
  for (area->seek_first(1); area->seek_found(); area->seek_next()) {
    area->read_header();
    Walked message{area->get_from(), area->get_to(), area->get_subject(), {}};
    area->start_text();
    for (int guard = 0; guard < 1000 && !area->end_of_text(); ++guard) {
      message.lines.push_back(area->get_line(width));
    }
    walked.push_back(message);
  }
  EXPECT_TRUE(close_area(area));
  return walked;
}

class FormatContract : public ::testing::TestWithParam<const MessageFormat*> {
 protected:
  const MessageFormat& format() const { return *GetParam(); }
  TempDir dir_;
};

// The walk over texts that end in every way a text can: what it gives is
// the same in every format, so that no reader needs to know which format
// it reads.
TEST_P(FormatContract, TheReadingWalkGivesTheSameLinesInEveryFormat) {
  struct Text {
    const char* text;
    std::vector<std::string> lines;  // the walk's lines before the last call
  };
  const std::vector<Text> texts = {
      {"ABC\rDEF\r", {"ABC", "DEF"}},
      {"ABC\r\nDEF\r\n", {"ABC", "DEF"}},
      {"one two three four five six\r", {"one two three ", "four five six"}},
      {"ABC\r\r", {"ABC", ""}},
      {"\x8D" "soft\x8D ends\r", {"soft ends"}},
  };
  const std::string id = new_base(format(), dir_.path());
  {
    AreaHandle area;
    ASSERT_TRUE(open_area(id, area));
    for (size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(store(*area, "Writer", "Text " + std::to_string(i), texts[i].text), 0);
    }
    ASSERT_TRUE(close_area(area));
  }
  std::vector<Walked> walked = walk(id, 16);
  ASSERT_EQ(walked.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(walked[i].from, "Writer");
    EXPECT_EQ(walked[i].to, "Sysop");
    EXPECT_EQ(walked[i].subject, "Text " + std::to_string(i));
    ASSERT_GE(walked[i].lines.size(), texts[i].lines.size()) << texts[i].text;
    EXPECT_EQ(std::vector<std::string>(walked[i].lines.begin(),
                                       walked[i].lines.begin() +
                                           static_cast<ptrdiff_t>(texts[i].lines.size())),
              texts[i].lines)
        << format().name << ": " << texts[i].text;
  }
}

// How a text ends is the same in every format. get_char finds no character
// left, returns 0 and only then makes end_of_text true; so the plain walk
// `while (!end_of_text()) get_line()` ends with one call that finds nothing
// and returns an empty line with line_was_wrapped true. A last line without
// a CR comes back together with the end instead, also wrapped.
TEST_P(FormatContract, ATextEndsTheSameWayInEveryFormat) {
  struct Ending {
    const char* text;
    std::vector<std::string> lines;  // everything the walk gives
    bool last_wrapped;
  };
  const std::vector<Ending> endings = {
      {"ABC\rDEF\r", {"ABC", "DEF", ""}, true},
      {"ABC\r\nDEF\r\n", {"ABC", "DEF", ""}, true},
      {"ABC\r\r", {"ABC", "", ""}, true},
      {"\r", {"", ""}, true},
  };
  const std::string id = new_base(format(), dir_.path());
  AreaHandle area;
  ASSERT_TRUE(open_area(id, area));
  for (const Ending& ending : endings) {
    ASSERT_EQ(store(*area, "Writer", "ending", ending.text), 0);
    area->seek_first(area->get_highest_number());
    ASSERT_TRUE(area->seek_found());
    area->read_header();
    area->start_text();
    std::vector<std::string> lines;
    for (int guard = 0; guard < 100 && !area->end_of_text(); ++guard) {
      lines.push_back(area->get_line(78));
    }
    EXPECT_EQ(lines, ending.lines) << format().name << ": " << ending.text;
    EXPECT_EQ(area->line_was_wrapped(), ending.last_wrapped) << format().name;
    EXPECT_EQ(area->get_char(), 0) << format().name;
    EXPECT_TRUE(area->end_of_text()) << format().name;
  }
  ASSERT_TRUE(close_area(area));
}

TEST_P(FormatContract, AnAreaOpensByItsLetterInEitherCase) {
  const std::string upper = new_base(format(), dir_.path());
  std::string lower = upper;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  AreaHandle by_upper, by_lower;
  ASSERT_TRUE(make_area_base(upper, by_upper));
  ASSERT_TRUE(make_area_base(lower, by_lower));
  EXPECT_EQ(typeid(*by_upper), typeid(*by_lower));
  dispose_area_base(by_upper);
  dispose_area_base(by_lower);

  ASSERT_TRUE(open_area(lower, by_lower));
  ASSERT_EQ(store(*by_lower, "Lower", "through the small letter", "text\r"), 0);
  ASSERT_TRUE(close_area(by_lower));
  std::vector<Walked> walked = walk(upper, 78);
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].subject, "through the small letter");
}

// Two processes store messages into one base at the same time; afterwards
// every message of both is there, whole, under a number of its own.
TEST_P(FormatContract, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 25;
  const std::string id = new_base(format(), dir_.path());
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AreaHandle area;
      if (!open_area(id, area)) _exit(3);
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(i);
        if (store(*area, "Writer " + std::to_string(writer), name, "body of " + name + "\r") != 0) {
          _exit(4);
        }
      }
      _exit(close_area(area) ? 0 : 5);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << format().name;
  }
  std::set<std::string> subjects;
  for (const Walked& message : walk(id, 78)) {
    EXPECT_TRUE(subjects.insert(message.subject).second) << message.subject;
    ASSERT_FALSE(message.lines.empty()) << message.subject;
    EXPECT_EQ(message.lines[0], "body of " + message.subject);
  }
  EXPECT_EQ(subjects.size(), 2u * kEach) << format().name;
}

std::vector<const MessageFormat*> every_format() {
  std::vector<const MessageFormat*> formats;
  for (const MessageFormat& format : message_formats()) formats.push_back(&format);
  return formats;
}

INSTANTIATE_TEST_SUITE_P(Catalog, FormatContract, ::testing::ValuesIn(every_format()),
                         [](const ::testing::TestParamInfo<const MessageFormat*>& info) {
                           return std::string(info.param->key);
                         });

}  // namespace
}  // namespace morvalen::testing
