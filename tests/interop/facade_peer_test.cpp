// SPDX-License-Identifier: MIT
// The public interface on bases crashmail wrote: a message found by its
// MSGID, its TZUTC offset and its trailer, in JAM and *.MSG; and the
// errors a caller meets compared as std::errc.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <morvalen/morvalen.h>

#include <filesystem>
#include <string>

#include "tests/interop/peer_mail.h"

namespace morvalen::testing {
namespace {

class FacadePeerTest : public PeerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FacadePeerTest, FindsWhatThePeerTossedByItsMsgid) {
  const std::string kind = GetParam();
  CrashmailTree tree(kind, kind);
  tree.put_inbound(mixed_packet());
  ASSERT_EQ(tree.toss(), 0) << tree.last_output();
  const std::string letter = kind == "JAM" ? "J" : "F";
  const std::string netmail = letter + tree.netmail_path() + (kind == "JAM" ? "" : "/");

  Result<Area> area = Area::open(netmail, Access::read_only);
  ASSERT_TRUE(area) << area.error().describe();
  Result<std::optional<Message>> found = area->find_msgid("2:250/2 1a2b3c4d");
  ASSERT_TRUE(found) << found.error().describe();
  ASSERT_TRUE(found->has_value());
  const Message& m = **found;
  EXPECT_EQ(m.to, "Bob Receiver");
  EXPECT_EQ(m.utc_offset_minutes(), 60);
  ASSERT_TRUE(m.written_utc());
  Result<Message> by_key = area->message(m.stored_number);
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->subject, m.subject);
  EXPECT_FALSE(area->find_msgid("2:250/2 00000000").value().has_value());

  // The echomail's PATH comes after its body as the trailer.
  Result<Area> echo = Area::open(letter + tree.echo_path() + (kind == "JAM" ? "" : "/"), Access::read_only);
  ASSERT_TRUE(echo) << echo.error().describe();
  Result<std::optional<Message>> echoed = echo->find_msgid("2:250/2 cafe0001");
  ASSERT_TRUE(echoed && echoed->has_value());
  bool path_in_trailer = false;
  for (const std::string& line : (*echoed)->trailer) path_in_trailer |= line.rfind("PATH:", 0) == 0;
  EXPECT_TRUE(path_in_trailer);
  for (const std::string& line : (*echoed)->control_lines) EXPECT_NE(line.rfind("PATH:", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Peer, FacadePeerTest, ::testing::Values("JAM", "MSG"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A base the caller may not write: the refusal compares equal to
// std::errc::permission_denied (as an ordinary user: root may write any
// file); a missing base to std::errc::no_such_file_or_directory.
TEST(FacadeErrors, ComparesEqualToTheStdErrcOfTheFailure) {
  TempDir dir;
  const std::string id = "J" + dir.file("base");
  ASSERT_TRUE(Area::create(id));
  Result<Area> missing = Area::open("J" + dir.file("none"), Access::read_only);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

  for (const char* name : {"base.jhr", "base.jdt", "base.jdx", "base.jlr"}) {
    ::chmod(dir.file(name).c_str(), 0444);
  }
  ::chmod(dir.path().c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
    Result<Area> area = Area::open(id, Access::read_write);
    if (area) _exit(4);  // opened for writing what it may not write
    _exit(area.error().code() == std::errc::permission_denied ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace morvalen::testing
