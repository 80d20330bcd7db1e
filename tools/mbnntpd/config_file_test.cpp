// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/config_file.h"

#include <gtest/gtest.h>

#include "platform/network.h"

namespace morvalen::nntpd {
namespace {

constexpr char kHash[] = "$6$salt$0123456789abcdef";

TEST(Config, ReadsEveryKeyword) {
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
  EXPECT_EQ(c.listens, (std::vector<ListenConfig>{{"[::1]:2119", false}, {"0.0.0.0:563", true}}));
  EXPECT_EQ(c.tls_cert, "/etc/ssl/certs/news.pem");
  EXPECT_EQ(c.tls_key, "/etc/ssl/private/news.key");
  EXPECT_EQ(c.tls_chain, "/etc/ssl/certs/chain.pem");
  EXPECT_EQ(c.plain_auth, PlainAuth::yes);
  EXPECT_EQ(c.max_clients, 7);
  EXPECT_EQ(c.max_per_address, 2);
  EXPECT_EQ(c.idle_seconds, 30);
  EXPECT_EQ(c.command_seconds, 10);
  EXPECT_EQ(c.write_seconds, 20);
  EXPECT_TRUE(c.read_login);
  EXPECT_EQ(c.max_article_bytes, 4096);
  EXPECT_EQ(c.log_file, "/var/log/mbnntpd.log");
  ASSERT_EQ(c.groups.size(), 3u);
  EXPECT_EQ(c.groups[0].utf8_posts, Utf8Posts::store);
  EXPECT_EQ(c.groups[2].utf8_posts, Utf8Posts::refuse);
  EXPECT_TRUE(c.groups[2].utf8);
  EXPECT_EQ(c.groups[0].newsgroup, "fido.ru.anekdot");
  EXPECT_EQ(c.groups[0].area_id, "J/var/fido/anekdot");
  EXPECT_TRUE(c.groups[0].echomail);
  EXPECT_EQ(c.groups[0].aka, "2:5020/1.5");
  EXPECT_EQ(c.groups[0].origin, "My BBS; the best");
  EXPECT_EQ(c.groups[0].charset, "CP866");
  EXPECT_FALSE(c.groups[0].utf8);
  EXPECT_FALSE(c.groups[1].echomail);
  EXPECT_EQ(c.groups[1].charset, "CP437");
  EXPECT_TRUE(c.groups[1].utf8);
  ASSERT_EQ(c.users.size(), 2u);
  EXPECT_EQ(c.users[0].real_name, "Joe Random");
  EXPECT_EQ(c.users[0].password_hash, kHash);
  EXPECT_EQ(c.users[0].groups, (std::vector<std::string>{"fido.ru.anekdot", "fido.netmail"}));
  EXPECT_TRUE(c.users[0].may_post);
  EXPECT_FALSE(c.users[1].may_post);
  EXPECT_TRUE(user_may_read(&c.users[1], c.groups[1]));
  EXPECT_FALSE(user_may_read(nullptr, c.groups[1]));
}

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
  EXPECT_EQ(c.max_article_bytes, 1 << 20);
}

struct BadCase {
  const char* text;
  const char* error;
};

TEST(Config, ErrorsNameTheLineAndNeverTheHash) {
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
      {"GROUP a.b J/x ECHO 2:1/1 o\nGROUP A.B J/y ECHO 2:1/1 o\n", "c:2: newsgroup A.B is configured twice"},
      {"GROUP a.b J/x ECHO 2:1/1\n", "c:1: GROUP takes NEWSGROUP AREA-ID ECHO|NET AKA \"ORIGIN\" [CHARSET NAME] [UTF8 YES|NO|STORE|REFUSE]"},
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
    c.max_clients = 99;
    std::string error;
    EXPECT_FALSE(parse_config(b.text, "c", &c, &error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
    EXPECT_EQ(c.max_clients, 99) << "a failed parse leaves the old configuration";
  }
}

TEST(Config, TakesATraditionalDesHashWhereCryptChecksIt) {
  // crypt("x", "ab") of the C library; whether this system still checks
  // DES decides whether the line is taken.
  NntpdConfig c;
  std::string error;
  const bool des_known = platform::crypt_knows_method("abiQ6Ep3EYTHc");
  EXPECT_EQ(parse_config("USER joe \"Joe\" abiQ6Ep3EYTHc *\n", "c", &c, &error), des_known) << error;
  if (des_known) {
    EXPECT_TRUE(platform::password_matches("x", c.users[0].password_hash));
  }
}

TEST(Config, LoadsAFileAndTellsAMissingOne) {
  NntpdConfig c;
  std::string error;
  EXPECT_FALSE(load_config_file("/nonexistent/mbnntpd.cfg", &c, &error));
  EXPECT_EQ(error, "cannot open the configuration /nonexistent/mbnntpd.cfg");
}

TEST(Passwords, CryptHashesMatchOnlyTheirPassword) {
  const std::string hash = platform::hash_password("s3cret pass");
  ASSERT_FALSE(hash.empty());
  EXPECT_NE(hash.find('$'), std::string::npos);
  EXPECT_TRUE(platform::password_matches("s3cret pass", hash));
  EXPECT_FALSE(platform::password_matches("s3cret", hash));
  EXPECT_FALSE(platform::password_matches("", hash));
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
  EXPECT_FALSE(parse_config("SERIALFILE\n", "test.cfg", &c, &error));
  EXPECT_EQ(error, "test.cfg:1: SERIALFILE takes a path");
}

}  // namespace
}  // namespace morvalen::nntpd
