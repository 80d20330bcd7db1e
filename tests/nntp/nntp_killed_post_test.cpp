// SPDX-License-Identifier: MIT
// A server killed (SIGKILL) at a random moment of a post, again and again,
// in a base of every format: the base still passes mbtool check, every post
// is in it at most once and whole, and the next post is stored.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <morvalen/morvalen.h>

#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/nntp/inetd_session.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
// Runs one crash test per message format: it creates an empty area, starts a news server session
// for each numbered article and kills the server with SIGKILL a few milliseconds at most after
// sending. The article number ties everything together, since it stands in the subject and in
// every body line, so a stored message can be compared with the exact text that was sent. The base
// is checked and read back only after the last kill, and then one more session must post normally.
void PrintTo(const MessageFormat& format, std::ostream* out) { *out << format.name; }

namespace testing {
namespace {

constexpr int kKills = 25;
// Has to agree with the address and the quoted title on the GROUP line of the config written
// below.
constexpr char kOrigin[] = " * Origin: Killed test (2:5020/999)\r";

std::string body_of(int i) {
  std::string body;
  for (int line = 0; line < 300; ++line) {
    body += "post " + std::to_string(i) + " line " + std::to_string(line) + " of the body\n";
  }
  return body;
}

// Stored text is compared with carriage returns as line ends, so the length stays that of body_of.
std::string fidonet_body_of(int i) {
  std::string text = body_of(i);
  for (char& c : text) c = c == '\n' ? '\r' : c;
  return text;
}

std::string article_of(int i) {
  return "From: eva <eva@example.org>\nNewsgroups: fido.test\nSubject: killed post " + std::to_string(i) +
         "\n\n" + body_of(i);
}

// Gives the exit code of mbtool, or -1 when the shell did not exit normally; both output streams
// land in the output file for the failure message.
int mbtool_check(const std::string& area_id, const std::string& output) {
  const char* bin = std::getenv("MORVALEN_BIN_DIR");
  const std::string tool =
      std::filesystem::absolute(std::string(bin != nullptr ? bin : "build/bin") + "/mbtool").string();
  const std::string command = "'" + tool + "' check '" + area_id + "' >'" + output + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KilledPostTest : public ::testing::TestWithParam<MessageFormat> {};

TEST_P(KilledPostTest, BaseStaysSoundAndEveryPostIsWholeOrAbsent) {
  TempDir dir;
  const MessageFormat& format = GetParam();
  const std::string base_dir = dir.file("base");
  std::filesystem::create_directories(base_dir);
  const std::string path = format.area_path_in(base_dir);
  // The directories must exist before the area is created; an empty name is skipped.
  for (const std::string& d : format.base_directories(path)) {
    if (!d.empty()) std::filesystem::create_directories(platform::resolve_path(d));
  }
  const std::string area_id = std::string(1, format.letter) + path;
  ASSERT_TRUE(Area::create(area_id)) << area_id;
  const std::string config = dir.file("mbnntpd.conf");
  write_text(config, "GROUP fido.test \"" + area_id + "\" ECHO 2:5020/999 \"Killed test\"\n"
                     "USER eva \"Eva Lindqvist\" " + kTestPasswordHash + " *\n"
                     "SERIALFILE \"" + dir.file("serial") + "\"\n");

  // The fixed seed gives each format the same series of pauses, though where a kill lands still
  // depends on the machine's speed.
  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  for (int i = 0; i < kKills; ++i) {
    InetdSession session(config, dir.file("server.err"));
    ASSERT_EQ(session.read_line().substr(0, 3), "200");
    ASSERT_EQ(session.login("eva", kTestPassword).substr(0, 3), "281");
    ASSERT_TRUE(session.send_post(article_of(i)));
    usleep(static_cast<useconds_t>(pause_us(random)));
    kill(session.server_pid(), SIGKILL);
  }

  ASSERT_EQ(mbtool_check(area_id, dir.file("check.out")), 0) << read_text(dir.file("check.out"));
  std::map<std::string, int> seen;
  {
    // The inner block ends the life of this reader before the last session posts.
    Result<Area> area = Area::open(area_id, Access::read_only);
    ASSERT_TRUE(area);
    for (const Message& message : area->messages()) {
      ++seen[message.subject];
      // Skips the 12 characters of the prefix, so "killed post 7" gives 7.
      const int i = std::atoi(message.subject.c_str() + std::string("killed post ").size());
      EXPECT_NE(message.text.find(fidonet_body_of(i)), std::string::npos) << message.subject;
      EXPECT_TRUE(message.text.ends_with(kOrigin)) << message.subject;
    }
  }
  // A post killed before it was stored has no entry here, so absence passes and only a duplicate
  // fails.
  for (const auto& [subject, count] : seen) EXPECT_EQ(count, 1) << subject;
  // How many posts the kills left stored, for whoever reads the test log.
  RecordProperty("posts_stored_of_" + std::to_string(kKills), static_cast<int>(seen.size()));

  // Nothing a killed server held stops the next post.
  InetdSession session(config, dir.file("server.err"));
  ASSERT_EQ(session.read_line().substr(0, 3), "200");
  ASSERT_EQ(session.login("eva", kTestPassword).substr(0, 3), "281");
  // The loop used numbers 0 to 24, so 25 is a new article.
  EXPECT_EQ(session.post(article_of(kKills)).substr(0, 3), "240") << read_text(dir.file("server.err"));
}

std::string format_key(const ::testing::TestParamInfo<MessageFormat>& info) {
  return std::string(info.param.key);
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledPostTest, ::testing::ValuesIn(message_formats()), format_key);

}  // namespace
}  // namespace testing
}  // namespace morvalen
