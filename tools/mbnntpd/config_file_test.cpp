// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/config_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/network.h"
#include "tests/support/temp_dir.h"

namespace morvalen::nntpd {
namespace {

// What matters here is the form: the $6$ prefix names SHA-512 crypt, and the parser takes the word
// and stores it unchanged. No password is matched against it, and shorter words of the same form,
// such as $6$s$h, are taken elsewhere in these tests.
constexpr char kHash[] = "$6$salt$0123456789abcdef";

// Keywords and their option words are mixed in letter case on purpose (maxclients, tls), since the
// parser has to ignore it. The lines also depend on each other: a USER line that lists newsgroups
// has to come after the GROUP lines that define them.
TEST(Config, ReadsEveryKeyword) {
  // The literal is wrapped in std::string because kHash is a char array: two arrays cannot be
  // joined with +, so the leftmost operand has to be a string already.
  const std::string text = std::string(
                               "; a comment\n"
                               "LISTEN [::1]:2119\n"
                               "LISTEN 0.0.0.0:563 tls\n"
                               "TLSCERT /etc/ssl/certs/news.pem\n"
                               "TLSKEY /etc/ssl/private/news.key\n"
                               "TLSCHAIN /etc/ssl/certs/chain.pem\n"
                               "PLAINAUTH yes\n"
                               "maxclients 7 ; trailing comment\n"
                               "MAXPERADDRESS 2\n"
                               "IDLETIMEOUT 30\n"
                               "COMMANDTIMEOUT 10\n"
                               "WRITETIMEOUT 20\n"
                               "UTF8 STORE\n"
                               "READLOGIN yes\n"
                               "MAXARTICLE 4096\n"
                               "LOGFILE /var/log/mbnntpd.log\n"
                               "SYSLOG NO\n"
                               "GROUP fido.ru.anekdot J/var/fido/anekdot ECHO 2:5020/1.5 \"My BBS; the best\" CHARSET CP866\n"
                               "GROUP fido.netmail F/var/fido/netmail NET 2:5020/1 \"\"\n"
                               "UTF8 fido.netmail YES\n"
                               "GROUP fido.local J/var/fido/local ECHO 2:5020/1 o UTF8 REFUSE UTF8 YES\n"
                               "USER joe \"Joe Random\" ") +
                           kHash + " fido.ru.anekdot,fido.netmail\n" + "USER ann \"Ann\" " + kHash + " * READONLY\n";
  NntpdConfig c;
  std::string error;
  ASSERT_TRUE(parse_config(text, "test.cfg", &c, &error)) << error;
  // The address is kept as the text that was written, brackets of the IPv6 form included, and the
  // entries stay in the order of their lines.
  EXPECT_EQ(c.listens, (std::vector<ListenConfig>{{"[::1]:2119", false}, {"0.0.0.0:563", true}}));
  EXPECT_EQ(c.tls_cert, "/etc/ssl/certs/news.pem");
  EXPECT_EQ(c.tls_key, "/etc/ssl/private/news.key");
  EXPECT_EQ(c.tls_chain, "/etc/ssl/certs/chain.pem");
  EXPECT_EQ(c.plain_auth, PlainAuth::yes);
  // The blank before ';' ends the line's words there, so 7 is the single argument and "trailing
  // comment" does not count as extra words.
  EXPECT_EQ(c.max_clients, 7);
  EXPECT_EQ(c.max_per_address, 2);
  EXPECT_EQ(c.idle_seconds, 30);
  EXPECT_EQ(c.command_seconds, 10);
  EXPECT_EQ(c.write_seconds, 20);
  EXPECT_TRUE(c.read_login);
  EXPECT_EQ(c.max_article_bytes, 4096);
  EXPECT_EQ(c.log_file, "/var/log/mbnntpd.log");
  ASSERT_EQ(c.groups.size(), 3u);
  // This group has no UTF8 option of its own, so it shows the value of the file-wide "UTF8 STORE"
  // line that stands above it. Group 2 overrides that default with REFUSE on its own line.
  EXPECT_EQ(c.groups[0].utf8_posts, Utf8Posts::store);
  EXPECT_EQ(c.groups[2].utf8_posts, Utf8Posts::refuse);
  // UTF8 carries two separate settings: STORE or REFUSE goes to utf8_posts, YES or NO goes to
  // utf8. That is why "UTF8 REFUSE UTF8 YES" on one GROUP line sets both and the second does not
  // cancel the first.
  EXPECT_TRUE(c.groups[2].utf8);
  EXPECT_EQ(c.groups[0].newsgroup, "fido.ru.anekdot");
  EXPECT_EQ(c.groups[0].area_id, "J/var/fido/anekdot");
  EXPECT_TRUE(c.groups[0].echomail);
  EXPECT_EQ(c.groups[0].aka, "2:5020/1.5");
  // The ';' follows a word without a blank and stands inside quotes; were it taken for a comment,
  // the quote would be left unclosed and the CHARSET option lost.
  EXPECT_EQ(c.groups[0].origin, "My BBS; the best");
  EXPECT_EQ(c.groups[0].charset, "CP866");
  EXPECT_FALSE(c.groups[0].utf8);
  EXPECT_FALSE(c.groups[1].echomail);
  // CP437 is the charset of a group whose line has no CHARSET option.
  EXPECT_EQ(c.groups[1].charset, "CP437");
  // The flag comes from a later line, "UTF8 fido.netmail YES". With a newsgroup as its first word,
  // UTF8 changes that one group instead of the file-wide default.
  EXPECT_TRUE(c.groups[1].utf8);
  ASSERT_EQ(c.users.size(), 2u);
  EXPECT_EQ(c.users[0].real_name, "Joe Random");
  EXPECT_EQ(c.users[0].password_hash, kHash);
  EXPECT_EQ(c.users[0].groups, (std::vector<std::string>{"fido.ru.anekdot", "fido.netmail"}));
  EXPECT_TRUE(c.users[0].may_post);
  EXPECT_FALSE(c.users[1].may_post);
  // Ann's list is "*", which covers the group without naming it. READONLY took away posting and
  // leaves reading as it was.
  EXPECT_TRUE(user_may_read(&c.users[1], c.groups[1]));
  // The function is given a user and a group but not the configuration, so a caller that lets
  // people read without a login cannot pass that setting in here: for this group null is answered
  // with a refusal.
  EXPECT_FALSE(user_may_read(nullptr, c.groups[1]));
}

// The text holds one GROUP line, since the default of utf8_posts can be seen only on a group; the
// other values are those left when their keyword is absent.
TEST(Config, DefaultsWhenEmpty) {
  NntpdConfig c;
  std::string error;
  ASSERT_TRUE(parse_config("GROUP a.b J/x ECHO 2:1/1 o\n", "x", &c, &error));
  EXPECT_TRUE(c.listens.empty());
  EXPECT_EQ(c.plain_auth, PlainAuth::loopback);
  EXPECT_EQ(c.max_clients, 20);
  EXPECT_EQ(c.max_per_address, 5);
  EXPECT_TRUE(c.tls_cert.empty());
  // Without a UTF8 line a post the group's charset cannot hold is refused.
  EXPECT_EQ(c.groups[0].utf8_posts, Utf8Posts::refuse);
  EXPECT_FALSE(c.read_login);
  // 1 << 20 is 1048576 bytes, one mebibyte.
  EXPECT_EQ(c.max_article_bytes, 1 << 20);
}

// A configuration text and the error it must give. ErrorsNameTheLineAndNeverTheHash compares the
// error whole; the test of unreadable tosser files takes it as the beginning of the message, after
// the path, with {dir} standing for the temporary directory.
struct BadCase {
  const char* text;
  const char* error;
};

TEST(Config, ErrorsNameTheLineAndNeverTheHash) {
  // Some cases fix rules that are easy to lose: port 70000 is past 65535; the same address counts
  // as given twice even if one line has TLS and the other has not; a quote does not run on into
  // the next line; a.b and A.B are one newsgroup.
  const BadCase cases[] = {
      {"\n\nFOO 1\n", "c:3: unknown keyword FOO"},
      {"LISTEN nowhere\n", "c:1: LISTEN takes ADDRESS:PORT and optionally TLS"},
      {"LISTEN 1.2.3.4:70000\n", "c:1: LISTEN takes ADDRESS:PORT and optionally TLS"},
      {"LISTEN 1.2.3.4:563 SSL\n", "c:1: LISTEN takes ADDRESS:PORT and optionally TLS"},
      {"LISTEN 1.2.3.4:563\nLISTEN 1.2.3.4:563 TLS\n", "c:2: LISTEN 1.2.3.4:563 is given twice"},
      {"LISTEN 1.2.3.4:563 TLS\n", "c: LISTEN ... TLS needs TLSCERT and TLSKEY"},
      {"TLSCERT /x.pem\n", "c: TLSCERT without TLSKEY"},
      {"TLSKEY /x.key\n", "c: TLSKEY or TLSCHAIN without TLSCERT"},
      {"PLAINAUTH sometimes\n", "c:1: PLAINAUTH takes NO, LOOPBACK or YES"},
      {"MAXPERADDRESS 0\n", "c:1: MAXPERADDRESS takes a number from 1 to 10000"},
      {"COMMANDTIMEOUT 0\n", "c:1: COMMANDTIMEOUT takes seconds from 1 to 3600"},
      {"UTF8 MAYBE\n", "c:1: UTF8 takes STORE or REFUSE"},
      {"GROUP a.b J/x ECHO 2:1/1 o UTF8 SOMETIMES\n", "c:1: UTF8 takes YES, NO, STORE or REFUSE"},
      {"MAXCLIENTS 0\n", "c:1: MAXCLIENTS takes a number from 1 to 10000"},
      {"READLOGIN maybe\n", "c:1: READLOGIN takes YES or NO"},
      {"GROUP a.b J/x ECHO 2:1/1 \"o\nGROUP", "c:1: unclosed quote"},
      {"GROUP a*b J/x ECHO 2:1/1 o\n", "c:1: invalid newsgroup name a*b"},
      {"GROUP a.b Q/x ECHO 2:1/1 o\n", "c:1: invalid area identifier Q/x (a type letter E, F, H, J or S and the base's path)"},
      {"GROUP a.b J/x BOTH 2:1/1 o\n", "c:1: the kind of group is ECHO or NET, not BOTH"},
      {"GROUP a.b J/x ECHO 1/1 o\n", "c:1: invalid address 1/1"},
      {"GROUP a.b J/x ECHO 2:1/1 o CHARSET NOSUCH-9\n", "c:1: unknown charset NOSUCH-9"},
      {"GROUP a.b J/x ECHO 2:1/1 o\nGROUP A.B J/y ECHO 2:1/1 o\n", "c:2: newsgroup A.B is configured twice (first at c:1)"},
      {"GROUP a.b J/x ECHO 2:1/1\n", "c:1: GROUP takes NEWSGROUP AREA-ID ECHO|NET AKA \"ORIGIN\" [CHARSET NAME] [UTF8 YES|NO|STORE|REFUSE] [READONLY YES|NO]"},
      {"CHARSET a.b CP866\n", "c:1: newsgroup a.b is not configured (yet)"},
      {"USER joe \"Joe\" secret123 *\n",
       "c:1: the password of joe is not a crypt(3) hash (make a hash with mbnntpd --hash-password)"},
      // Thirteen characters of crypt's alphabet, but no DES hash ends in 'x'.
      {"USER joe \"Joe\" Passw0rdPassx *\n",
       "c:1: the password of joe is not a crypt(3) hash (make a hash with mbnntpd --hash-password)"},
      {"USER joe \"Joe\" $9$salt$hash *\n",
       "c:1: the password of joe is a hash of a method crypt(3) on this system does not know (make a hash with "
       "mbnntpd --hash-password)"},
      {"USER joe \"Joe\" $6$s$h a.b\n", "c:1: USER joe names the unknown newsgroup a.b"},
      {"USER joe \"Joe\" $6$s$h * ADMIN\n", "c:1: unknown USER option ADMIN"},
  };
  for (const BadCase& b : cases) {
    NntpdConfig c;
    // 99 differs from the default of 20, so the check after the parse notices both a partly
    // written result and one reset to defaults. The parser has to build its result aside and hand
    // it over on success, or a failed reread would damage the configuration in use.
    c.max_clients = 99;
    std::string error;
    EXPECT_FALSE(parse_config(b.text, "c", &c, &error)) << b.text;
    // Comparing the whole message also proves that the refused password word is not in it: for joe
    // the error gives the login and leaves out secret123.
    EXPECT_EQ(error, b.error) << b.text;
    EXPECT_EQ(c.max_clients, 99) << "a failed parse leaves the old configuration";
  }
}

TEST(Config, TakesATraditionalDesHashWhereCryptChecksIt) {
  // crypt("x", "ab") of the C library; whether this system still checks
  // DES decides whether the line is taken.
  NntpdConfig c;
  std::string error;
  // The word has the traditional form of 13 characters: the salt "ab" and 11 of hash. Asking the
  // platform first lets the test hold on systems with and without DES, as the parser must give the
  // same answer.
  const bool des_known = platform::crypt_knows_method("abiQ6Ep3EYTHc");
  EXPECT_EQ(parse_config("USER joe \"Joe\" abiQ6Ep3EYTHc *\n", "c", &c, &error), des_known) << error;
  // A user entry exists only if the line was taken, so the index below depends on this condition.
  if (des_known) {
    EXPECT_TRUE(platform::password_matches("x", c.users[0].password_hash));
  }
}

TEST(Config, LoadsAFileAndTellsAMissingOne) {
  NntpdConfig c;
  std::string error;
  EXPECT_FALSE(load_config_file("/nonexistent/mbnntpd.cfg", &c, &error));
  // The failure comes before any line is parsed, so the message has the path but no line number.
  EXPECT_EQ(error, "cannot open the configuration /nonexistent/mbnntpd.cfg");
}

TEST(Passwords, CryptHashesMatchOnlyTheirPassword) {
  const std::string hash = platform::hash_password("s3cret pass");
  ASSERT_FALSE(hash.empty());
  // The alphabet of traditional DES hashes has no '$', so finding one shows that a newer method
  // with a $id$ prefix was used.
  EXPECT_NE(hash.find('$'), std::string::npos);
  EXPECT_TRUE(platform::password_matches("s3cret pass", hash));
  // A beginning of the right password must not match, which a comparison cut short would let
  // through.
  EXPECT_FALSE(platform::password_matches("s3cret", hash));
  EXPECT_FALSE(platform::password_matches("", hash));
  // An empty hash and "*" are not the result of hashing a password, so they must match none.
  EXPECT_FALSE(platform::password_matches("x", ""));
  EXPECT_FALSE(platform::password_matches("x", "*"));
  // A SHA-512 hash made by another program (crypt of Python's standard library).
  EXPECT_TRUE(platform::password_matches(
      "secret", "$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq.H91p5hVO1"));
}

TEST(Config, SerialFileForMsgidSerials) {
  NntpdConfig c;
  std::string error;
  ASSERT_TRUE(parse_config("SERIALFILE /var/lib/mbnntpd/msgid.serial\n", "test.cfg", &c, &error)) << error;
  EXPECT_EQ(c.serial_file, "/var/lib/mbnntpd/msgid.serial");
  // The same config and error string are used again: the keyword without its path fails, and the
  // new message replaces whatever the string held.
  EXPECT_FALSE(parse_config("SERIALFILE\n", "test.cfg", &c, &error));
  EXPECT_EQ(error, "test.cfg:1: SERIALFILE takes a path");
}


// ---- Groups from the tosser's configuration ------------------------------

// A husky fidoconfig as a sysop writes it: areas of several formats, the
// default Squish, netmail, the bad and dupe areas, a passthrough area and
// one on a DOS drive nobody mapped.
constexpr char kFidoconfig[] =
    "# the tosser's areas\n"
    "set BASES=/srv/fido\n"
    "Address 2:5020/1\n"
    "NetmailArea NetMail   [BASES]/netmail -b Msg\n"
    "BadArea     BAD       [BASES]/bad -b Jam\n"
    "DupeArea    DUPES     [BASES]/dupes\n"
    "EchoArea RU.LINUX     [BASES]/ru.linux -b Jam -d \"Linux, in Russian\"\n"
    "EchoArea RU.FIDONET   [BASES]/rufido -$m 500\n"
    "EchoArea SU.GENERAL   [BASES]/sugeneral -b Msg\n"
    "EchoArea RU.RELAY     passthrough\n"
    "EchoArea RU.DOS       C:\\FIDO\\RUDOS -b Squish\n"
    "LocalArea LOCAL.TEST  [BASES]/local -b Jam\n";

// CrashMail II's own keywords around its areas (as in its sample prefs).
constexpr char kCrashmailPrefs[] =
    "; CrashMail II configuration\n"
    "SYSOP \"Pat Example\"\n"
    "AKA 2:5020/1\n"
    "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"/srv/ftn/netmail\"\n"
    "AREA \"BAD\" 2:5020/1 JAM \"/srv/ftn/bad\"\n"
    "AREA \"DEFAULT\" 2:5020/1 JAM \"/srv/ftn/%l\"\n"
    "AREA \"DEMO.CHAT\" 2:5020/1 JAM \"/srv/ftn/demo.chat\"\n"
    "DESCRIPTION \"Demo chatter\"\n"
    "KEEPNUM 1000\n"
    "AREA \"DEMO.RELAY\" 2:5020/1\n";

// The parts of a group that differ from area to area under one GROUPS line. The settings that the
// line gives to its groups alike, such as aka and origin, are checked apart.
struct GroupLine {
  std::string newsgroup, area_id;
  bool echomail;
  bool read_only;
  // EXPECT_EQ on two vectors needs this operator for the elements; the default one compares the
  // fields in turn.
  friend bool operator==(const GroupLine&, const GroupLine&) = default;
  // GoogleTest finds this operator through the type and prints readable lines on a mismatch, where
  // it would otherwise dump bytes.
  friend std::ostream& operator<<(std::ostream& out, const GroupLine& g) {
    return out << g.newsgroup << " " << g.area_id << (g.echomail ? " ECHO" : " NET")
               << (g.read_only ? " read-only" : "");
  }
};

// Keeps the order of config.groups, so comparing the result with a list also checks that groups
// follow the order of the areas in the tosser's file.
std::vector<GroupLine> group_lines(const NntpdConfig& c) {
  std::vector<GroupLine> lines;
  for (const GroupConfig& g : c.groups) lines.push_back({g.newsgroup, g.area_id, g.echomail, g.read_only});
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// GoogleTest makes a new fixture for each test, so a test may overwrite "config" without
// disturbing others. No mbnntpd.cfg is written: its path serves as the source name, from which
// relative FROM paths and error prefixes are made.
class CatalogueGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(dir_.file("config"), kFidoconfig);
    testing::write_text(dir_.file("crashmail.prefs"), kCrashmailPrefs);
  }
  // Parses `text` as the file mbnntpd.cfg beside the tosser's files.
  bool parse(const std::string& text) {
    // A failed parse leaves the old configuration in place, so without this reset a test that
    // parses several texts could see groups from an earlier one.
    config_ = NntpdConfig();
    return parse_config(text, dir_.file("mbnntpd.cfg"), &config_, &error_);
  }
  std::string here(const std::string& rest) const { return dir_.file(rest); }

  // A tosser's configuration splits its words at blanks, as users' paths
  // there hold none.
  testing::TempDir dir_{testing::TempDir::blank_free_parent()};
  NntpdConfig config_;
  std::string error_;
};

TEST_F(CatalogueGroups, EveryAreaWithABaseIsAGroupNamedByItsTag) {
  ASSERT_TRUE(parse("GROUPS * FROM " + here("config") + " 2:5020/1.5 \"Linux BBS\"\n")) << error_;
  // Tags become newsgroup names in lower case, and the letter of the area identifier follows the
  // base type: Msg gives F, Jam gives J, and no -b gives S. For example, RU.FIDONET at
  // [BASES]/rufido becomes S/srv/fido/rufido. The bad and dupe areas start out read-only, and a
  // local area counts as echomail.
  const std::vector<GroupLine> expected = {
      {"netmail", "F/srv/fido/netmail", false, false},
      {"bad", "J/srv/fido/bad", true, true},
      {"dupes", "S/srv/fido/dupes", true, true},
      {"ru.linux", "J/srv/fido/ru.linux", true, false},
      {"ru.fidonet", "S/srv/fido/rufido", true, false},
      {"su.general", "F/srv/fido/sugeneral", true, false},
      {"local.test", "J/srv/fido/local", true, false},
  };
  EXPECT_EQ(group_lines(config_), expected);
  for (const GroupConfig& g : config_.groups) {
    EXPECT_EQ(g.aka, "2:5020/1.5") << g.newsgroup;
    EXPECT_EQ(g.origin, "Linux BBS") << g.newsgroup;
    EXPECT_EQ(g.charset, "CP437") << g.newsgroup;
    EXPECT_EQ(g.utf8_posts, Utf8Posts::refuse) << g.newsgroup;
  }
  // The description comes from the -d option, its quoted comma and blanks kept; an area without -d
  // gets an empty one.
  EXPECT_EQ(config_.groups[3].description, "Linux, in Russian");
  EXPECT_EQ(config_.groups[4].description, "");
  // One line for each area left out, none for the areas taken.
  const std::string cfg = here("mbnntpd.cfg") + ":1: GROUPS: the tag ";
  // This has to stop the test on a mismatch, since the lines below index the list.
  ASSERT_EQ(config_.warnings.size(), 2u) << joined(config_.warnings);
  EXPECT_EQ(config_.warnings[0], cfg + "RU.RELAY at " + here("config") + ":10 left out: passthrough area (no message base)");
  EXPECT_TRUE(config_.warnings[1].starts_with(cfg + "RU.DOS at " + here("config") + ":11 left out: "))
      << config_.warnings[1];
}

TEST_F(CatalogueGroups, MasksChooseTheAreasAndDefaultsApplyToEach) {
  // The ! mask takes RU.FIDONET back out of what ru.* chose, and masks ignore letter case.
  // READONLY NO on the second line overrides the read-only start of a bad area.
  ASSERT_TRUE(parse("GROUPS ru.*,SU.*,!RU.FIDO* FROM config 2:5020/1 o CHARSET CP866 UTF8 YES UTF8 STORE\n"
                    "GROUPS bad FROM config 2:5020/1 o READONLY NO\n"))
      << error_;
  const std::vector<GroupLine> expected = {
      {"ru.linux", "J/srv/fido/ru.linux", true, false},
      {"su.general", "F/srv/fido/sugeneral", true, false},
      {"bad", "J/srv/fido/bad", true, false},
  };
  EXPECT_EQ(group_lines(config_), expected);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(config_.groups[i].charset, "CP866");
    EXPECT_TRUE(config_.groups[i].utf8);
    EXPECT_EQ(config_.groups[i].utf8_posts, Utf8Posts::store);
  }
  // Options belong to their own GROUPS line: CP866 from the first does not carry over to the
  // second.
  EXPECT_EQ(config_.groups[2].charset, "CP437");
  // The passthrough and the unmapped area matched the first mask; the
  // second GROUPS line reads the same file and says nothing of them again.
  EXPECT_EQ(config_.warnings.size(), 2u) << joined(config_.warnings);
}

TEST_F(CatalogueGroups, LinesAfterTheGroupsLineSetOneGroup) {
  // The order of lines matters: the file-wide UTF8 default stands before GROUPS, while lines that
  // change one group, and USER lines that name groups, must follow it because they look the
  // newsgroup up at once.
  ASSERT_TRUE(parse("UTF8 STORE\n"
                    "GROUPS * FROM config 2:5020/1 o\n"
                    "CHARSET RU.LINUX CP866\n"
                    "UTF8 ru.linux YES\n"
                    "UTF8 su.general REFUSE\n"
                    "READONLY local.test YES\n"
                    "READONLY dupes NO\n"
                    "USER joe \"Joe\" $6$s$h ru.linux,netmail\n"))
      << error_;
  const GroupConfig* linux = find_group(config_, "ru.linux");
  ASSERT_NE(linux, nullptr);
  EXPECT_EQ(linux->charset, "CP866");
  EXPECT_TRUE(linux->utf8);
  // "UTF8 ru.linux YES" changed the other setting, so STORE from the first line still holds.
  EXPECT_EQ(linux->utf8_posts, Utf8Posts::store);
  EXPECT_EQ(find_group(config_, "su.general")->utf8_posts, Utf8Posts::refuse);
  EXPECT_TRUE(find_group(config_, "local.test")->read_only);
  EXPECT_FALSE(find_group(config_, "dupes")->read_only);
  // No line names this group, so it keeps the read-only state of a bad area, while dupes was
  // opened by its READONLY line.
  EXPECT_TRUE(find_group(config_, "bad")->read_only);
}

TEST_F(CatalogueGroups, ACrashmailConfigurationByNameOrKind) {
  testing::write_text(here("tosser.cfg"), kCrashmailPrefs);
  // crashmail.prefs is told by its name; any other name by the kind given.
  for (const std::string line : {"GROUPS * FROM crashmail.prefs 2:5020/1 o\n",
                                 "GROUPS * FROM tosser.cfg crashmail 2:5020/1 o\n"}) {
    ASSERT_TRUE(parse(line)) << error_;
    const std::vector<GroupLine> expected = {
        {"netmail", "F/srv/ftn/netmail", false, false},
        {"bad", "J/srv/ftn/bad", true, true},
        {"demo.chat", "J/srv/ftn/demo.chat", true, false},
    };
    EXPECT_EQ(group_lines(config_), expected) << line;
    // The DESCRIPTION line has no tag of its own and applies to the AREA line before it.
    EXPECT_EQ(config_.groups[2].description, "Demo chatter");
    // The one warning is for DEMO.RELAY, which has no base. The DEFAULT area gives neither a group
    // nor a warning.
    ASSERT_EQ(config_.warnings.size(), 1u) << joined(config_.warnings);
    EXPECT_NE(config_.warnings[0].find("the tag DEMO.RELAY at "), std::string::npos) << config_.warnings[0];
  }
}

TEST_F(CatalogueGroups, ANewsgroupNamedTwiceNamesBothPlaces) {
  const std::string cfg = here("mbnntpd.cfg");
  const std::string tag = " (the tag RU.LINUX at " + here("config") + ":7)";
  EXPECT_FALSE(parse("GROUP ru.linux J/x ECHO 2:5020/1 o\nGROUPS RU.* FROM config 2:5020/1 o\n"));
  EXPECT_EQ(error_, cfg + ":2" + tag + ": newsgroup ru.linux is configured twice (first at " + cfg + ":1)");
  EXPECT_FALSE(parse("GROUPS RU.* FROM config 2:5020/1 o\n\nGROUP RU.Linux J/x ECHO 2:5020/1 o\n"));
  EXPECT_EQ(error_, cfg + ":3: newsgroup RU.Linux is configured twice (first at " + cfg + ":1" + tag + ")");
  EXPECT_FALSE(parse("GROUPS RU.LINUX FROM config 2:5020/1 o\nGROUPS * FROM config 2:5020/1 o\n"));
  EXPECT_EQ(error_, cfg + ":2" + tag + ": newsgroup ru.linux is configured twice (first at " + cfg + ":1" + tag + ")");
}

TEST_F(CatalogueGroups, ATosserConfigurationThatCannotBeReadIsAnError) {
  // The two tags differ only in letter case, which makes them the same tag and the whole file an
  // error.
  testing::write_text(here("twice"), "EchoArea A.B /x/a\nEchoArea a.b /x/b\n");
  // The content is the same sort of line as in the file above, but neither the name "odd" nor a
  // kind word tells the format, so it is refused.
  testing::write_text(here("odd"), "EchoArea A.B /x/a\n");
  const std::string cfg = here("mbnntpd.cfg");
  // A list made up of exclusions alone, or with an empty mask between commas, is refused instead
  // of choosing nothing. A READONLY line above GROUPS fails because the group does not exist yet
  // at that point.
  const BadCase cases[] = {
      {"GROUPS * FROM nothing.here 2:5020/1 o\n", ":1: GROUPS cannot read the areas of {dir}/nothing.here: "},
      {"GROUPS * FROM twice fidoconfig 2:5020/1 o\n",
       ":1: GROUPS cannot read the areas of {dir}/twice: {dir}/twice:2: the tag a.b is defined twice (first at "
       "{dir}/twice:1)"},
      {"GROUPS * FROM odd 2:5020/1 o\n", ":1: GROUPS cannot read the areas of {dir}/odd: "},
      {"GROUPS * config 2:5020/1 o\n", ":1: GROUPS takes MASKS FROM FILE"},
      {"GROUPS * FROM config\n", ":1: GROUPS takes MASKS FROM FILE"},
      {"GROUPS * FROM config squish\n", ":1: GROUPS takes MASKS FROM FILE"},
      {"GROUPS !RU.* FROM config 2:5020/1 o\n", ":1: GROUPS takes masks of area tags (RU.*,FIDO.*,!*.LOCAL), not !RU.*"},
      {"GROUPS RU.*,,SU.* FROM config 2:5020/1 o\n", ":1: GROUPS takes masks of area tags"},
      {"GROUPS * FROM config 5020/1 o\n", ":1: invalid address 5020/1"},
      {"GROUPS * FROM config 2:5020/1 o ORIGIN x\n", ":1: unknown GROUPS option ORIGIN"},
      {"GROUPS * FROM config 2:5020/1 o READONLY sometimes\n", ":1: READONLY takes YES or NO"},
      {"READONLY ru.linux YES\nGROUPS * FROM config 2:5020/1 o\n", ":1: newsgroup ru.linux is not configured (yet)"},
      {"GROUPS * FROM config 2:5020/1 o\nREADONLY ru.linux\n", ":2: READONLY takes a newsgroup and YES or NO"},
  };
  for (const BadCase& b : cases) {
    EXPECT_FALSE(parse(b.text)) << b.text;
    std::string expected = cfg + b.error;
    // Replaces each {dir}, five characters long, by the real directory, as one message can hold it
    // several times: the duplicate tag names the file three times.
    for (size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}")) {
      expected.replace(at, 5, dir_.path());
    }
    // Only the beginning is compared, because some expected texts stop before the reason or the
    // rest of the usage line.
    EXPECT_TRUE(error_.starts_with(expected)) << error_ << "\nwanted\n" << expected;
  }
}

TEST_F(CatalogueGroups, WhatIsNoGroupIsSaidAndTheRestServed) {
  // A tag no newsgroup can be named after, an area whose base cannot be
  // named here, a mask that matches nothing, and an undefined variable:
  // each one line, and the configuration stands.
  testing::write_text(here("config"), "EchoArea ODD!TAG /srv/odd -b Jam\n"
                                      "EchoArea FINE /srv/[NOWHERE]fine -b Jam\n"
                                      "EchoArea GONE Z:\\GONE -b Jam\n");
  ASSERT_TRUE(parse("GROUPS * FROM config 2:5020/1 o\nGROUPS NO.SUCH.* FROM config 2:5020/1 o\n")) << error_;
  // The unset variable becomes empty text, so /srv/[NOWHERE]fine turns into /srv/fine and the area
  // is still served.
  EXPECT_EQ(group_lines(config_), (std::vector<GroupLine>{{"fine", "J/srv/fine", true, false}}));
  const std::string cfg = here("mbnntpd.cfg");
  const std::string text = joined(config_.warnings);
  ASSERT_EQ(config_.warnings.size(), 4u) << text;
  EXPECT_EQ(config_.warnings[0], cfg + ":1: " + here("config") + ":2: [NOWHERE] is not set: it stands for nothing");
  EXPECT_EQ(config_.warnings[1],
            cfg + ":1: GROUPS: the tag ODD!TAG at " + here("config") + ":1 left out: odd!tag cannot be a newsgroup name");
  EXPECT_TRUE(config_.warnings[2].starts_with(cfg + ":1: GROUPS: the tag GONE at " + here("config") + ":3 left out: "))
      << text;
  // A mask that matches no area is not an error; the warning bears the number of its own GROUPS
  // line, 2.
  EXPECT_EQ(config_.warnings[3], cfg + ":2: GROUPS: no area of " + here("config") + " matches NO.SUCH.*");
}

TEST_F(CatalogueGroups, ReadOnlyGroupLines) {
  ASSERT_TRUE(parse("GROUP a.b J/x ECHO 2:1/1 o READONLY YES\nGROUP c.d J/y ECHO 2:1/1 o\n")) << error_;
  EXPECT_TRUE(config_.groups[0].read_only);
  EXPECT_FALSE(config_.groups[1].read_only);
}

}  // namespace
}  // namespace morvalen::nntpd
