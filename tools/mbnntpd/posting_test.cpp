// SPDX-License-Identifier: MIT
// Posting into a base of every format: the stored message's names,
// addresses, attributes, control lines and text bytes; replies get the
// REPLY of the message they answer; netmail needs and gets a destination;
// refusals and crossposts store nothing half-done; MSGID serials stay
// unique across processes.
#include "tools/mbnntpd/posting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/areas/format_catalog.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tools/common/identity.h"
#include "tools/mbnntpd/message_id.h"

namespace morvalen {
// Checks posting from end to end: an article goes through a hook made from a test configuration,
// and the result is read back from the base through a newly opened area, so the files count and
// not the poster's memory. The parameterized tests share a fixture that makes an empty echo base
// and an empty netmail base before each test, in the message format under test. The tests of the
// article mapping call it directly and touch no base. Where a process limit or several processes
// matter, the test forks children, which report through files and their exit status because their
// assertions would not reach the parent.
void PrintTo(const MessageFormat& format, std::ostream* out) { *out << format.name; }

namespace nntpd {
namespace {

using morvalen::testing::TempDir;

// The address both fixture groups post under. Expected MSGID lengths and origin lines below depend
// on its ten characters.
constexpr char kAka[] = "2:5020/999";

// A new, empty base of `format` in `directory`; its area identifier.
std::string new_base(const MessageFormat& format, const std::string& directory) {
  std::filesystem::create_directories(directory);
  const std::string path = format.area_path_in(directory);
  // The format names the directories its base needs, and they must exist before Area::create runs.
  // Empty entries are skipped, as there is nothing to create for them.
  for (const std::string& dir : format.base_directories(path)) {
    if (!dir.empty()) std::filesystem::create_directories(platform::resolve_path(dir));
  }
  // An area identifier is the format's letter followed directly by the path, so a base of format J
  // at /tmp/a is "J/tmp/a".
  const std::string id = std::string(1, format.letter) + path;
  Result<Area> area = Area::create(id);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string cannot do. A failed create is therefore reported here, and the identifier is still
  // returned.
  EXPECT_TRUE(area) << id;
  return id;
}

// Reads every message of the base through a read-only Area of its own and returns copies that
// outlive it. An area that does not open also gives an empty list, but the failed expectation
// marks the test, so a check for "nothing stored" cannot pass by accident.
std::vector<Message> messages_in(const std::string& id) {
  std::vector<Message> found;
  Result<Area> area = Area::open(id, Access::read_only);
  EXPECT_TRUE(area) << id;
  if (!area) return found;
  for (const Message& m : area->messages()) found.push_back(m);
  return found;
}

// The control lines of the keywords posting writes, in stored order
// (formats may add their own, such as INTL).
std::vector<std::string> posting_lines(const Message& message) {
  // Tests index into this list, so the order matters: MSGID is first, REPLY comes second when
  // there is one, and PID, CHRS and TZUTC follow. Without a REPLY, PID moves up to index 1.
  std::vector<std::string> lines;
  for (const std::string& line : message.control_lines) {
    for (const char* keyword : {"MSGID:", "REPLY:", "PID:", "CHRS:", "TZUTC:"}) {
      if (line.rfind(keyword, 0) == 0) lines.push_back(line);
    }
  }
  return lines;
}

// The value after "MSGID: ", whose seven characters substr(7) skips. It is empty when the message
// has no such line, so a test that relies on the value has to rule that out first.
std::string msgid_of(const Message& message) {
  for (const std::string& line : message.control_lines) {
    if (line.rfind("MSGID: ", 0) == 0) return line.substr(7);
  }
  return "";
}

// One echomail and one netmail group over bases of the format under test. GoogleTest builds a new
// fixture for each test, so no test sees the messages or serials of another.
class PostingTest : public ::testing::TestWithParam<MessageFormat> {
 protected:
  void SetUp() override {
    echo_id_ = new_base(GetParam(), dir_.file("echo"));
    net_id_ = new_base(GetParam(), dir_.file("net"));
    // The third field tells echomail (true) from netmail (false). The netmail group has an empty
    // origin text, since netmail gets no origin line.
    config_.groups.push_back({"fido.test", echo_id_, true, kAka, "Morvalen test point", "CP437", false});
    config_.groups.push_back({"fido.netmail", net_id_, false, kAka, "", "CP437", false});
    config_.serial_file = dir_.file("serial");
  }

  // Posts as login "eva" through a hook made anew on each call. Changes a test makes to config_
  // therefore take effect at the next post, and the serials carry on between calls through the
  // serial file, not through memory.
  PostOutcome post(const std::string& article,
                   std::vector<std::string> allowed = {"fido.test", "fido.netmail"}) {
    PostRequest request{article, "eva", "Eva Lindqvist", std::move(allowed)};
    return make_post_hook(config_)(request);
  }

  TempDir dir_;
  std::string echo_id_, net_id_;
  NntpdConfig config_;
};

TEST_P(PostingTest, EchomailIsStoredWithItsControlLinesTearAndOrigin) {
  // The article tries to pass off a sender, a control line, a tear and an origin of its own, next
  // to a subject and body that need converting to CP437. The checks below show what becomes of
  // each.
  PostOutcome outcome = post(
      "From: Mallory <mallory@example.org>\n"
      "Newsgroups: fido.test\n"
      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
      "X-Comment-To: Sysop\n"
      "Content-Type: text/plain; charset=UTF-8\n"
      "Content-Transfer-Encoding: 8bit\n"
      "\n"
      "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n"
      "\x01" "FAKE: kludge\n"
      "--- fake tear\n"
      " * Origin: forged (1:1/1)\n"
      "\n\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  std::vector<Message> stored = messages_in(echo_id_);
  ASSERT_EQ(stored.size(), 1u);
  const Message& m = stored[0];
  EXPECT_EQ(m.from, "Eva Lindqvist");  // the login's name, not the article's From
  EXPECT_EQ(m.to, "Sysop");
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and "\xe1e" would be read as one number.
  EXPECT_EQ(m.subject, "Gr\x81\xe1" "e");  // CP437
  EXPECT_EQ(to_string(m.orig), kAka);
  EXPECT_TRUE(m.attributes.has(Attribute::local));
  EXPECT_FALSE(m.attributes.has(Attribute::sent));
  // Whether it waits for export (echoed) is each format's rule for echomail.
  EXPECT_FALSE(m.attributes.has(Attribute::private_));
  std::vector<std::string> lines = posting_lines(m);
  // Four lines and not five: the article has no References, so there is no REPLY.
  ASSERT_EQ(lines.size(), 4u);
  // The length is 26: 7 for "MSGID: ", 11 for the address and a space, and 8 for the serial in hex
  // digits. The serial itself differs from run to run, so only its width is checked.
  EXPECT_TRUE(lines[0].size() == 7 + 11 + 8 && lines[0].rfind("MSGID: 2:5020/999 ", 0) == 0) << lines[0];
  EXPECT_EQ(lines[1], "PID: " + program_name());
  EXPECT_EQ(lines[2], "CHRS: CP437 2");
  EXPECT_EQ(lines[3], "TZUTC: " + utc_offset_text());
  // Lines end in CR here, and the blank lines at the end of the article are gone. The \x01 that
  // would make a control line is dropped, and the forged tear and origin are defused by changing
  // one character ("---" to "-+-", " * " to " + "). The real tear and origin come last, where
  // readers of echomail look for them.
  EXPECT_EQ(m.text,
            "Gr\x81\xe1" "e aus K\x94ln\r"
            "FAKE: kludge\r"
            "-+- fake tear\r"
            " + Origin: forged (1:1/1)\r"
            "--- " + program_name() + "\r"
            " * Origin: Morvalen test point (2:5020/999)\r");
}

// The round trip of a reply: the first post's MSGID is turned into the Message-ID a newsreader
// would see, sent back in References, and must come out as the same MSGID in REPLY.
TEST_P(PostingTest, ReplyGetsTheMsgidOfTheArticleItAnswers) {
  ASSERT_TRUE(post("From: x\nNewsgroups: fido.test\nSubject: first\n\nhello\n").stored);
  const std::string parent_msgid = msgid_of(messages_in(echo_id_).at(0));
  ASSERT_FALSE(parent_msgid.empty());
  // References lists the oldest ancestor first, so the parent is the last entry. The unknown <x@y>
  // before it must not be taken for the parent.
  PostOutcome reply = post("From: x\nNewsgroups: fido.test\nSubject: Re: first\nReferences: <x@y> " +
                           common::message_id_for_msgid(parent_msgid) + "\n\nhi\n");
  ASSERT_TRUE(reply.stored) << reply.reason;
  std::vector<Message> stored = messages_in(echo_id_);
  ASSERT_EQ(stored.size(), 2u);
  std::vector<std::string> lines = posting_lines(stored[1]);
  ASSERT_GE(lines.size(), 2u);
  // Index 1 is where REPLY stands, right after the message's own MSGID.
  EXPECT_EQ(lines[1], "REPLY: " + parent_msgid);
  EXPECT_NE(msgid_of(stored[1]), parent_msgid);
}

// Here the id in References holds only a message number and a group, not the MSGID. The REPLY
// value can then come only from the stored parent, so the poster has to read it from the base.
TEST_P(PostingTest, ReplyToANumberBasedIdLooksTheParentUp) {
  Message parent;
  parent.from = "Sysop";
  parent.to = "All";
  parent.subject = "old";
  parent.control_lines = {"MSGID: 1:2/3 0badcafe"};
  parent.text = "text\r";
  {
    // The inner block ends the life of this Area before the base is opened again, by messages_in
    // and then by the poster.
    Result<Area> area = Area::open(echo_id_, Access::read_write);
    ASSERT_TRUE(area);
    ASSERT_TRUE(area->append(parent));
  }
  // The number is given when the message is stored, so it is taken from the copy read back and not
  // from `parent`.
  const Message stored_parent = messages_in(echo_id_).at(0);
  PostOutcome reply =
      post("From: x\nNewsgroups: fido.test\nSubject: Re: old\nReferences: " +
           message_id_for_number(stored_parent.stored_number, "fido.test") + "\n\nhi\n");
  ASSERT_TRUE(reply.stored) << reply.reason;
  std::vector<std::string> lines = posting_lines(messages_in(echo_id_).at(1));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "REPLY: 1:2/3 0badcafe");
}

TEST_P(PostingTest, NumberBasedIdsAreLookedUpInTheGroupTheyName) {
  // A netmail without a MSGID, answered from the echo group (REPLY: none to
  // give) and from the netmail group (back to its sender).
  Message parent;
  parent.from = "Ann Other";
  parent.to = "Eva Lindqvist";
  parent.subject = "no msgid";
  parent.orig = {1, 2, 3, 0};
  parent.text = "?\r";
  {
    Result<Area> area = Area::open(net_id_, Access::read_write);
    ASSERT_TRUE(area);
    // Set before the append, so that the parent is stored as netmail and not as echomail.
    area->set_mail_type(MailType::net);
    ASSERT_TRUE(area->append(parent));
  }
  const std::string id = message_id_for_number(messages_in(net_id_).at(0).stored_number, "fido.netmail");
  PostOutcome outcome =
      post("From: x\nNewsgroups: fido.netmail\nSubject: Re: no msgid\nReferences: " + id + "\n\nok\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  std::vector<Message> net = messages_in(net_id_);
  ASSERT_EQ(net.size(), 2u);
  // The article has no X-Comment-To, so both the name and the address below come from the parent's
  // sender. The parent has no MSGID, which shows that the address is taken from its origin
  // address.
  EXPECT_EQ(net[1].to, "Ann Other");
  EXPECT_EQ(to_string(net[1].dest), "1:2/3");
  EXPECT_EQ(posting_lines(net[1]).at(1).rfind("PID: ", 0), 0u);  // no REPLY line

  // The same id in a post to the echo group: the message is found all the
  // same, and a MSGID it has becomes the REPLY.
  Message with_msgid = parent;
  with_msgid.control_lines = {"MSGID: 1:2/3 00c0ffee"};
  {
    Result<Area> area = Area::open(net_id_, Access::read_write);
    ASSERT_TRUE(area);
    area->set_mail_type(MailType::net);
    ASSERT_TRUE(area->append(with_msgid));
  }
  // Index 2, because the netmail base now holds the first parent, the reply to it, and this
  // message.
  const std::string second = message_id_for_number(messages_in(net_id_).at(2).stored_number, "fido.netmail");
  outcome = post("From: x\nNewsgroups: fido.test\nSubject: Re\nReferences: " + second + "\n\nok\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  EXPECT_EQ(posting_lines(messages_in(echo_id_).at(0)).at(1), "REPLY: 1:2/3 00c0ffee");
}

// One X-Comment-To header carries both parts of the destination: the name before the angle
// brackets goes to `to`, and the address inside them, point included, goes to `dest`.
TEST_P(PostingTest, NetmailGoesToTheAddressGivenAndIsPrivate) {
  PostOutcome outcome = post(
      "From: x\nNewsgroups: fido.netmail\nSubject: hello\nX-Comment-To: Sysop Name <2:5020/1.2>\n\nhi\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  std::vector<Message> stored = messages_in(net_id_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].to, "Sysop Name");
  EXPECT_EQ(to_string(stored[0].dest), "2:5020/1.2");
  EXPECT_EQ(to_string(stored[0].orig), kAka);
  EXPECT_TRUE(stored[0].attributes.has(Attribute::private_));
  EXPECT_TRUE(stored[0].attributes.has(Attribute::local));
  EXPECT_EQ(stored[0].text, "hi\r");  // no tear or origin in netmail
}

// Unlike the number-based case above, the parent is found by its MSGID, and its address has a
// point (1:2/3.4) that the reply must keep.
TEST_P(PostingTest, NetmailReplyGoesBackToTheSenderItAnswers) {
  Message parent;
  parent.from = "Ann Other";
  parent.to = "Eva Lindqvist";
  parent.subject = "question";
  parent.orig = {1, 2, 3, 4};
  parent.dest = {2, 5020, 999, 0};
  parent.control_lines = {"MSGID: 1:2/3.4 12345678"};
  parent.text = "?\r";
  {
    Result<Area> area = Area::open(net_id_, Access::read_write);
    ASSERT_TRUE(area);
    area->set_mail_type(MailType::net);
    ASSERT_TRUE(area->append(parent));
  }
  PostOutcome outcome = post("From: x\nNewsgroups: fido.netmail\nSubject: Re: question\nReferences: " +
                             common::message_id_for_msgid("1:2/3.4 12345678") + "\n\nanswer\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  std::vector<Message> stored = messages_in(net_id_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].to, "Ann Other");
  EXPECT_EQ(to_string(stored[1].dest), "1:2/3.4");
}

// Each case is refused for one exact reason. All of them run against the same two bases, which are
// checked once at the end, so one wrongly stored message fails the test whichever case left it.
TEST_P(PostingTest, RefusedPostsStoreNothing) {
  struct Case {
    std::string article;
    std::vector<std::string> allowed;
    std::string reason;
  };
  // The list {"*"} allows every group, so those cases get past the permission check and reach the
  // refusal they are about. The address 2:5020/65536 is the smallest node number out of range, as
  // 65535 is the highest allowed.
  const std::vector<Case> cases = {
      {"From: x\nNewsgroups: fido.netmail\nSubject: s\nX-Comment-To: Sysop\n\nhi\n",
       {"fido.netmail"},
       "netmail to fido.netmail needs a destination: X-Comment-To: Name <zone:net/node>"},
      {"From: x\nNewsgroups: fido.test\nSubject: s\n\nhi\n", {"fido.netmail"},
       "you may not post to fido.test"},
      // Numbers past 16 bits would be stored cut (99999 as 34463).
      {"From: x\nNewsgroups: fido.netmail\nSubject: s\nX-FTN-To: Sysop 99999:99999/99999.99999\n\nhi\n",
       {"*"},
       "99999:99999/99999.99999 is no FidoNet address: zone, net, node and point go up to 65535"},
      {"From: x\nNewsgroups: fido.netmail\nSubject: s\nX-Comment-To: Sysop <2:5020/65536>\n\nhi\n", {"*"},
       "2:5020/65536 is no FidoNet address: zone, net, node and point go up to 65535"},
      {"From: x\nNewsgroups: fido.test,alt.nothing\nSubject: s\n\nhi\n", {"*"},
       "no such newsgroup alt.nothing"},
      {"From: x\nNewsgroups: fido.test\n\nhi\n", {"*"}, "the article has no Subject header"},
      // The netmail half of a crosspost fails: the echomail half is not stored either.
      {"From: x\nNewsgroups: fido.test,fido.netmail\nSubject: s\n\nhi\n", {"*"},
       "netmail to fido.netmail needs a destination: X-Comment-To: Name <zone:net/node>"},
  };
  for (const Case& c : cases) {
    PostOutcome outcome = post(c.article, c.allowed);
    EXPECT_FALSE(outcome.stored) << c.article;
    EXPECT_EQ(outcome.reason, c.reason) << c.article;
  }
  EXPECT_TRUE(messages_in(echo_id_).empty());
  EXPECT_TRUE(messages_in(net_id_).empty());
}

// The X-Comment-To address is there for the netmail copy, which would otherwise be refused and
// take the echomail copy with it.
TEST_P(PostingTest, CrosspostIsStoredInEveryGroup) {
  PostOutcome outcome = post(
      "From: x\nNewsgroups: fido.test, fido.netmail\nSubject: both\nX-Comment-To: Sysop <2:5020/1>\n\nhi\n");
  ASSERT_TRUE(outcome.stored) << outcome.reason;
  ASSERT_EQ(messages_in(echo_id_).size(), 1u);
  ASSERT_EQ(messages_in(net_id_).size(), 1u);
  // Each copy is a message of its own to FidoNet, with a MSGID of its own.
  EXPECT_NE(msgid_of(messages_in(echo_id_)[0]), msgid_of(messages_in(net_id_)[0]));
}

TEST_P(PostingTest, CrosspostIntoAMissingBaseStoresNothing) {
  // The group is configured, but its base is never created, so the post fails at opening the base
  // and not at looking up the newsgroup.
  config_.groups.push_back({"fido.gone", std::string(1, GetParam().letter) +
                                             GetParam().area_path_in(dir_.file("missing")),
                            true, kAka, "o", "CP437", false});
  // "*" is needed because the default list of allowed groups does not include fido.gone.
  PostOutcome outcome = post("From: x\nNewsgroups: fido.test,fido.gone\nSubject: s\n\nhi\n", {"*"});
  EXPECT_FALSE(outcome.stored);
  // Only the beginning is compared, as the rest of the reason may differ between formats.
  EXPECT_EQ(outcome.reason.rfind("cannot open fido.gone: ", 0), 0u) << outcome.reason;
  // fido.test is named first and its base is in order, yet it must stay empty: one base that does
  // not open stops the whole post.
  EXPECT_TRUE(messages_in(echo_id_).empty());
}

TEST_P(PostingTest, ClientsPostingAtOnceEachGetTheirMessageAndTheirOwnMsgid) {
  // The server calls one hook from every client's thread.
  PostHook hook = make_post_hook(config_);
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> clients;
  // Threads only count their failures here, and the main thread checks the count after joining
  // them.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. The
    // hook and the counter are shared by reference and outlive the threads, which are joined
    // below.
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        PostRequest request{"From: x\nNewsgroups: fido.test\nSubject: thread " + std::to_string(t) +
                                " post " + std::to_string(i) + "\n\nhi\n",
                            "eva", "Eva Lindqvist", {"fido.test"}};
        if (!hook(request).stored) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> subjects, msgids;
  for (const Message& m : messages_in(echo_id_)) {
    subjects.insert(m.subject);
    msgids.insert(msgid_of(m));
  }
  // 4 threads with 8 posts each make 32. A lost message would leave fewer subjects, and a serial
  // given twice would leave fewer MSGIDs.
  EXPECT_EQ(subjects.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(msgids.size(), static_cast<size_t>(kThreads * kEach));
}

// Runs each PostingTest once for each format the library lists. The format's key becomes the end
// of the test name, so it has to be unique and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Formats, PostingTest, ::testing::ValuesIn(message_formats()),
                         [](const ::testing::TestParamInfo<MessageFormat>& info) {
                           return std::string(info.param.key);
                         });

// A parsed article with a raw UTF-8 subject and body, for the tests that call map_article
// directly. The failed expectation reports an article that does not parse, and what was parsed so
// far is still returned.
ParsedArticle utf8_article(const std::string& subject, const std::string& body) {
  ParsedArticle article;
  std::string reason;
  EXPECT_TRUE(parse_article("From: x\nNewsgroups: g\nSubject: " + subject +
                                "\nContent-Type: text/plain; charset=utf-8\n\n" + body,
                            &article, &reason))
      << reason;
  return article;
}

// Follows one text through both rules for characters the group's charset lacks. CP437 has the
// German letters, but not the dash, the Cyrillic letters or the check mark.
TEST(PostingMap, TextTheCharsetCannotHoldIsStoredAsUtf8OrRefusedNeverLossy) {
  const std::string text = "\xc3\x84\xc3\x96\xc3\x9c \xc3\xa4\xc3\xb6\xc3\xbc \xc3\x9f \xe2\x80\x94 "
                           "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! \xe2\x9c\x93";
  const ParsedArticle article = utf8_article("s", text + "\n");
  GroupConfig group{"g", "Jx", true, "1:2/3", "o", "CP437", false, Utf8Posts::refuse};
  Message message;
  std::string reason;
  EXPECT_FALSE(map_article(article, group, "Eva", 0x1234, std::nullopt, nullptr, &message, &reason));
  // The count is of occurrences, not of different characters: the dash, six letters, three letters
  // and the check mark make 11, so one is named and "10 more" follow, although two of the letters
  // occur twice.
  EXPECT_EQ(reason,
            "newsgroup g keeps its messages in CP437, and CP437 has no '\xe2\x80\x94' (U+2014) nor 10 more of its "
            "characters; nothing was stored");

  group.utf8_posts = Utf8Posts::store;
  // On success the same string can carry a note, so it is emptied first to keep the earlier
  // refusal from being taken for one.
  reason.clear();
  ASSERT_TRUE(map_article(article, group, "Eva", 0x1234, std::nullopt, nullptr, &message, &reason));
  EXPECT_EQ(reason, "stored as UTF-8: CP437 has no '\xe2\x80\x94' (U+2014) nor 10 more of its characters");
  EXPECT_EQ(message.control_lines[2], "CHRS: UTF-8 4");
  // Only the start is compared, since the tear and origin lines follow the text. The extra 1 is
  // for the CR.
  EXPECT_EQ(message.text.substr(0, text.size() + 1), text + "\r");

  // What CP437 holds stays CP437, whatever the rule.
  const ParsedArticle german = utf8_article("Gr\xc3\xbc\xc3\x9f", "\xc3\x84rger\n");
  for (Utf8Posts rule : {Utf8Posts::store, Utf8Posts::refuse}) {
    group.utf8_posts = rule;
    reason.clear();
    ASSERT_TRUE(map_article(german, group, "Eva", 0x1234, std::nullopt, nullptr, &message, &reason));
    EXPECT_EQ(reason, "");
    EXPECT_EQ(message.subject, "Gr\x81\xe1");
    EXPECT_EQ(message.text.substr(0, 6), "\x8erger\r");
    EXPECT_EQ(message.control_lines[2], "CHRS: CP437 2");
  }
  // A sender name from the configuration counts too.
  group.utf8_posts = Utf8Posts::refuse;
  // The subject and body fit CP437, as the loop above showed, so the Cyrillic name alone causes
  // this refusal.
  EXPECT_FALSE(map_article(german, group, "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", 0x1234, std::nullopt, nullptr,
                           &message, &reason));
  // Bytes that are no characters of the charset the article names.
  ParsedArticle broken;
  // Bytes 0xFF and 0xFE never occur in UTF-8. Parsing still succeeds, and it is the mapping that
  // refuses the article.
  ASSERT_TRUE(parse_article("From: x\nNewsgroups: g\nSubject: s\nContent-Type: text/plain; charset=utf-8\n\n"
                            "bad \xff\xfe\n",
                            &broken, &reason));
  EXPECT_FALSE(map_article(broken, group, "Eva", 0x1234, std::nullopt, nullptr, &message, &reason));
  EXPECT_EQ(reason, "the text holds 2 bytes that are no characters of utf-8");
}

TEST(PostingMap, Utf8TextsAreCutBetweenCharacters) {
  const std::string long_subject(70, 'x');
  // The first two-byte character would take bytes 71 and 72 of the subject. The expected result
  // ends at byte 70, so it is dropped whole and no half of it is left behind.
  const ParsedArticle article = utf8_article(long_subject + "\xc3\xbc\xc3\xbc", "smile \xf0\x9f\x98\x80\n");
  GroupConfig utf8{"g", "Jx", true, "1:2/3", "o", "UTF-8", false, Utf8Posts::refuse};
  Message message;
  std::string note;
  ASSERT_TRUE(map_article(article, utf8, "Eva", 0x1234, std::nullopt, nullptr, &message, &note));
  // The group's own charset is UTF-8, so even the four-byte character in the body fits: the refuse
  // rule does not apply and there is no note.
  EXPECT_EQ(note, "");
  EXPECT_EQ(message.subject, long_subject);  // 70 + 2 + 2 bytes would split the second character
  // The serial 0x1234 is padded to eight lowercase hex digits.
  EXPECT_EQ(message.control_lines[0], "MSGID: 1:2/3 00001234");
  EXPECT_EQ(message.control_lines[2], "CHRS: UTF-8 4");
}

TEST(PostingMap, OriginLineIsKeptTo79Characters) {
  ParsedArticle article;
  std::string reason;
  ASSERT_TRUE(parse_article("From: x\nNewsgroups: g\nSubject: s\n\nhi\n", &article, &reason));
  GroupConfig group{"g", "Jx", true, "2:5020/999.1", std::string(100, 'o'), "CP437", false};
  Message message;
  std::string note;
  ASSERT_TRUE(map_article(article, group, "Eva", 1, std::nullopt, nullptr, &message, &note));
  // The search includes the CR that ends the line before, and the 1 added skips it, so `origin`
  // starts with the line's leading space.
  const std::string origin = message.text.substr(message.text.rfind("\r * Origin:") + 1);
  EXPECT_EQ(origin.size(), 79u + 1);
  // The origin text gives way, never the address. With 11 characters for " * Origin: " and 15 for
  // the address with its space and brackets, 53 of the 100 letters fit into 79.
  EXPECT_EQ(origin.substr(origin.size() - 16), " (2:5020/999.1)\r");
}

// Hudson boards and Ezycom areas share one base: a crosspost into two of
// them stores one message in each, through two open Areas on the same files.
TEST(PostingSharedBase, CrosspostIntoTwoBoardsOfOneBase) {
  for (const char* ids : {"H001|H002", "E0001|E0002"}) {
    SCOPED_TRACE(ids);
    TempDir dir;
    // The part before the bar plus the directory makes one identifier, such as "H001" and the
    // path. Both identifiers name the same directory and differ only in the board.
    const std::string first = std::string(ids).substr(0, std::string(ids).find('|')) + dir.path() + "/";
    const std::string second = std::string(ids).substr(std::string(ids).find('|') + 1) + dir.path() + "/";
    for (const std::string& id : {first, second}) {
      // substr(1) drops the format letter, as base_directories wants the rest of the identifier.
      for (const std::string& d : format_of_area(id)->base_directories(id.substr(1))) {
        if (!d.empty()) std::filesystem::create_directories(platform::resolve_path(d));
      }
      ASSERT_TRUE(Area::create(id)) << id;
    }
    NntpdConfig config;
    config.groups.push_back({"fido.one", first, true, kAka, "o", "CP437", false});
    config.groups.push_back({"fido.two", second, true, kAka, "o", "CP437", false});
    PostRequest request{"From: x\nNewsgroups: fido.one,fido.two\nSubject: both boards\n\nhi\n", "eva",
                        "Eva Lindqvist", {"*"}};
    PostOutcome outcome = make_post_hook(config)(request);
    ASSERT_TRUE(outcome.stored) << outcome.reason;
    for (const std::string& id : {first, second}) {
      std::vector<Message> stored = messages_in(id);
      // Exactly one message in each board: neither copy may be lost, nor may one land in the
      // other's board.
      ASSERT_EQ(stored.size(), 1u) << id;
      EXPECT_EQ(stored[0].subject, "both boards");
    }
  }
}

// When a later group of a crosspost cannot store the message, the copies
// already stored are taken out again: the post is in no group.
TEST(PostingRollback, AFailedStoreTakesTheEarlierCopiesBackOut) {
  TempDir dir;
  const std::string first = new_base(*format_for_letter('J'), dir.file("first"));
  const std::string second = new_base(*format_for_letter('J'), dir.file("second"));
  // The second base's text file already passes the file size limit the
  // poster runs under below, so that its store fails after the first one
  // succeeded (a full disk, as the second base sees it).
  constexpr rlim_t kLimit = 64 * 1024;
  {
    Result<Area> area = Area::open(second, Access::read_write);
    ASSERT_TRUE(area);
    Message big;
    big.from = "Sysop";
    big.to = "All";
    big.subject = "big";
    // 128 KiB of text and a CR, twice the limit set below, so whatever the poster appends to this
    // text lies past the limit.
    big.text = std::string(2 * kLimit, 'x') + "\r";
    ASSERT_TRUE(area->append(big));
  }
  NntpdConfig config;
  config.groups.push_back({"fido.first", first, true, kAka, "o", "CP437", false});
  config.groups.push_back({"fido.second", second, true, kAka, "o", "CP437", false});
  const std::string result_file = dir.file("outcome");
  // The limit is set in a child so that it does not bind the test program, which still has other
  // tests to run.
  pid_t poster = fork();
  ASSERT_GE(poster, 0);
  if (poster == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    PostRequest request{"From: x\nNewsgroups: fido.first,fido.second\nSubject: s\n\nhi\n", "eva",
                        "Eva Lindqvist", {"*"}};
    PostOutcome outcome = make_post_hook(config)(request);
    // The temporary stream is closed at the end of this statement, so the outcome is in the file
    // before _exit, which flushes no C++ streams.
    std::ofstream(result_file) << (outcome.stored ? "stored" : "refused") << "\n" << outcome.reason;
    // _exit runs no destructors, so the child's copies of the parent's objects, such as `dir`, do
    // no cleanup while the parent still needs them.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(poster, &status, 0), poster);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string result = morvalen::testing::read_text(result_file);
  EXPECT_EQ(result.rfind("refused\ncannot store in fido.second: ", 0), 0u) << result;
  EXPECT_NE(result.find("; nothing was stored"), std::string::npos) << result;
  // The first base had already taken its copy when the second store failed, so an empty base here
  // means the copy was removed again.
  EXPECT_TRUE(messages_in(first).empty());
  EXPECT_EQ(messages_in(second).size(), 1u);
}

TEST(SerialSource, SerialsAreUniqueAcrossProcessesAndRuns) {
  TempDir dir;
  const std::string file = dir.file("serial");
  constexpr int kChildren = 4;
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child makes its own SerialSource, so neither the mutex nor the last serial is shared.
      // Only the lock on the file keeps the children apart.
      SerialSource serials(file);
      std::ofstream out(dir.file("out" + std::to_string(c)));
      std::string reason;
      for (int i = 0; i < kEach; ++i) {
        std::optional<uint32_t> serial = serials.next(&reason);
        // The exit status tells the parent that the state file failed.
        if (!serial) _exit(1);
        out << *serial << "\n";
      }
      // Closed by hand because _exit would leave the buffered serials unwritten.
      out.close();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<uint32_t> seen;
  uint32_t highest = 0;
  for (int c = 0; c < kChildren; ++c) {
    std::ifstream in(dir.file("out" + std::to_string(c)));
    uint32_t serial = 0;
    while (in >> serial) {
      // insert reports false for a value already in the set, which names the very serial that was
      // given twice.
      EXPECT_TRUE(seen.insert(serial).second) << serial;
      highest = std::max(highest, serial);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kEach));
  // A later run goes on after the last serial given.
  SerialSource later(file);
  std::string reason;
  // Serials never fall below the present Unix time, so this holds only while the count is ahead of
  // the clock. The 800 serials above put it about 800 seconds ahead, far more than the test takes.
  EXPECT_EQ(later.next(&reason), highest + 1);
}

// The directory does not exist, so the file can be neither opened nor created. The caller must get
// no serial and a reason that names the file.
TEST(SerialSource, UnwritableFileIsAReason) {
  SerialSource serials("/nonexistent-directory/serial");
  std::string reason;
  EXPECT_FALSE(serials.next(&reason));
  EXPECT_EQ(reason.rfind("cannot open the serial file /nonexistent-directory/serial", 0), 0u) << reason;
}

}  // namespace
}  // namespace nntpd
}  // namespace morvalen
