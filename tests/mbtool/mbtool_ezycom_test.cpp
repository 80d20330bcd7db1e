// SPDX-License-Identifier: MIT
// mbtool end to end on Ezycom areas whose file names other Ezycom programs
// must agree with: area 1000 under the three-digit names, the warning of
// check about three-digit and four-digit files in one group directory, a
// base of Ezycom 1.10, and the audit-request attribute.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

bool ezycom_built() { return std::string(MBTOOL_TEST_FORMATS).find('E') != std::string::npos; }

// The names in `directory`, sorted.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One 186-byte header as another Ezycom program writes it: text offset and
// length at 4 and 8, the date at 33, names and subject length-prefixed at
// 41, 77 and 113.
std::vector<uint8_t> peer_header(uint32_t text_start, uint32_t text_length,
                                 const std::string& from, const std::string& subject) {
  std::vector<uint8_t> b(186, 0);
  put16(b, 4, text_start);
  put16(b, 8, text_length);
  put16(b, 33, 0x48E0);  // 09:07:00
  put16(b, 35, 0x2025);  // 5 January 1996
  put16(b, 37, 0x48E0);
  put16(b, 39, 0x2025);
  const std::string to = "Sysop";
  b[41] = static_cast<uint8_t>(to.size());
  std::copy(to.begin(), to.end(), b.begin() + 42);
  b[77] = static_cast<uint8_t>(from.size());
  std::copy(from.begin(), from.end(), b.begin() + 78);
  b[113] = static_cast<uint8_t>(subject.size());
  std::copy(subject.begin(), subject.end(), b.begin() + 114);
  return b;
}

// An Ezycom base under `base` as another program leaves it, with one message
// in area `area` stored in AREA<group>/MsgH<digits>.BBS.
void write_peer_base(const std::string& base, const std::string& group, const std::string& digits,
                     const std::string& subject) {
  std::filesystem::create_directories(base + group);
  const std::string text("Peer text\r\0", 11);
  write_bytes(base + group + "/MsgH" + digits + ".BBS",
              peer_header(0, static_cast<uint32_t>(text.size()), "Peer Program", subject));
  write_text(base + group + "/MsgT" + digits + ".BBS", text);
  write_bytes(base + "MsgFast.Bbs", {});
  write_bytes(base + "MsgExprt.Bbs", std::vector<uint8_t>(1024, 0));
  write_bytes(base + "MsgCount.Bbs", std::vector<uint8_t>(2048, 0));
}

RunResult post(const std::string& area, const std::string& subject,
               const std::string& attrs = "local") {
  return mbtool({"post", area, "--from", "Joe User", "--to", "Sysop", "--subject", subject,
                 "--date", "03-14-96", "--time", "09:26", "--attr", attrs},
                "Hello\n");
}

TEST(MbtoolEzycom, Area1000IsCreatedUnderTheThreeDigitNames) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  std::string area = "E1000" + dir.path() + "/ezy/";
  RunResult created = mbtool({"create", area});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  ASSERT_EQ(post(area, "First").exit_code, 0);
  EXPECT_EQ(names_in(dir.file("ezy/AREA10")),
            (std::vector<std::string>{"msgh100.bbs", "msgt100.bbs"}));
  EXPECT_EQ(read_bytes(dir.file("ezy/AREA10/msgh100.bbs")).size(), 186u);
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_EQ(checked.out, "no problems found\n");
}

// An Ezycom identifier whose area number is missing or short is refused
// with the rule, and nothing is created: not the base directory it names,
// not the relative one its misread characters would make.
TEST(MbtoolEzycom, CreateRefusesAnIdentifierWithoutAnAreaNumber) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir, cwd;
  for (const std::string& area : {"E" + dir.path() + "/ezy/", "E7" + dir.path() + "/ezy/"}) {
    RunResult created = mbtool({"create", area}, {}, cwd.path());
    EXPECT_EQ(created.exit_code, 1) << area;
    EXPECT_NE(created.err.find("does not begin with an area number"), std::string::npos)
        << created.err;
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_TRUE(names_in(cwd.path()).empty());
}

// A message another program left in AREA10/MsgH100.BBS is area 1000's:
// mbtool lists it, posts after it, checks the area clean and copies it.
TEST(MbtoolEzycom, Area1000SharesItsFilesWithOtherPrograms) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  const std::string base = dir.path() + "/ezy/";
  write_peer_base(base, "AREA10", "100", "From the peer");
  std::string area = "E1000" + base;

  RunResult created = mbtool({"create", area});
  EXPECT_EQ(created.exit_code, 1);  // it holds a message already
  ASSERT_EQ(post(area, "From mbtool").exit_code, 0);
  EXPECT_EQ(read_bytes(base + "AREA10/MsgH100.BBS").size(), 2u * 186);
  EXPECT_EQ(names_in(base + "AREA10"), (std::vector<std::string>{"MsgH100.BBS", "MsgT100.BBS"}));

  RunResult listed = mbtool({"list", area});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
  EXPECT_LT(listed.out.find("From the peer"), listed.out.find("From mbtool")) << listed.out;
  EXPECT_NE(listed.out.find("01-05-96 09:07  Peer Program"), std::string::npos) << listed.out;
  RunResult read = mbtool({"read", area, "1"});
  EXPECT_NE(read.out.find("\nPeer text\n"), std::string::npos) << read.out;

  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_EQ(checked.out, "no problems found\n");

  // Copied into area 1000 of a new base, the messages land in its MsgH100.BBS;
  // and back out of it into another format.
  std::string copy = "E1000" + dir.path() + "/copy/";
  RunResult copied = mbtool({"copy", area, copy});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_NE(copied.out.find("copied 2 messages"), std::string::npos) << copied.out;
  EXPECT_EQ(read_bytes(dir.file("copy/AREA10/msgh100.bbs")).size(), 2u * 186);
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy/AREA10/msgh1000.bbs")));
  std::string msgdir = "F" + dir.path() + "/msgs";
  ASSERT_EQ(mbtool({"copy", copy, msgdir}).exit_code, 0);
  RunResult back = mbtool({"list", msgdir});
  EXPECT_NE(back.out.find("From the peer"), std::string::npos) << back.out;
  EXPECT_NE(back.out.find("From mbtool"), std::string::npos) << back.out;
}

// Areas 1001 to 1024 keep four digits; a three-digit file beside them in
// AREA11 is another program's name for one of them, which check warns of.
TEST(MbtoolEzycom, CheckWarnsOfThreeAndFourDigitFilesInOneGroupDirectory) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  const std::string base = dir.path() + "/ezy/";
  std::string area = "E1001" + base;
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  ASSERT_EQ(post(area, "Area 1001").exit_code, 0);
  EXPECT_EQ(names_in(base + "AREA11"),
            (std::vector<std::string>{"msgh1001.bbs", "msgt1001.bbs"}));
  RunResult clean = mbtool({"check", area});
  EXPECT_EQ(clean.out, "no problems found\n");

  write_bytes(base + "AREA11/MSGH100.BBS", {});
  write_bytes(base + "AREA11/MSGT100.BBS", {});
  RunResult warned = mbtool({"check", area});
  EXPECT_EQ(warned.exit_code, 0) << warned.out;  // no damage
  // The directory as the system names it, not as Ezycom spells it inside.
  EXPECT_NE(warned.out.find("warning: " + base +
                            "AREA11: holds three-digit area files (MSGH100.BBS) and "
                            "four-digit ones (msgh1001.bbs)"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find("cannot tell these areas apart\n"), std::string::npos) << warned.out;
  EXPECT_EQ(warned.out.substr(warned.out.rfind('\n', warned.out.size() - 2) + 1),
            "no problems found, 1 warning\n");

  // A damaged base with the same names: the problem counts, the warning too.
  // (The export flags as the format spells them: check reads the file the
  // format uses, not another spelling beside it.)
  write_bytes(base + "msgexprt.bbs", std::vector<uint8_t>(10, 0));
  RunResult both = mbtool({"check", area});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_NE(both.out.find("1 problem found, 1 warning\n"), std::string::npos) << both.out;
}

// A base an earlier version wrote keeps area 1000 in msgh1000.bbs: mbtool
// still reads it there, and check says that other programs do not.
TEST(MbtoolEzycom, CheckWarnsOfArea1000UnderItsOldFourDigitNames) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  const std::string base = dir.path() + "/ezy/";
  write_peer_base(base, "AREA10", "1000", "Kept in the old names");
  std::string area = "E1000" + base;
  RunResult listed = mbtool({"list", area});
  EXPECT_NE(listed.out.find("Kept in the old names"), std::string::npos) << listed.out;
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_NE(checked.out.find("area 1000 is kept under the four-digit names msgh1000.bbs and "
                             "msgt1000.bbs, which other Ezycom programs do not open"),
            std::string::npos)
      << checked.out;
  EXPECT_FALSE(std::filesystem::exists(base + "AREA10/msgh100.bbs"));  // check creates nothing
}

// An Ezycom 1.10 system as it leaves its base: CONFIG.EZY above the message
// base says 1.10g, area 1200's message is in AREA12/MH01200.BBS, and the
// summary files are of 1.10's sizes. mbtool reads, posts, packs and checks
// it by the four-digit identifier (the configuration tells the layout) or
// the five-digit one (the identifier does); without the configuration, the
// four digits are 1.02's, which has no area 1200.
TEST(MbtoolEzycom, ABaseOfEzycom110) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  const std::string base = dir.path() + "/msgbase/";
  std::filesystem::create_directories(base + "AREA12");
  std::vector<uint8_t> config(2048, 0);
  const std::string version = "1.10g";
  config[0] = static_cast<uint8_t>(version.size());
  std::copy(version.begin(), version.end(), config.begin() + 1);
  write_bytes(dir.path() + "/CONFIG.EZY", config);
  const std::string text("Peer text\r\0", 11);
  write_bytes(base + "AREA12/MH01200.BBS",
              peer_header(0, static_cast<uint32_t>(text.size()), "Peer Program", "From the peer"));
  write_text(base + "AREA12/MT01200.BBS", text);
  write_bytes(base + "MSGFAST.BBS", {});
  write_bytes(base + "MSGEXPRT.BBS", std::vector<uint8_t>(1536, 0));
  write_bytes(base + "MSGCOUNT.BBS", std::vector<uint8_t>(3072, 0));
  const std::string area = "E1200" + base;

  ASSERT_EQ(post(area, "From mbtool").exit_code, 0);
  EXPECT_EQ(names_in(base + "AREA12"), (std::vector<std::string>{"MH01200.BBS", "MT01200.BBS"}));
  RunResult listed = mbtool({"list", "E01200" + base});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_LT(listed.out.find("From the peer"), listed.out.find("From mbtool")) << listed.out;
  RunResult info = mbtool({"info", area});
  EXPECT_NE(info.out.find("Ezycom 1.10 ("), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("CONFIG.EZY (version 1.10g)"), std::string::npos) << info.out;

  ASSERT_EQ(mbtool({"delete", area, "1"}).exit_code, 0);
  RunResult packed = mbtool({"pack", area});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  EXPECT_EQ(read_bytes(base + "AREA12/MH01200.BBS").size(), 186u);
  RunResult checked = mbtool({"check", area});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_EQ(checked.out, "no problems found\n");
  listed = mbtool({"list", area});
  EXPECT_EQ(listed.out.find("From the peer"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("From mbtool"), std::string::npos) << listed.out;

  std::filesystem::remove(dir.path() + "/CONFIG.EZY");
  EXPECT_NE(mbtool({"list", area}).exit_code, 0);
  EXPECT_EQ(mbtool({"list", "E01200" + base}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(base + "AREA12/msgh120.bbs"));
}

// Ezycom keeps audit-request as bit 0x40 of the net attribute byte (31).
TEST(MbtoolEzycom, AuditRequestIsStoredAndReadBack) {
  if (!ezycom_built()) GTEST_SKIP() << "Ezycom is not built";
  TempDir dir;
  std::string area = area_id('E', dir.path());
  ASSERT_EQ(mbtool({"create", area}).exit_code, 0);
  RunResult posted = post(area, "Audit", "audit-request");
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
  auto headers = read_bytes(dir.file("ezycom1/AREA1/msgh001.bbs"));
  ASSERT_EQ(headers.size(), 186u);
  EXPECT_EQ(headers[31], 0x40);
  RunResult json = mbtool({"list", area, "--json"});
  EXPECT_NE(json.out.find("\"attributes\":[\"audit-request\"]"), std::string::npos) << json.out;
  RunResult cleared = mbtool({"set", area, "1", "audit-request=off"});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.out << cleared.err;
  EXPECT_EQ(read_bytes(dir.file("ezycom1/AREA1/msgh001.bbs"))[31], 0);
}

}  // namespace
}  // namespace morvalen::testing
