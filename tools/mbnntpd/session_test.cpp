// SPDX-License-Identifier: MIT
// The session against a real JAM base made in a temporary directory.
#include "tools/mbnntpd/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/network.h"
#include "tools/mbnntpd/article.h"
#include "tools/mbnntpd/config_file.h"

namespace morvalen::nntpd {
namespace {

// Drives Session through its text interface against a message base on disk, with no sockets. SetUp
// makes the base with three messages and a configuration with one group and one user; a test then
// changes the configuration as it needs, makes a Session over it and compares the answers to
// command lines. The sessions share the fixture's configuration, group store and log through
// pointers, so a change to config_ also reaches a session already made. Order matters within a
// session, as the selected group, the current article and the login carry over from line to line.
// The later tests add login delays, driven by a clock the test moves by hand.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mbnntpd_session_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The base lies inside the temporary directory, so the remove_all in TearDown takes its files
    // away too.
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
      // This link is what gives article 2 its References field: the Message-ID of message 1.
      if (i == 2) m.reply_to = 1;
      // A bare CR ends a line in the stored text; the tests expect it as CR LF in the BODY answer.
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
    // The fixture keeps a pointer to the non-const object, while Session takes a pointer to const:
    // only the tests can alter the settings.
    config_ = config;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string send(Session& s, std::string_view line) {
    std::string out;
    // The result of on_line is dropped here, so a test that cares whether the connection closes
    // must call on_line itself.
    s.on_line(line, &out);
    return out;
  }

  // A connection from this machine, not encrypted.
  static ConnectionFacts local(std::string peer = "test") {
    ConnectionFacts facts;
    facts.peer = peer;
    facts.address = "127.0.0.1";
    facts.local = true;
    return facts;
  }

  std::string dir_, area_id_;
  std::shared_ptr<NntpdConfig> config_;
  // Sessions get plain pointers to the store and the log. As fixture members these outlive the
  // sessions, which are local to each test body.
  GroupStore store_;
  ServerLog log_;
};

TEST_F(SessionTest, ReadsAGroup) {
  // The null post hook rules out posting, hence the 201 greeting here and the 440 for POST further
  // down, although joe is configured.
  Session s(config_, &store_, nullptr, &log_, local());
  EXPECT_EQ(s.greeting(), "201 mbnntpd news server ready (no posting)\r\n");
  EXPECT_EQ(send(s, "ARTICLE 1"), "412 No newsgroup selected\r\n");
  EXPECT_EQ(send(s, "group fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_EQ(send(s, "GROUP no.such"), "411 No such newsgroup\r\n");
  // LISTGROUP without an argument uses the selected group, so this also shows that the failed
  // GROUP before it left fido.test selected.
  EXPECT_EQ(send(s, "LISTGROUP"), "211 3 1 3 fido.test list follows\r\n1\r\n2\r\n3\r\n.\r\n");
  // STAT makes article 1 the current one. NEXT and LAST step from there to 2 and back to 1, and a
  // LAST at the first article is refused.
  EXPECT_EQ(send(s, "STAT 1"), "223 1 <0000000a@f1.n5020.z2.fidonet.org>\r\n");
  EXPECT_EQ(send(s, "NEXT"), "223 2 <2@fido.test.morvalen>\r\n");
  EXPECT_EQ(send(s, "LAST"), "223 1 <0000000a@f1.n5020.z2.fidonet.org>\r\n");
  EXPECT_EQ(send(s, "LAST"), "422 No previous article in this group\r\n");
  EXPECT_EQ(send(s, "BODY 3"), "222 3 <3@fido.test.morvalen>\r\nText 3\r\n.\r\n");
  // BODY 3 moved the current article to 3, the last one, so there is nothing after it.
  EXPECT_EQ(send(s, "NEXT"), "421 No next article in this group\r\n");
  EXPECT_EQ(send(s, "ARTICLE 9"), "423 No article with that number\r\n");
  EXPECT_EQ(send(s, "HDR References 2"), "225 Headers follow\r\n2 <0000000a@f1.n5020.z2.fidonet.org>\r\n.\r\n");
  EXPECT_EQ(send(s, "XHDR subject 1-"), "221 Headers follow\r\n1 Subject 1\r\n2 Subject 2\r\n3 Subject 3\r\n.\r\n");
  const std::string over = send(s, "OVER 2-3");
  EXPECT_TRUE(over.starts_with("224 ")) << over;
  // The search starts at the line break so that it matches the line of article 2 itself. Tabs
  // separate subject, author, date, Message-ID and references; the date ends in -0000 because the
  // message names no time zone.
  EXPECT_NE(over.find("\r\n2\tSubject 2\t\"Sysop\" <Sysop@f1.n5020.z2.fidonet.org>\tTue, 02 Jan 2024 10:00:00 -0000\t"
                      "<2@fido.test.morvalen>\t<0000000a@f1.n5020.z2.fidonet.org>\t"),
            std::string::npos)
      << over;
  EXPECT_TRUE(over.ends_with("\r\n.\r\n"));
  EXPECT_EQ(send(s, "OVER 50-60"), "423 No articles in that range\r\n");
  // The answer carries the number 1, not 0, because the article lies in the selected group.
  const std::string by_id = send(s, "HEAD <0000000a@f1.n5020.z2.fidonet.org>");
  EXPECT_TRUE(by_id.starts_with("221 1 <0000000a@f1.n5020.z2.fidonet.org>\r\nPath: ")) << by_id;
  EXPECT_EQ(send(s, "STAT <3@fido.test.morvalen>"), "223 3 <3@fido.test.morvalen>\r\n");
  // The id has the form made for messages without a MSGID, but the base has no message 4.
  EXPECT_EQ(send(s, "STAT <4@fido.test.morvalen>"), "430 No article with that message-id\r\n");
  EXPECT_EQ(send(s, "LIST"), "215 List of newsgroups follows\r\nfido.test 3 1 n\r\n.\r\n");
  EXPECT_EQ(send(s, "LIST NEWSGROUPS fido.*"), "215 Descriptions follow\r\nfido.test\tFidoNet echomail area\r\n.\r\n");
  // An empty list is still a list: the 231 line is followed at once by the closing dot.
  EXPECT_EQ(send(s, "NEWGROUPS 20240101 000000 GMT"), "231 List of new newsgroups follows\r\n.\r\n");
  EXPECT_EQ(send(s, "NEWGROUPS 2024 000000"), "501 Syntax: NEWGROUPS yyyymmdd hhmmss [GMT]\r\n");
  EXPECT_EQ(send(s, "POST"), "440 Posting not permitted\r\n");
  EXPECT_TRUE(send(s, "DATE").starts_with("111 2"));
  std::string out;
  // Called directly because the result counts here: false tells the server to close after sending
  // the answer.
  EXPECT_FALSE(s.on_line("QUIT", &out));
  EXPECT_EQ(out, "205 Closing connection\r\n");
}

TEST_F(SessionTest, NewMailShowsAfterTheGroupIsSelectedAgain) {
  Session s(config_, &store_, nullptr, &log_, local());
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  {
    // The inner block destroys the writing Area before the session is asked again, so the change
    // is made through a handle of its own, outside the session.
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
  // Messages 1, 3 and 4 remain, so the count is 3 while the highest number is 4. Numbers do not
  // move up to fill the gap left by 2.
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 4 fido.test\r\n");
  EXPECT_EQ(send(s, "STAT 2"), "423 No article with that number\r\n");
  EXPECT_EQ(send(s, "STAT 4"), "223 4 <4@fido.test.morvalen>\r\n");
}

TEST_F(SessionTest, LoginAndReadLogin) {
  // With read_login set, even GROUP is answered 480 until the login succeeds.
  config_->read_login = true;
  bool called = false;
  PostHook hook = [&](const PostRequest& r) {
    called = true;
    EXPECT_EQ(r.login, "joe");
    EXPECT_EQ(r.real_name, "Joe Random");
    EXPECT_EQ(r.allowed_groups, std::vector<std::string>{"fido.test"});
    // The hook gets the article with LF line ends and the dot-stuffing undone: the CR after the
    // first line is gone, "..start" became ".start" and "..." became "..".
    EXPECT_EQ(r.article, "Newsgroups: fido.test\n\n.start\n..\n");
    // CR and LF in the hook's text each become a space, hence the two spaces in the 441 answer
    // below. Left as they are, they would split the one-line answer in two.
    return PostOutcome{false, "no such\r\nthing"};
  };
  Session s(config_, &store_, hook, &log_, local());
  EXPECT_EQ(send(s, "GROUP fido.test"), "480 Authentication required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "482 AUTHINFO USER first\r\n");
  EXPECT_EQ(send(s, "AUTHINFO USER joe"), "381 Password required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS wrong"), "481 Authentication failed\r\n");
  // The answer is 480 and not 440: posting is possible on this server, only the login is lacking.
  EXPECT_EQ(send(s, "POST"), "480 Authentication required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO USER joe"), "381 Password required\r\n");
  EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "281 Authentication accepted\r\n");
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  // While an article comes, the limit follows max_article_bytes; after the closing dot it is back
  // at 512.
  EXPECT_EQ(s.max_line(), static_cast<size_t>(config_->max_article_bytes) + 2);
  // Article lines get no answer. The empty one is the break between head and body here, whereas in
  // command state it would be answered with 500.
  for (const char* line : {"Newsgroups: fido.test\r", "", "..start", "..."}) EXPECT_EQ(send(s, line), "");
  // The lone dot ends the article. The hook runs within this call and its outcome is the answer.
  EXPECT_EQ(send(s, "."), "441 no such  thing\r\n");
  EXPECT_TRUE(called);
  EXPECT_EQ(s.max_line(), 512u);
}

TEST_F(SessionTest, ArticlesOverTheLimitAreRefusedWithoutCallingTheHook) {
  config_->max_article_bytes = 1024;
  int calls = 0;
  Session s(config_, &store_, [&](const PostRequest&) { ++calls; return PostOutcome{true, ""}; }, &log_, local());
  send(s, "AUTHINFO USER joe");
  send(s, "AUTHINFO PASS pw");
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  // Thirty lines of 60 octets make 1800 even without line ends, well over 1024, though each line
  // by itself is short enough.
  for (int i = 0; i < 30; ++i) send(s, std::string(60, 'x'));
  // The refusal waits for the closing dot. Until then the rest of the article is still taken as
  // data, as it would otherwise be read as commands.
  EXPECT_EQ(send(s, "."), "441 Article too large (more than 1024 bytes)\r\n");
  EXPECT_EQ(calls, 0);
  // The refused article leaves nothing behind: the next one starts from zero, fits and is the only
  // one to reach the hook.
  EXPECT_TRUE(send(s, "POST").starts_with("340 "));
  send(s, "Subject: x");
  EXPECT_EQ(send(s, "."), "240 Article received OK\r\n");
  EXPECT_EQ(calls, 1);
}

TEST_F(SessionTest, HostileLinesGetErrorsNotActions) {
  Session s(config_, &store_, nullptr, &log_, local());
  EXPECT_EQ(send(s, ""), "500 Empty command\r\n");
  EXPECT_EQ(send(s, "FROBNICATE"), "500 Unknown command\r\n");
  // The explicit length of 7 keeps the NUL in the string: five letters, a space and the NUL.
  // Without it the string would end after the space.
  EXPECT_EQ(send(s, std::string("GROUP \0", 7)), "501 Invalid characters in the command line\r\n");
  // on_line checks the length by itself, so a caller that ignores max_line gets an error for 600
  // octets too.
  EXPECT_EQ(send(s, std::string(600, 'A')), "501 Command line too long\r\n");
  EXPECT_EQ(send(s, "GROUP ../../etc"), "411 No such newsgroup\r\n");
  // A group must be selected from here on, or the number and range commands below would stop at
  // 412 before their arguments were judged.
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_EQ(send(s, "ARTICLE -1"), "501 Invalid article number\r\n");
  // Fourteen digits do not fit the 32-bit number an article has, so this is an invalid number and
  // not a 423 for a missing one.
  EXPECT_EQ(send(s, "ARTICLE 99999999999999"), "501 Invalid article number\r\n");
  EXPECT_EQ(send(s, "ARTICLE <a b"), "501 Syntax: ARTICLE [number|<message-id>]\r\n");
  // This id is well formed, so it is looked up and not found; the one before it has a space and no
  // closing bracket and is a syntax error.
  EXPECT_EQ(send(s, "ARTICLE <../x>"), "430 No article with that message-id\r\n");
  // A range that runs backwards is valid but empty, hence 423; text that is no range gets 501.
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
  // The right and the wrong password both contain "Sekrit", so one search of the log at the end
  // covers both.
  config_->users[0].password_hash = platform::hash_password("Sekrit-Pass");
  Session s(config_, &store_, nullptr, &file_log, local("10.0.0.1:4000"));
  send(s, "AUTHINFO USER joe");
  EXPECT_EQ(send(s, "AUTHINFO PASS Sekrit-Wrong"), "481 Authentication failed\r\n");
  send(s, "AUTHINFO USER joe");
  EXPECT_EQ(send(s, "AUTHINFO PASS Sekrit-Pass"), "281 Authentication accepted\r\n");
  // Line breaks in a logged text become spaces, so that text from outside cannot pass for a log
  // line of its own.
  file_log.info("line with\r\nbreaks");
  std::string text;
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(platform::open_file(path, platform::kAccessRead, &h), 0);
  char buffer[4096];
  uint32_t got = 0;
  platform::read_file(h, buffer, sizeof buffer, &got);
  platform::close_file(h);
  // The buffer is not NUL-terminated, so the text is cut to the count that was read.
  text.assign(buffer, got);
  EXPECT_NE(text.find("10.0.0.1:4000: failed login joe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("10.0.0.1:4000: login joe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("line with  breaks\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sekrit"), std::string::npos) << text;
  // The hash is not the password, so the search above would not notice it.
  EXPECT_EQ(text.find(config_->users[0].password_hash), std::string::npos);
}

// Compares what the session sends from its index with the same fields built here from the messages
// themselves. The added message gathers the awkward cases: another charset, a tab, odd line ends,
// a time zone and a parent with a higher number.
TEST_F(SessionTest, OverAndXhdrFromTheIndexAgreeWithTheArticles) {
  {
    auto area = Area::open(area_id_, Access::read_write);
    ASSERT_TRUE(area.has_value());
    Message m;
    // The group is set to CP437 while the message declares CP866 in its CHRS line. The address
    // Ivan_Petrov expected below depends on the message's own charset being used.
    m.from = "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2";  // CP866
    m.to = "All";
    // Tabs separate the fields of an overview line, so one inside a subject must not be sent as it
    // stands.
    m.subject = "\xa2\xae\xaf\xe0\xae\xe1 with\ttab";
    m.orig = {2, 5020, 1, 7};
    m.written = {2024, 2, 29, 23, 59, 0};
    // Makes a control line of 8 + 25 * 9 = 233 octets.
    std::string seen_by = "SEEN-BY:";
    for (int i = 0; i < 25; ++i) seen_by += " 5020/" + std::to_string(100 + i);
    m.control_lines = {"MSGID: 2:5020/1.7 00c0ffee", "CHRS: CP866 2", "TZUTC: -0330", seen_by};
    // This message becomes number 4 and the two appended after it 5 and 6. Its parent's id is thus
    // still unknown to a single walk that has only come as far as 4.
    m.reply_to = 6;  // a parent that comes later in the base
    static constexpr char kText[] = "cr\rlf\ncrlf\r\nnul\0x\r.dot\rlast";
    // The size is given because the text holds a NUL; the 1 taken off is the terminator of the
    // literal.
    m.text = std::string(kText, sizeof kText - 1);
    const auto stored = area->append(m);
    ASSERT_TRUE(stored.has_value()) << stored.error().describe();
    Message later;
    later.from = "Later";
    later.to = "All";
    later.subject = "parent";
    later.text = "p\r";
    ASSERT_TRUE(area->append(later).has_value());
    ASSERT_TRUE(area->append(later).has_value());
  }
  Session s(config_, &store_, nullptr, &log_, local());
  send(s, "GROUP fido.test");
  const std::string over = send(s, "OVER 1-");
  const std::string bytes = send(s, "XHDR :bytes 1-");
  const std::string subjects = send(s, "XHDR Subject 1-");
  auto area = Area::open(area_id_, Access::read_only);
  ASSERT_TRUE(area.has_value());
  std::string expected_over = "224 Overview information follows\r\n";
  std::string expected_bytes = "221 Headers follow\r\n";
  std::string expected_subjects = "221 Headers follow\r\n";
  std::map<int64_t, std::string> ids;
  // All ids are gathered in a pass of their own, since message 4 needs the id of message 6.
  for (const Message& m : area->messages()) ids[m.stored_number] = message_id_of(m, "fido.test");
  for (const Message& m : area->messages()) {
    // A message without a parent in the base gets an empty parent id.
    const std::string parent = ids.count(m.reply_to) != 0 ? ids[m.reply_to] : std::string();
    const Article article = make_article(m, config_->groups[0], parent);
    expected_over += overview_line(m.stored_number, article) + "\r\n";
    expected_bytes += std::to_string(m.stored_number) + " " + article.field(":bytes") + "\r\n";
    expected_subjects += std::to_string(m.stored_number) + " " + article.field("Subject") + "\r\n";
    // Bytes is the size of the article as ARTICLE sends it, undone from
    // dot-stuffing and without the final dot.
    std::string wire;
    append_wire_block(article.head_text() + "\n" + article.body, &wire);
    size_t stuffed = 0;
    // Each body line that starts with a dot was sent with one more, such as ".dot" as "..dot", so
    // every match stands for one octet to take off. The first line has no break before it, but it
    // belongs to the head.
    for (size_t at = wire.find("\r\n.."); at != std::string::npos; at = wire.find("\r\n..", at + 1)) ++stuffed;
    EXPECT_EQ(std::to_string(wire.size() - stuffed), article.field(":bytes")) << m.stored_number;
  }
  EXPECT_EQ(over, expected_over + ".\r\n");
  EXPECT_EQ(bytes, expected_bytes + ".\r\n");
  EXPECT_EQ(subjects, expected_subjects + ".\r\n");
  // Spelled out as literals because the expected text above comes from the server's own helpers: a
  // mistake in those would show on both sides and still compare equal.
  EXPECT_NE(over.find("\t<00c0ffee@p7.f1.n5020.z2.fidonet.org>\t<6@fido.test.morvalen>\t"), std::string::npos) << over;
  EXPECT_NE(over.find("<Ivan_Petrov@p7.f1.n5020.z2.fidonet.org>\tThu, 29 Feb 2024 23:59:00 -0330\t"), std::string::npos)
      << over;
}

TEST_F(SessionTest, NoPostingGreetingWithoutAUserWhoMayPost) {
  // The hook is there in all the sessions below, so only the users decide whether posting is
  // offered.
  PostHook hook = [](const PostRequest&) { return PostOutcome{true, ""}; };
  config_->users.clear();
  Session nobody(config_, &store_, hook, &log_, local());
  EXPECT_EQ(nobody.greeting(), "201 mbnntpd news server ready (no posting)\r\n");
  EXPECT_EQ(send(nobody, "MODE READER"), "201 Posting prohibited\r\n");
  EXPECT_EQ(send(nobody, "CAPABILITIES").find("POST\r\n"), std::string::npos);
  UserConfig reader;
  reader.login = "ro";
  reader.real_name = "Reader";
  reader.may_post = false;
  config_->users.push_back(reader);
  EXPECT_EQ(Session(config_, &store_, hook, &log_, local()).greeting(),
            "201 mbnntpd news server ready (no posting)\r\n");
  // The same user, now allowed to post, turns the greeting to 200. The sessions are made anew, but
  // the configuration is the same object.
  config_->users[0].may_post = true;
  EXPECT_EQ(Session(config_, &store_, hook, &log_, local()).greeting(), "200 mbnntpd news server ready (posting ok)\r\n");
}

// One row of the table below: the PLAINAUTH rule, the two facts of the connection, and whether
// AUTHINFO must be accepted.
struct PlainAuthCase {
  PlainAuth rule;
  bool local, secure, allowed;
};

TEST_F(SessionTest, AuthinfoInTheClearOnlyWherePlainAuthAllowsIt) {
  // TLS allows a login under the rules loopback and no. Without it, loopback needs a local
  // connection, yes allows a remote one and no refuses even a local one.
  const PlainAuthCase cases[] = {
      {PlainAuth::loopback, true, false, true},  {PlainAuth::loopback, false, false, false},
      {PlainAuth::loopback, false, true, true},  {PlainAuth::yes, false, false, true},
      {PlainAuth::no, true, false, false},       {PlainAuth::no, true, true, true},
  };
  for (const PlainAuthCase& c : cases) {
    config_->plain_auth = c.rule;
    ConnectionFacts facts = local();
    facts.local = c.local;
    facts.secure = c.secure;
    facts.tls_offered = true;
    Session s(config_, &store_, nullptr, &log_, facts);
    // Asked before the login, so that the list shows what is offered to a client that has not
    // logged in yet.
    const std::string caps = send(s, "CAPABILITIES");
    const std::string user = send(s, "AUTHINFO USER joe");
    const std::string where = std::to_string(static_cast<int>(c.rule)) + " local " + std::to_string(c.local) +
                              " secure " + std::to_string(c.secure);
    if (c.allowed) {
      EXPECT_EQ(user, "381 Password required\r\n") << where;
      EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "281 Authentication accepted\r\n") << where;
      EXPECT_NE(caps.find("\r\nAUTHINFO USER\r\n"), std::string::npos) << where << caps;
    } else {
      EXPECT_EQ(user, "483 Encryption required: use STARTTLS or the TLS port\r\n") << where;
      // The answer is 483 and not the 482 for a missing USER: the lack of encryption is judged
      // first.
      EXPECT_EQ(send(s, "AUTHINFO PASS pw"), "483 Encryption required: use STARTTLS or the TLS port\r\n");
      // The line breaks on both sides tell the bare AUTHINFO from AUTHINFO USER, which would
      // promise a login that is refused here.
      EXPECT_NE(caps.find("\r\nAUTHINFO\r\n"), std::string::npos) << where << caps;
    }
    // TLS is offered in each row, so STARTTLS must be listed exactly when the connection is not
    // encrypted yet.
    EXPECT_EQ(caps.find("STARTTLS") != std::string::npos, !c.secure) << where << caps;
  }
}

TEST_F(SessionTest, StarttlsHandsOverAndForgetsWhatCameBefore) {
  Session without(config_, &store_, nullptr, &log_, local());
  EXPECT_EQ(send(without, "STARTTLS"), "580 Can not initiate TLS negotiation\r\n");
  EXPECT_EQ(send(without, "CAPABILITIES").find("STARTTLS"), std::string::npos);

  ConnectionFacts facts = local();
  facts.tls_offered = true;
  Session s(config_, &store_, nullptr, &log_, facts);
  EXPECT_EQ(send(s, "GROUP fido.test"), "211 3 1 3 fido.test\r\n");
  EXPECT_EQ(send(s, "STARTTLS now"), "501 No arguments expected\r\n");
  // A refused STARTTLS must not raise the flag, or the server would begin a handshake the client
  // does not expect.
  EXPECT_FALSE(s.tls_requested());
  EXPECT_EQ(send(s, "STARTTLS"), "382 Continue with TLS negotiation\r\n");
  EXPECT_TRUE(s.tls_requested());
  // Stands in for the server, which calls this after the handshake. It lowers the flag, drops the
  // selected group and makes a second STARTTLS unavailable.
  s.tls_started();
  EXPECT_FALSE(s.tls_requested());
  EXPECT_EQ(send(s, "ARTICLE"), "412 No newsgroup selected\r\n");
  EXPECT_EQ(send(s, "STARTTLS"), "502 Command unavailable\r\n");
  EXPECT_EQ(send(s, "CAPABILITIES").find("STARTTLS"), std::string::npos);

  // Not after a login either (RFC 4642).
  Session logged_in(config_, &store_, nullptr, &log_, facts);
  send(logged_in, "AUTHINFO USER joe");
  EXPECT_EQ(send(logged_in, "AUTHINFO PASS pw"), "281 Authentication accepted\r\n");
  EXPECT_EQ(send(logged_in, "STARTTLS"), "502 Command unavailable\r\n");
}

// Follows failed logins over three connections from one address that share one guard. The session
// counts its own failures to decide when to close, while the guard counts them per address to
// decide how long the next attempt waits.
TEST_F(SessionTest, GuessingClosesTheConnectionAndSlowsTheAddress) {
  int64_t now = 0;
  LoginGuard guard(LoginRules{3, 1000, 4000, 60000}, [&] { return now; });
  std::vector<int> waits;
  auto session = [&] {
    auto s = std::make_unique<Session>(config_, &store_, nullptr, &log_, local(), &guard);
    // Only notes the delay, so the test takes no real time and can compare the waits at the end.
    s->set_sleep([&](int ms) { waits.push_back(ms); });
    return s;
  };
  auto attempt = [&](Session& s, const char* user, const char* password, std::string* out) {
    send(s, std::string("AUTHINFO USER ") + user);
    // Cleared because on_line appends; the result passed on says whether the connection stays
    // open.
    out->clear();
    return s.on_line(std::string("AUTHINFO PASS ") + password, out);
  };
  std::string out;
  auto first = session();
  // An unknown user and a wrong password get the same answer.
  EXPECT_TRUE(attempt(*first, "nobody", "x", &out));
  EXPECT_EQ(out, "481 Authentication failed\r\n");
  EXPECT_TRUE(attempt(*first, "joe", "x", &out));
  EXPECT_EQ(out, "481 Authentication failed\r\n");
  EXPECT_FALSE(attempt(*first, "joe", "y", &out));
  EXPECT_EQ(out, "481 Authentication failed, closing connection\r\n");
  // The third attempt saw only two failures on record, one short of the three from which the guard
  // delays.
  EXPECT_TRUE(waits.empty());
  // The next connection's attempts wait 1 s, 2 s, 4 s, 4 s: even the right
  // password, so a guesser cannot tell by the time either.
  auto second = session();
  attempt(*second, "joe", "z", &out);
  attempt(*second, "joe", "z", &out);
  EXPECT_FALSE(attempt(*second, "joe", "z", &out));
  auto third = session();
  EXPECT_TRUE(attempt(*third, "joe", "pw", &out));
  EXPECT_EQ(out, "281 Authentication accepted\r\n");
  // The four attempts found 3, 4, 5 and 6 failures on record. The delay starts at 1000 and doubles
  // to 2000 and 4000; the next doubling would give 8000 and is held at 4000.
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 4000}));
  // A login that works starts the address afresh; so does a quiet hour.
  EXPECT_EQ(guard.delay_ms("127.0.0.1"), 0);
  for (int i = 0; i < 4; ++i) guard.record_failure("192.0.2.1");
  // Four failures are one past the threshold of three, so 1000 has doubled once. The other address
  // has none on record and does not wait.
  EXPECT_EQ(guard.delay_ms("192.0.2.1"), 2000);
  EXPECT_EQ(guard.delay_ms("192.0.2.2"), 0);
  // One more than the 60000 in the rules, which is enough for the failures to be forgotten.
  now += 60001;
  EXPECT_EQ(guard.delay_ms("192.0.2.1"), 0);
}

// Checks the result of record_failure, which is true only for the failure that reaches the
// threshold of three. Further ones in the same burst return false, so a caller can report a burst
// once. After the quiet time the count starts again and the third failure is reported anew.
TEST(LoginGuardTest, ABurstIsReportedOnce) {
  int64_t now = 0;
  LoginGuard guard(LoginRules{3, 1000, 4000, 60000}, [&] { return now; });
  std::vector<bool> reported;
  for (int i = 0; i < 6; ++i) reported.push_back(guard.record_failure("192.0.2.1"));
  EXPECT_EQ(reported, (std::vector<bool>{false, false, true, false, false, false}));
  now += 60001;
  reported.clear();
  for (int i = 0; i < 3; ++i) reported.push_back(guard.record_failure("192.0.2.1"));
  EXPECT_EQ(reported, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace morvalen::nntpd
