// SPDX-License-Identifier: MIT
// The session against a real JAM base made in a temporary directory.
#include "tools/mbnntpd/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/network.h"
#include "tools/mbnntpd/config_file.h"

namespace morvalen::nntpd {
namespace {

// Each test gets a fresh fixture, and so its own base, config, store and log. A Session takes raw
// pointers to `store_` and `log_`; it is a local of the test body and is therefore destroyed
// before them.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mbnntpd_session_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    area_id_ = "J" + dir_ + "/echo";
    auto area = Area::create(area_id_);
    ASSERT_TRUE(area.has_value());
    for (int i = 1; i <= 3; ++i) {
      Message m;
      m.from = "Sysop";
      m.to = "All";
      m.subject = "Subject " + std::to_string(i);
      m.orig = {2, 5020, 1, 0};
      m.written = {2024, 1, static_cast<uint16_t>(i), 10, 0, 0};
      if (i == 1) m.control_lines = {"MSGID: 2:5020/1 0000000a"};
      // The link is by message number alone. The References value expected for message 2 has to be
      // worked out from message 1's MSGID.
      if (i == 2) m.reply_to = 1;
      m.text = "Text " + std::to_string(i) + "\r";
      ASSERT_TRUE(area->append(m).has_value());
    }
    auto config = std::make_shared<NntpdConfig>();
    GroupConfig g;
    g.newsgroup = "fido.test";
    g.area_id = area_id_;
    g.aka = "2:5020/1";
    g.charset = "CP437";
    config->groups.push_back(g);
    UserConfig u;
    u.login = "joe";
    u.real_name = "Joe Random";
    u.password_hash = platform::hash_password("pw");
    u.groups = {"*"};
    config->users.push_back(u);
    // The fixture keeps a non-const pointer to the object that sessions see as const, so a test
    // can change a setting after SetUp.
    config_ = config;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the answer to this one line only, as `out` starts empty on each call. The result of
  // `on_line` is dropped, so a test that cares about closing calls `on_line` itself.
  std::string send(Session& s, std::string_view line) {
    std::string out;
    s.on_line(line, &out);
    return out;
  }

  std::string dir_, area_id_;
  std::shared_ptr<NntpdConfig> config_;
  GroupStore store_;
  ServerLog log_;
};

// The null hook means no posting, which shows in three places: greeting 201, the "n" flag in LIST
// and 440 for POST. The steps share one session, so their order matters: each depends on the group
// and current article left by those before.
TEST_F(SessionTest, ReadsAGroup) {
  Session s(config_, &store_, nullptr, &log_, "test");
  EXPECT_EQ(s.greeting(), "201 mbnntpd news server ready (no posting)\r\n");
  EXPECT_EQ(send(s, "ARTICLE 1"), "412 No newsgroup selected\r\n");
  EXPECT_EQ(send(s, "group fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_EQ(send(s, "GROUP no.such"), "411 No such newsgroup\r\n");
  // Still lists fido.test, because the failed GROUP before it left the selection alone.
  EXPECT_EQ(send(s, "LISTGROUP"), "211 3 1 3 fido.test list follows\r\n1\r\n2\r\n3\r\n.\r\n");
  // STAT makes 1 the current article. NEXT then moves to 2, LAST goes back to 1, and a second LAST
  // has nowhere to go.
  EXPECT_EQ(send(s, "STAT 1"), "223 1 <2%3A5020/1%200000000a@fidonet>\r\n");
  EXPECT_EQ(send(s, "NEXT"), "223 2 <2@fido.test.morvalen>\r\n");
  EXPECT_EQ(send(s, "LAST"), "223 1 <2%3A5020/1%200000000a@fidonet>\r\n");
  EXPECT_EQ(send(s, "LAST"), "422 No previous article in this group\r\n");
  EXPECT_EQ(send(s, "BODY 3"), "222 3 <3@fido.test.morvalen>\r\nText 3\r\n.\r\n");
  // BODY 3 moved the current article to 3, the last one, hence 421.
  EXPECT_EQ(send(s, "NEXT"), "421 No next article in this group\r\n");
  EXPECT_EQ(send(s, "ARTICLE 9"), "423 No article with that number\r\n");
  EXPECT_EQ(send(s, "HDR References 2"), "225 Headers follow\r\n2 <2%3A5020/1%200000000a@fidonet>\r\n.\r\n");
  EXPECT_EQ(send(s, "XHDR subject 1-"), "221 Headers follow\r\n1 Subject 1\r\n2 Subject 2\r\n3 Subject 3\r\n.\r\n");
  const std::string over = send(s, "OVER 2-3");
  EXPECT_TRUE(over.starts_with("224 ")) << over;
  // The tab-separated fields are number, subject, from, date, Message-ID and references. The match
  // stops at the tab after references, so the fields that follow are not compared.
  EXPECT_NE(over.find("\r\n2\tSubject 2\t\"Sysop\" <Sysop@f1.n5020.z2.fidonet.org>\tTue, 02 Jan 2024 10:00:00 -0000\t"
                      "<2@fido.test.morvalen>\t<2%3A5020/1%200000000a@fidonet>\t"),
            std::string::npos)
      << over;
  EXPECT_TRUE(over.ends_with("\r\n.\r\n"));
  EXPECT_EQ(send(s, "OVER 50-60"), "423 No articles in that range\r\n");
  const std::string by_id = send(s, "HEAD <2%3A5020/1%200000000a@fidonet>");
  EXPECT_TRUE(by_id.starts_with("221 1 <2%3A5020/1%200000000a@fidonet>\r\nPath: ")) << by_id;
  EXPECT_EQ(send(s, "STAT <3@fido.test.morvalen>"), "223 3 <3@fido.test.morvalen>\r\n");
  EXPECT_EQ(send(s, "STAT <4@fido.test.morvalen>"), "430 No article with that message-id\r\n");
  // LIST gives the high number before the low one (3 1), while GROUP gives count, low, high (3 1
  // 3).
  EXPECT_EQ(send(s, "LIST"), "215 List of newsgroups follows\r\nfido.test 3 1 n\r\n.\r\n");
  EXPECT_EQ(send(s, "LIST NEWSGROUPS fido.*"), "215 Descriptions follow\r\nfido.test\tFidoNet echomail area\r\n.\r\n");
  EXPECT_EQ(send(s, "NEWGROUPS 20240101 000000 GMT"), "231 List of new newsgroups follows\r\n.\r\n");
  EXPECT_EQ(send(s, "NEWGROUPS 2024 000000"), "501 Syntax: NEWGROUPS yyyymmdd hhmmss [GMT]\r\n");
  EXPECT_EQ(send(s, "POST"), "440 Posting not permitted\r\n");
  // The rest of the answer depends on the clock, so only the code and the first digit of the year
  // are compared.
  EXPECT_TRUE(send(s, "DATE").starts_with("111 2"));
  std::string out;
  EXPECT_FALSE(s.on_line("QUIT", &out));
  EXPECT_EQ(out, "205 Closing connection\r\n");
}

TEST_F(SessionTest, NewMailShowsAfterTheGroupIsSelectedAgain) {
  Session s(config_, &store_, nullptr, &log_, "test");
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  {
    // The inner block closes this second handle on the base before the session selects the group
    // again.
    auto area = Area::open(area_id_, Access::read_write);
    ASSERT_TRUE(area.has_value());
    Message m;
    m.from = "New";
    m.to = "All";
    m.subject = "Fourth";
    m.text = "x\r";
    ASSERT_TRUE(area->append(m).has_value());
    ASSERT_TRUE(area->remove(2).has_value());
  }
  // Removing 2 leaves a gap and does not renumber: 1, 3 and 4 remain, so the count is 3 while the
  // high number is 4.
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 4 fido.test\r\n");
  EXPECT_EQ(send(s, "STAT 2"), "423 No article with that number\r\n");
  EXPECT_EQ(send(s, "STAT 4"), "223 4 <4@fido.test.morvalen>\r\n");
}

TEST_F(SessionTest, LoginAndReadLogin) {
  config_->read_login = true;
  bool called = false;
  // The checks in here run only if the hook is called, which `called` proves at the end.
  PostHook hook = [&](const PostRequest& r) {
    called = true;
    EXPECT_EQ(r.login, "joe");
    EXPECT_EQ(r.real_name, "Joe Random");
    EXPECT_EQ(r.allowed_groups, std::vector<std::string>{"fido.test"});
    // The article reaches the hook with bare LF line ends and the dot-stuffing undone: "..start"
    // becomes ".start" and "..." becomes "..".
    EXPECT_EQ(r.article, "Newsgroups: fido.test\n\n.start\n..\n");
    return PostOutcome{false, "no such\r\nthing"};
  };
  Session s(config_, &store_, hook, &log_, "test");
  EXPECT_EQ(send(s, "GROUP fido.test"), "480 Authentication required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "482 AUTHINFO USER first\r\n");
  EXPECT_EQ(send(s, "AUTHINFO USER joe"), "381 Password required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS wrong"), "481 Authentication failed\r\n");
  // 480 and not 440: a hook is set, so logging in could still make posting possible.
  EXPECT_EQ(send(s, "POST"), "480 Authentication required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO USER joe"), "381 Password required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "281 Authentication accepted\r\n");
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  // The line limit depends on the state: it rises to the article limit plus 2 while an article
  // comes, and is back at 512 after the final dot.
  EXPECT_EQ(s.max_line(), static_cast<size_t>(config_->max_article_bytes) + 2);
  for (const char* line : {"Newsgroups: fido.test\r", "", "..start", "..."}) EXPECT_EQ(send(s, line), "");
  // The CR and LF in the hook's reason each became a space, so its text cannot break the answer
  // into two lines.
  EXPECT_EQ(send(s, "."), "441 no such  thing\r\n");
  EXPECT_TRUE(called);
  EXPECT_EQ(s.max_line(), 512u);
}

TEST_F(SessionTest, ArticlesOverTheLimitAreRefusedWithoutCallingTheHook) {
  config_->max_article_bytes = 1024;
  int calls = 0;
  Session s(config_, &store_, [&](const PostRequest&) { ++calls; return PostOutcome{true, ""}; }, &log_, "t");
  send(s, "AUTHINFO USER joe");
  send(s, "AUTHINFO PASS pw");
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  // 30 lines of 60 octets make 1800, past the limit of 1024. The session goes on taking lines, and
  // the refusal comes as the answer to the final dot.
  for (int i = 0; i < 30; ++i) send(s, std::string(60, 'x'));
  EXPECT_EQ(send(s, "."), "441 Article too large (more than 1024 bytes)\r\n");
  EXPECT_EQ(calls, 0);
  // A second POST in the same session shows that neither the too-large state nor the text
  // collected before carries over.
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  send(s, "Subject: x");
  EXPECT_EQ(send(s, "."), "240 Article received OK\r\n");
  EXPECT_EQ(calls, 1);
}

TEST_F(SessionTest, HostileLinesGetErrorsNotActions) {
  Session s(config_, &store_, nullptr, &log_, "test");
  EXPECT_EQ(send(s, ""), "500 Empty command\r\n");
  EXPECT_EQ(send(s, "FROBNICATE"), "500 Unknown command\r\n");
  // The explicit length of 7 keeps the NUL in the string; without it the string would end after
  // "GROUP ".
  EXPECT_EQ(send(s, std::string("GROUP \0", 7)), "501 Invalid characters in the command line\r\n");
  EXPECT_EQ(send(s, std::string(600, 'A')), "501 Command line too long\r\n");
  EXPECT_EQ(send(s, "GROUP ../../etc"), "411 No such newsgroup\r\n");
  // With a group selected, the errors that follow are about the arguments and not 412.
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_EQ(send(s, "ARTICLE -1"), "501 Invalid article number\r\n");
  // Larger than an int32_t article number can hold (2147483647), so it is refused as invalid and
  // not looked up.
  EXPECT_EQ(send(s, "ARTICLE 99999999999999"), "501 Invalid article number\r\n");
  EXPECT_EQ(send(s, "ARTICLE <a b"), "501 Syntax: ARTICLE [number|<message-id>]\r\n");
  EXPECT_EQ(send(s, "ARTICLE <../x>"), "430 No article with that message-id\r\n");
  // A reversed range is well formed but empty, so it gets 423, while "x" is no range at all and
  // gets 501.
  EXPECT_EQ(send(s, "OVER 3-1"), "423 No articles in that range\r\n");
  EXPECT_EQ(send(s, "OVER x"), "501 Invalid range\r\n");
  EXPECT_EQ(send(s, "AUTHINFO SASL PLAIN"), "501 Only AUTHINFO USER and PASS are known\r\n");
  EXPECT_EQ(send(s, "LIST FOO"), "501 Unknown LIST keyword\r\n");
  EXPECT_EQ(send(s, "MODE STREAM"), "501 Only MODE READER is known\r\n");
}

TEST_F(SessionTest, LogsLoginsButNeverPasswords) {
  ServerLog file_log;
  std::string error;
  const std::string path = dir_ + "/server.log";
  ASSERT_TRUE(file_log.configure(path, false, &error)) << error;
  // The wrong and the right password share the word "Sekrit", so one search of the log covers
  // both.
  config_->users[0].password_hash = platform::hash_password("Sekrit-Pass");
  Session s(config_, &store_, nullptr, &file_log, "10.0.0.1:4000");
  send(s, "AUTHINFO USER joe");
  EXPECT_EQ(send(s, "AUTHINFO PASS Sekrit-Wrong"), "481 Authentication failed\r\n");
  send(s, "AUTHINFO USER joe");
  EXPECT_EQ(send(s, "AUTHINFO PASS Sekrit-Pass"), "281 Authentication accepted\r\n");
  file_log.info("line with\r\nbreaks");
  std::string text;
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(platform::open_file(path, platform::kAccessRead, &h), 0);
  char buffer[4096];
  uint32_t got = 0;
  platform::read_file(h, buffer, sizeof buffer, &got);
  platform::close_file(h);
  // `read_file` adds no terminating NUL, so the text is taken by the count read.
  text.assign(buffer, got);
  EXPECT_NE(text.find("10.0.0.1:4000: failed login joe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.1:4000: login joe\n"), std::string::npos) << text;
  // The CR and LF inside the message each became a space, which keeps the entry on one line.
  EXPECT_NE(text.find("line with  breaks\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sekrit"), std::string::npos) << text;
  EXPECT_EQ(text.find(config_->users[0].password_hash), std::string::npos);
}

}  // namespace
}  // namespace morvalen::nntpd
