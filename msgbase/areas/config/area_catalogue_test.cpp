// SPDX-License-Identifier: MIT
// The area catalogue over each configuration kind: the sample files of
// testdata/ as the tossers' documentation shows them, and small hand-written
// configurations with the awkward parts (includes, variables, conditions,
// DOS paths, duplicate tags, passthrough areas, keywords of the tossers').
#include "msgbase/areas/config/area_catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/areas/config/config_reading.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the catalogue over configuration files on disk, some from a test data directory fixed at
// build time and some written into a temporary directory by the test itself. Entries and problems
// are flattened into plain text by describe() and problems_of(), so an expected result is a list
// of strings. Small configurations are rows of ConfigCase tables that share one test body, with
// "{dir}" standing for the temporary directory. The later tests cover refused files, default
// locations, detection of the kind, lookup by tag and mask, and bases created through the
// identifiers found.
const std::string kTestData = MORVALEN_CATALOGUE_TESTDATA;

// One entry in one line: tag, kind, identifier (or why there is none),
// then the description and purge limits where there are any.
std::string describe(const CatalogueEntry& entry) {
  std::string text = entry.tag + " " + area_kind_name(entry.kind) + " ";
  // An identifier comes first when there is one. Without it, "passthrough" is an area meant to
  // have no base, and "none" is one whose base could not be named, which the tests also expect to
  // see as a warning.
  text += entry.has_base() ? entry.area_id
                           : (entry.passthrough ? std::string("passthrough") : "none");
  if (!entry.description.empty()) text += " \"" + entry.description + "\"";
  // Zero means that the configuration gave no limit, so it is left out: an area with both limits
  // ends in "max=1000 days=30", one without any ends after its identifier or description.
  if (entry.purge.max_messages != 0) text += " max=" + std::to_string(entry.purge.max_messages);
  if (entry.purge.keep_days != 0) text += " days=" + std::to_string(entry.purge.keep_days);
  return text;
}

// Keeps the order of the catalogue, so comparing the result with a list checks the order of the
// areas too.
std::vector<std::string> described(const AreaCatalogue& catalogue) {
  std::vector<std::string> lines;
  for (const CatalogueEntry& entry : catalogue.entries()) lines.push_back(describe(entry));
  return lines;
}

// One problem to a line, each with its place. The tests search this text for expected parts and
// also print it when a check fails, which shows why a load went wrong.
std::string problems_of(const std::vector<ConfigProblem>& problems) {
  std::string text;
  for (const ConfigProblem& problem : problems) text += problem.text() + "\n";
  return text;
}

// `from` must not be empty: an empty string is found at every position, and the loop would not
// end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a `to` that contains `from` is not replaced
  // again. Turning "a" into "aa" ends after one pass over the original text.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- The samples --------------------------------------------------------

struct SampleCase {
  const char* name;
  const char* file;
  ConfigKind kind;
  // Lines in the form describe() gives, in the order the areas have in the catalogue.
  std::vector<std::string> expected;
};

// GoogleTest finds this by its name and the parameter's namespace, and uses it to show the
// parameter in its messages. Without it a failure would show the struct in a raw form.
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

class SampleTest : public ::testing::TestWithParam<SampleCase> {};

// One body for every sample: it loads the file with the kind the row asks for and compares the
// whole list of areas, so a missing, extra or misplaced area fails.
TEST_P(SampleTest, ListsTheAreasOfTheSample) {
  const SampleCase& c = GetParam();
  CatalogueOptions options;
  options.path = kTestData + "/" + c.file;
  options.kind = c.kind;
  // Set for all the samples, though it matters just for one that gives a board number as a path.
  // Without it that area would have no base, and its H identifier would be missing from the list.
  options.hudson_directory = "/srv/ftn/hudson";
  AreaCatalogue catalogue;
  // Ends the test on a failed load, as the empty catalogue would only add a second, less telling
  // failure.
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  EXPECT_EQ(described(catalogue), c.expected) << problems_of(catalogue.warnings());
  // A sample must load without a warning as well. The list alone would not show every warning, for
  // instance one about an undefined variable that expands to nothing.
  EXPECT_EQ(catalogue.warnings().size(), 0u) << problems_of(catalogue.warnings());
}

// All rows pass kDetect, so the samples exercise detection too. "areas.bbs" and "crashmail.prefs"
// are told by their names, while "fidoconfig.config" fits none of the known names and has to be
// told by its keywords. An expected identifier is a type letter followed directly by a path:
// "J/srv/ftn/msgbase/net.second" is a Jam base.
INSTANTIATE_TEST_SUITE_P(
    Samples, SampleTest,
    ::testing::Values(
        SampleCase{"Fidoconfig", "fidoconfig.config", ConfigKind::kDetect,
                   {"NETMAIL net F/srv/ftn/msgbase/netmail",
                    "NET.SECOND net J/srv/ftn/msgbase/net.second",
                    "BAD bad S/srv/ftn/msgbase/bad",
                    "DUPES dupe S/srv/ftn/msgbase/dupes",
                    "LOCAL.NOTES local J/srv/ftn/msgbase/local.notes \"Sysop scratch pad\"",
                    // Squish names a base with a dot in it by its data file.
                    "DEMO.CHAT echo S/srv/ftn/msgbase/demo.chat.sqd \"Demo chatter\" max=1000 days=30",
                    "DEMO.ANNOUNCE echo J/srv/ftn/msgbase/demo/announce max=1000 days=365",
                    "DEMO.RELAY echo passthrough max=1000 days=30",
                    "DEMO.PARKED echo passthrough max=1000 days=30",
                    "DEMO.TEST.ONE echo F/srv/ftn/msgbase/demo.test.one days=7"}},
        SampleCase{"Crashmail", "crashmail.prefs", ConfigKind::kDetect,
                   {"NETMAIL net F/srv/ftn/msgbase/netmail", "BAD bad J/srv/ftn/msgbase/bad",
                    "DEMO.CHAT echo J/srv/ftn/msgbase/demo.chat \"Demo chatter\" max=1000 days=30",
                    "DEMO.PLAIN echo F/srv/ftn/msgbase/demo.plain", "DEMO.RELAY echo passthrough",
                    "LOCAL.NOTES local J/srv/ftn/msgbase/local.notes"}},
        SampleCase{"AreasBbs", "areas.bbs", ConfigKind::kDetect,
                   {"DEMO.PLAIN echo F/srv/ftn/msg/demo.plain",
                    "DEMO.CHAT echo S/srv/ftn/squish/demo.chat.sqd", "DEMO.RELAY echo passthrough",
                    "DEMO.PASS echo passthrough", "DEMO.JAM echo J/srv/ftn/jam/demo.jam",
                    "DEMO.OTHER echo J/srv/ftn/jam/demo.other",
                    "DEMO.HUDSON echo H012/srv/ftn/hudson/"}}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return info.param.name; });

TEST(SampleTest, SquishCfgWithItsAreasBbs) {
  TempDir dir;
  // The first line has the form "origin ! sysop" and yields no area. The "$" before the path on
  // the second makes DEMO.MORE a Squish area.
  testing::write_text(dir.file("areas.bbs"),
                      "Example Point ! Pat Example\n"
                      "$/srv/ftn/squish/demo.more  DEMO.MORE  99:9000/1\n");
  CatalogueOptions options;
  options.path = kTestData + "/squish.cfg";
  // Sends the directory named in the sample to the temporary one, so the areas.bbs just written is
  // read and not a file of the machine the test runs on. It also shows that a mapping works on a
  // path without a drive letter.
  options.path_map = {{"/srv/ftn/etc", dir.path()}};
  AreaCatalogue catalogue;
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  EXPECT_EQ(catalogue.kind(), ConfigKind::kSquish);
  // DEMO.MORE stands first although it comes from the second file: areas of a file that is pulled
  // in take their place where that file is named, not at the end.
  EXPECT_EQ(described(catalogue),
            (std::vector<std::string>{
                "DEMO.MORE echo S/srv/ftn/squish/demo.more.sqd",
                "NETMAIL net F/srv/ftn/msg/netmail", "BAD_MSGS bad S/srv/ftn/squish/bad",
                "DUPES dupe S/srv/ftn/squish/dupes",
                "DEMO.CHAT echo S/srv/ftn/squish/demo.chat.sqd max=500",
                "DEMO.OLD echo S/srv/ftn/squish/demo.old.sqd days=60",
                "DEMO.PLAIN echo F/srv/ftn/msg/demo.plain", "DEMO.RELAY echo passthrough",
                "DEMO.ALTAKA echo S/srv/ftn/squish/demo.altaka.sqd"}));
}

// Loads the same squish.cfg as the test before, but with the mapping leading to the sample
// areas.bbs. Both samples define DEMO.CHAT, so the load has to fail.
TEST(SampleTest, SquishCfgAndTheSampleAreasBbsDefineTagsTwice) {
  CatalogueOptions options;
  options.path = kTestData + "/squish.cfg";
  options.path_map = {{"/srv/ftn/etc", kTestData}};
  options.hudson_directory = "/srv/ftn/hudson";
  AreaCatalogue catalogue;
  EXPECT_FALSE(catalogue.load(options));
  const std::string errors = problems_of(catalogue.errors());
  // The error is placed at the second definition and points back to the first. Just this part is
  // looked for, since other tags, such as DEMO.PLAIN, stand in both samples as well. The expected
  // text holds positions in the sample files, so a line added above either definition changes it.
  EXPECT_NE(errors.find(kTestData + "/squish.cfg:16: the tag DEMO.CHAT is defined twice (first at " +
                        kTestData + "/areas.bbs:7)"),
            std::string::npos)
      << errors;
  EXPECT_TRUE(catalogue.entries().empty());
}

TEST(SampleTest, FidoconfigWithTheOptionalIncludes) {
  TempDir dir;
  fs::create_directories(dir.file("etc"));
  testing::write_text(dir.file("etc/extra-areas"),
                      "EchoArea DEMO.EXTRA [MSGB]/demo.extra -b Jam -d \"From [FTN]\"\n");
  CatalogueOptions options;
  options.path = kTestData + "/fidoconfig.config";
  options.kind = ConfigKind::kFidoconfig;
  // Acts like a `set` before the first line of the file. The extra area below is found only if the
  // sample's include of it is taken.
  options.variables = {{"EXTRA", "1"}};
  options.path_map = {{"/srv/ftn/etc", dir.file("etc")}};
  AreaCatalogue catalogue;
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  const CatalogueEntry* extra = catalogue.find("demo.extra");
  ASSERT_NE(extra, nullptr);
  // The included file sets neither [MSGB] nor [FTN], so their values come from the file that
  // includes it. The description has its variable replaced just as the path does.
  EXPECT_EQ(describe(*extra), "DEMO.EXTRA echo J/srv/ftn/msgbase/demo.extra \"From /srv/ftn\"");
  // The place names the included file and the position in it, not the include line that led there.
  EXPECT_EQ(extra->defined_at.text(), dir.file("etc/extra-areas") + ":1");

  // As htick reads it, the file areas are included too; that file is not there.
  options.variables.clear();
  options.module = "htick";
  // The same object is loaded a second time, so this also checks that a failed load replaces the
  // result of the good one before it.
  EXPECT_FALSE(catalogue.load(options));
  EXPECT_NE(problems_of(catalogue.errors())
                .find(kTestData + "/fidoconfig.config:19: cannot read " + dir.file("etc/fileareas")),
            std::string::npos)
      << problems_of(catalogue.errors());
}

// ---- Hand-written configurations ----------------------------------------

struct File {
  // Relative to the test directory and may hold directories of its own, as "etc/areas/echo.cfg"
  // does.
  std::string name;
  std::string text;
};

// One small configuration with all that loading it must give. The problem lists are complete, as
// their sizes are compared too, and a row with errors must expect no entries, because a failed
// load leaves the catalogue empty.
struct ConfigCase {
  const char* name;
  ConfigKind kind;
  std::vector<File> files;  // the first is loaded; "{dir}" is the test directory
  std::vector<std::string> expected;     // entries, "{dir}" as above
  std::vector<std::string> errors;       // each a part of one error's text
  std::vector<std::string> warnings;     // each a part of one warning's text
  // Has a default so that rows without mapped paths can leave it out.
  std::vector<PathMapping> path_map = {};
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

class ConfigCaseTest : public ::testing::TestWithParam<ConfigCase> {};

// Writes the files of the row, loads the first one and compares the outcome, the problems and the
// areas. The temporary directory has a different name on each run, so "{dir}" is replaced by it in
// what goes in, and it is turned back into "{dir}" in the problem texts that come out.
TEST_P(ConfigCaseTest, ReadsAsExpected) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  for (const File& file : c.files) {
    // A file may lie in a directory that does not exist yet, such as "etc/areas" for an include.
    fs::create_directories(fs::path(dir.file(file.name)).parent_path());
    testing::write_text(dir.file(file.name), replaced(file.text, "{dir}", dir.path()));
  }
  CatalogueOptions options;
  // Needs at least one file in the row; the others are read only if an include leads to them.
  options.path = dir.file(c.files[0].name);
  options.kind = c.kind;
  for (const PathMapping& mapping : c.path_map) {
    // `from` is taken as written, since it has to match the text in the configuration. Only the
    // target may lie in the test directory.
    options.path_map.push_back({mapping.from, replaced(mapping.to, "{dir}", dir.path())});
  }
  AreaCatalogue catalogue;
  const bool loaded = catalogue.load(options);
  const std::string errors = replaced(problems_of(catalogue.errors()), dir.path(), "{dir}");
  const std::string warnings = replaced(problems_of(catalogue.warnings()), dir.path(), "{dir}");
  // Loading must succeed exactly when the row lists no errors. Warnings have no say in it.
  EXPECT_EQ(loaded, c.errors.empty()) << errors;
  for (const std::string& error : c.errors) {
    // Looks for a part of the joined text, so a row can begin in the middle of a path: "config:3:
    // ..." is found behind any directory.
    EXPECT_NE(errors.find(error), std::string::npos) << "no error \"" << error << "\" in\n" << errors;
  }
  // The search above cannot notice a problem nobody expected; comparing the number does. A row
  // that lists two errors fails when a third turns up.
  EXPECT_EQ(catalogue.errors().size(), c.errors.size()) << errors;
  for (const std::string& warning : c.warnings) {
    EXPECT_NE(warnings.find(warning), std::string::npos)
        << "no warning \"" << warning << "\" in\n" << warnings;
  }
  EXPECT_EQ(catalogue.warnings().size(), c.warnings.size()) << warnings;
  std::vector<std::string> expected;
  for (const std::string& line : c.expected) expected.push_back(replaced(line, "{dir}", dir.path()));
  // Compared even after a failed load, where both lists have to be empty.
  EXPECT_EQ(described(catalogue), expected);
}

// The include line that leads to the file of the given depth: 3 gives "include level3".
std::string deep_includes(int depth) {
  return "include level" + std::to_string(depth) + "\n";
}

// Builds files that each include the next, with an area in the last one. For 3 files, "config"
// includes level1, level1 includes level2, and level2 holds the area DEEP. A chain longer than
// kMaxIncludeDepth must be refused before that area is reached.
std::vector<File> include_chain(int files) {
  std::vector<File> chain;
  for (int i = 0; i < files; ++i) {
    chain.push_back({i == 0 ? "config" : "level" + std::to_string(i),
                     i + 1 < files ? deep_includes(i + 1) : "EchoArea DEEP /b/deep -b Jam\n"});
  }
  return chain;
}

// Some rows need a second look. In the first, [HOME_OF_TEST] is not set and becomes nothing, so
// `base` is "/msg" and [base]/netmail gives "/msg/netmail"; the ".." of a relative path is kept as
// written. In Conditions, the elseif is true but skipped, because the branch before it was taken.
// In the row on group defaults, the group keeps what held when it was defined, so RU.ONE gets Jam,
// 10 days and 500 messages, while RU.NOT.THIS falls outside the group and gets the later Squish
// and 20 days.
const ConfigCase kFidoconfigCases[] = {
    {"IncludeVariablesAndRelativePaths",
     ConfigKind::kFidoconfig,
     {{"etc/config", "set base=[HOME_OF_TEST]/msg\n"
                     "include areas/echo.cfg   # relative to this file\n"
                     "NetmailArea NETMAIL [base]/netmail -b Msg\n"},
      {"etc/areas/echo.cfg", "EchoArea RU.LINUX [BASE]/ru.linux -b Jam\n"
                             "EchoArea LOCAL.REL ../local/rel -b Jam\n"
                             "EchoArea NO.VAR [nowhere]/x/y -b Jam\n"}},
     {"RU.LINUX echo J/msg/ru.linux", "LOCAL.REL echo J{dir}/etc/areas/../local/rel",
      "NO.VAR echo J/x/y", "NETMAIL net F/msg/netmail"},
     {},
     {"etc/config:1: [HOME_OF_TEST] is not set", "echo.cfg:3: [nowhere] is not set"}},
    {"IncludeLoop",
     ConfigKind::kFidoconfig,
     {{"config", "include second\n"}, {"second", "include ./config\n"}},
     {},
     {"{dir}/second:1: include loop: {dir}/./config is already being read"},
     {}},
    {"FileIncludedTwice",
     ConfigKind::kFidoconfig,
     {{"config", "include areas\ninclude AREAS\n"}, {"areas", "EchoArea A /a -b Jam\n"}},
     {},
     {"{dir}/config:2: {dir}/AREAS is read a second time"},
     {}},
    {"RunawayNesting", ConfigKind::kFidoconfig, include_chain(20), {},
     {"includes nest deeper than 16 files"}, {}},
    {"IncludeOfAMissingFile",
     ConfigKind::kFidoconfig,
     {{"config", "EchoArea A /a -b Jam\ninclude nothing.here\n"}},
     {},
     {"{dir}/config:2: cannot read {dir}/nothing.here: no such file"},
     {}},
    {"Conditions",
     ConfigKind::kFidoconfig,
     {{"config", "set Mode=Test\n"
                 "if [module]==hpt\n"
                 "  EchoArea HPT.ONLY /b/hpt -b Jam\n"
                 "  if \"[mode]\" == \"TEST\"\n"
                 "    EchoArea NESTED.YES /b/yes -b Jam\n"
                 "  else\n"
                 "    EchoArea NESTED.NO /b/no -b Jam\n"
                 "  endif\n"
                 "elseif [module]==hpt\n"
                 "  EchoArea ELSEIF.NO /b/no2 -b Jam\n"
                 "else\n"
                 "  EchoArea ELSE.NO /b/no3 -b Jam\n"
                 "endif\n"
                 "if not [OS]!=unix\n"
                 "  EchoArea OS.UNIX /b/unix -b Jam\n"
                 "endif\n"
                 "if [mode]=~t*t\n"
                 "  EchoArea MASK.YES /b/mask -b Jam\n"
                 "endif\n"
                 "ifdef MODE\n"
                 "  EchoArea DEFINED /b/def -b Jam\n"
                 "endif\n"
                 "ifndef UNSET_HERE\n"
                 "  EchoArea NOT.DEFINED /b/ndef -b Jam\n"
                 "endif\n"
                 "if [module]==htick\n"
                 "  include /no/such/file\n"
                 "  EchoArea [undefined.in.skipped.block] /b/skip -b Jam\n"
                 "  if [x]==y\n"
                 "  else\n"
                 "    EchoArea INNER.SKIPPED /b/skip -b Jam\n"
                 "  endif\n"
                 "endif\n"}},
     {"HPT.ONLY echo J/b/hpt", "NESTED.YES echo J/b/yes", "OS.UNIX echo J/b/unix",
      "MASK.YES echo J/b/mask", "DEFINED echo J/b/def", "NOT.DEFINED echo J/b/ndef"},
     {},
     {}},
    {"ConditionsOutOfOrder",
     ConfigKind::kFidoconfig,
     {{"config", "endif\n"
                 "else\n"
                 "if [module]\n"
                 "endif\n"
                 "if 1==1\n"
                 "else\n"
                 "else\n"
                 "endif\n"
                 "ifdef X\n"}},
     {},
     {"config:1: endif without an if", "config:2: else without an if",
      "config:3: the condition \"hpt\" compares nothing",
      "config:7: else after the else of the if at line 5", "config:9: this if has no endif"},
     {}},
    {"DosPaths",
     ConfigKind::kFidoconfig,
     {{"config", "EchoArea RU.LINUX C:\\FIDO\\MSGBASE\\RU.LINUX -b Squish\n"
                 "EchoArea RU.JAM c:/fido/jam/rujam -b Jam\n"
                 "EchoArea OTHER.DRIVE D:\\MAIL\\OTHER -b Jam\n"
                 "EchoArea UNC.PATH \\\\server\\fido\\x -b Jam\n"
                 "EchoArea REL.DOS msgbase\\rel -b Jam\n"}},
     {"RU.LINUX echo S/srv/fido/MSGBASE/RU.LINUX.sqd", "RU.JAM echo J/srv/fido/jam/rujam",
      "OTHER.DRIVE echo none", "UNC.PATH echo none", "REL.DOS echo J{dir}/msgbase/rel"},
     {},
     {"config:3: OTHER.DRIVE has no base here: the DOS path D:\\MAIL\\OTHER names nothing on this "
      "system",
      "config:4: UNC.PATH has no base here: the DOS path \\\\server\\fido\\x"},
     {{"C:\\FIDO", "/srv/fido"}}},
    {"IncludeOfAnUnmappedDosPath",
     ConfigKind::kFidoconfig,
     {{"config", "include C:\\FIDO\\AREAS.CFG\n"}},
     {},
     {"config:1: the DOS path C:\\FIDO\\AREAS.CFG names nothing on this system"},
     {}},
    {"DuplicateTags",
     ConfigKind::kFidoconfig,
     {{"config", "EchoArea RU.LINUX /a/one -b Jam\n"
                 "include more\n"},
      {"more", "LocalArea ru.linux /a/two -b Jam\nEchoArea OTHER /a/three -b Jam\n"}},
     {},
     {"{dir}/more:1: the tag ru.linux is defined twice (first at {dir}/config:1)"},
     {}},
    {"Passthrough",
     ConfigKind::kFidoconfig,
     {{"config", "EchoArea WORD passthrough 2:5020/1\n"
                 "EchoArea FLAG /a/flag -b Jam -pass\n"
                 "EchoArea TYPE /a/type -b passthrough\n"
                 "EchoAreaDefaults -b Jam passthrough\n"
                 "EchoArea DEFAULTED 2:5020/1 2:5020/2\n"
                 "EchoAreaDefaults\n"
                 "EchoArea OWN /a/own -b Jam\n"}},
     {"WORD echo passthrough", "FLAG echo passthrough", "TYPE echo passthrough",
      "DEFAULTED echo passthrough", "OWN echo J/a/own"},
     {},
     {}},
    {"KeywordsAndOptionsOfTheTossers",
     ConfigKind::kFidoconfig,
     {{"config", "Name My Station\n"
                 "FileArea FILES /files/x -p 30\n"
                 "NoSuchKeywordAnywhere one two\n"
                 "Link Hub\nAka 2:5020/1\n"
                 "EchoArea \"Q.TAG\" /a/q -b Jam -lr 10 -g A -sbadd(2:5020/9) -killsb -d \"Quoted "
                 "tag\" 2:5020/1 -r\n"
                 "EchoArea HASH /a/hash#notcomment -b Jam # a comment\n"
                 "EchoArea WITHA /a/witha -a 2:5020/1.1 -b Jam\n"}},
     {"Q.TAG echo J/a/q \"Quoted tag\"", "HASH echo J/a/hash#notcomment", "WITHA echo J/a/witha"},
     {},
     {}},
    {"MalformedAreaLines",
     ConfigKind::kFidoconfig,
     {{"config", "EchoArea\n"
                 "EchoArea NO.PATH -b Jam\n"
                 "EchoArea BAD.TYPE /a/x -b Hudson\n"
                 "EchoArea BAD.DAYS /a/y -b Jam -p thirty\n"
                 "EchoArea BAD.MAX /a/z -b Jam -$m\n"
                 "EchoArea BAD.QUOTE /a/w -b Jam -d \"never closed\n"
                 "EchoArea FINE /a/fine -b Jam\n"}},
     {},
     {"config:1: EchoArea names no area", "config:2: EchoArea NO.PATH has no base path",
      "config:3: -b Hudson: the message base type is Squish, Jam, Msg or Passthrough",
      "config:4: -p needs a number, not \"thirty\"", "config:5: -$m needs a value",
      "config:6: a quote is not closed"},
     {}},
    {"WithoutDashB",
     ConfigKind::kFidoconfig,
     {{"config", "NetmailArea NETMAIL /a/net\n"
                 "EchoArea EARLY /a/early\n"
                 "EchoAreaDefaults -b Jam\n"
                 "EchoArea JAMMED /a/jammed\n"
                 "NetmailArea NET2 /a/net2\n"
                 "EchoAreaDefaults OFF\n"
                 "EchoArea LATE /a/late\n"
                 "NetmailArea NET3 /a/net3\n"}},
     {"NETMAIL net S/a/net", "EARLY echo S/a/early", "JAMMED echo J/a/jammed", "NET2 net S/a/net2",
      "LATE echo F/a/late", "NET3 net S/a/net3"},
     {},
     {}},
    {"GroupDefaultsKeepTheEchoAreaDefaultsOfTheirTime",
     ConfigKind::kFidoconfig,
     {{"config", "EchoAreaDefaults -b Jam -p 10\n"
                 "AreaGroup RUS ru.* !ru.not.*\n"
                 "AreaGroupDefaults RUS -$m 500\n"
                 "EchoAreaDefaults -b Squish -p 20\n"
                 "EchoArea RU.ONE /a/ruone\n"
                 "EchoArea RU.NOT.THIS /a/runot\n"
                 "EchoArea RU.OWN /a/ruown -b Msg -p 3\n"}},
     {"RU.ONE echo J/a/ruone max=500 days=10", "RU.NOT.THIS echo S/a/runot days=20",
      "RU.OWN echo F/a/ruown max=500 days=3"},
     {},
     {}},
    {"CommentChar",
     ConfigKind::kFidoconfig,
     {{"config", "CommentChar ;\n"
                 "; a comment now\n"
                 "EchoArea A /a/a -b Jam ; and here\n"
                 "EchoArea B /a/b#c -b Jam # not a comment any more\n"}},
     {"A echo J/a/a", "B echo J/a/b#c"},
     {},
     {}},
    {"CommandsInBackquotesAreNeverRun",
     ConfigKind::kFidoconfig,
     {{"config", "set host=`hostname`\n"
                 "Name `uname -n`\n"
                 "EchoArea FINE /a/fine -b Jam\n"
                 "EchoArea HOSTED /a/[host] -b Jam\n"
                 "EchoArea INLINE /a/`id -u` -b Jam\n"}},
     {},
     {"config:4: [host] is the output of a command in backquotes, which is not run here",
      "config:5: this line needs the output of a command in backquotes"},
     {}},
    {"OneBadAreaAndOneDupeArea",
     ConfigKind::kFidoconfig,
     {{"config", "BadArea BAD /a/bad -b Jam\nDupeArea DUPES /a/dupes -b Jam\n"
                 "BadArea BAD2 /a/bad2 -b Jam\n"}},
     {},
     {"config:3: a second BadArea (the first is at {dir}/config:1)"},
     {}},
};
// The first argument becomes part of each test's name, so rows of different tables may share a
// name, as the two called DuplicateTags do. Within one table the names must differ, and they may
// hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fidoconfig, ConfigCaseTest, ::testing::ValuesIn(kFidoconfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           return info.param.name;
                         });

// KEEPNUM, KEEPDAYS and DESCRIPTION belong to the area above them, and a keyword that is not known
// does not break that link: QUOTED gets 200 messages and also 14 days, with "UnknownKeyword" in
// between. The description after DEFAULT_AB vanishes with its template, and UNCONFIRMED takes
// MAYBE out of the list. In Malformed, each faulty line has an error of its own, so reading goes
// on after a mistake, and "fine" clashes with FINE despite the letter case.
const ConfigCase kCrashmailCases[] = {
    {"AreasAndWhatDescribesThem",
     ConfigKind::kCrashmail,
     {{"crashmail.prefs", "; comment\n"
                          "NETMAIL \"NETMAIL\" 2:5020/1 msg \"relative/netmail\"\n"
                          "AREA \"DEFAULT_AB\" 2:5020/1 JAM \"/m/%l\"\n"
                          "DESCRIPTION \"template, not an area\"\n"
                          "AREA \"QUOTED\" 2:5020/1 JAM \"/m/with space/q\"\n"
                          "DESCRIPTION \"Say \\\"hi\\\" \\\\ there\"\n"
                          "KEEPNUM 200\n"
                          "UnknownKeyword x\n"
                          "KEEPDAYS 14\n"
                          "AREA \"MAYBE\" 2:5020/1 JAM \"/m/maybe\"\n"
                          "UNCONFIRMED\n"
                          "AREA \"bad\" 2:5020/1 MSG \"/m/bad\"\n"}},
     {"NETMAIL net F{dir}/relative/netmail",
      "QUOTED echo J/m/with space/q \"Say \"hi\" \\ there\" max=200 days=14", "bad bad F/m/bad"},
     {},
     {}},
    {"Malformed",
     ConfigKind::kCrashmail,
     {{"crashmail.prefs", "KEEPNUM 5\n"
                          "NETMAIL \"NETMAIL\" 2:5020/1\n"
                          "AREA \"BAD\" 2:5020/1\n"
                          "AREA \"X\" 2:5020/1 SQUISH \"/m/x\"\n"
                          "AREA \"Y\" 2:5020/1 JAM\n"
                          "AREA \"Z\"\n"
                          "AREA \"FINE\" 2:5020/1 JAM \"/m/fine\"\n"
                          "KEEPDAYS many\n"
                          "AREA \"OPEN 2:5020/1 JAM /m/open\n"
                          "AREA \"fine\" 2:5020/1 JAM \"/m/fine2\"\n"}},
     {},
     {"crashmail.prefs:1: KEEPNUM comes before any AREA line",
      "crashmail.prefs:2: NETMAIL NETMAIL needs a format and a path",
      "crashmail.prefs:3: AREA BAD needs a format and a path",
      "crashmail.prefs:4: AREA X: unknown message base format SQUISH (JAM or MSG)",
      "crashmail.prefs:5: AREA Y: a format needs a path after it",
      "crashmail.prefs:6: AREA needs a tag and an address",
      "crashmail.prefs:8: KEEPDAYS needs a number, not \"many\"",
      "crashmail.prefs:9: a quote is not closed",
      "crashmail.prefs:10: the tag fine is defined twice (first at {dir}/crashmail.prefs:7)"},
     {}},
};
// Reuses the body and the checks of the fidoconfig rows; the kind in each row picks the reader.
INSTANTIATE_TEST_SUITE_P(Crashmail, ConfigCaseTest, ::testing::ValuesIn(kCrashmailCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           return info.param.name;
                         });

// Shows the two outcomes a warning can have. GOLD.BOARD, NO.BOARD and HUDSON.NODIR stay in the
// list as "none", while the "%something" line and the path without a tag leave no entry at all.
// Neither makes the load fail. For CHAT, the "$" is taken off before the path is mapped:
// "C:\MAX\SQ\CHAT" matches the prefix "c:\max" in spite of the letter case, and the rest keeps its
// capitals, giving "/max/SQ/CHAT".
const ConfigCase kAreasBbsCases[] = {
    {"WithoutOriginLineAndWithDescriptions",
     ConfigKind::kAreasBbs,
     {{"AREAS.BBS", "; no origin line in this one\n"
                    "/m/plain PLAIN 2:5020/1 ; Plain area\n"
                    "$C:\\MAX\\SQ\\CHAT CHAT 2:5020/1\n"
                    "250 GOLD.BOARD 2:5020/1\n"
                    "600 NO.BOARD 2:5020/1\n"
                    "7 HUDSON.NODIR 2:5020/1\n"
                    "%something of another program's\n"
                    "/m/lonely\n"
                    "PASSTHRU RELAY 2:5020/1\n"
                    "msg\\rel REL 2:5020/1\n"}},
     {"PLAIN echo F/m/plain \"Plain area\"", "CHAT echo S/max/SQ/CHAT", "GOLD.BOARD echo none",
      "NO.BOARD echo none", "HUDSON.NODIR echo none", "RELAY echo passthrough",
      "REL echo F{dir}/msg/rel"},
     {},
     {"AREAS.BBS:4: GOLD.BOARD has no base here: Goldbase bases are not among this library's formats",
      "AREAS.BBS:5: NO.BOARD has no base here: board 600 is no Hudson or Goldbase board",
      "AREAS.BBS:6: HUDSON.NODIR has no base here: Hudson board 7, and no Hudson directory was given",
      "AREAS.BBS:7: a line of another program's (\"%something\"): passed over",
      "AREAS.BBS:8: an area line needs a path and a tag: passed over"},
     {{"c:\\max", "/max"}}},
    {"DuplicateTags",
     ConfigKind::kAreasBbs,
     {{"areas.bbs", "Origin ! Sysop\n/m/a ONE 1:2/3\n/m/b one 1:2/3\n"}},
     {},
     {"areas.bbs:3: the tag one is defined twice (first at {dir}/areas.bbs:2)"},
     {}},
};
INSTANTIATE_TEST_SUITE_P(AreasBbs, ConfigCaseTest, ::testing::ValuesIn(kAreasBbsCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           return info.param.name;
                         });

// The include stands first, so LOCAL and NET come before the areas of the main file. NET has no -$
// and is therefore *.MSG. Values are joined to their flags here: "-$m10" is 10 messages, where a
// fidoconfig writes "-$m 500". The "-0" behind the ";" is part of a comment and does not turn
// COMMENTED into a passthrough area. In Mistakes, a file that includes itself is already an
// include loop.
const ConfigCase kSquishCases[] = {
    {"IncludeAndFlags",
     ConfigKind::kSquish,
     {{"squish.cfg", "Include more.cfg\n"
                     "EchoArea NAMED /s/named -$ -$nDescribed -$m10 -$d5 -x -h 1:2/3\n"
                     "EchoArea COMMENTED /s/commented -$ ; comment -0\n"
                     "EchoArea PLAIN msg\\plain\n"
                     "SomeSquishKeyword 1 2 3\n"},
      {"more.cfg", "LocalArea LOCAL /s/local -$\nNetArea NET /s/net\n"}},
     {"LOCAL local S/s/local", "NET net F/s/net", "NAMED echo S/s/named \"Described\" max=10 days=5",
      "COMMENTED echo S/s/commented", "PLAIN echo F{dir}/msg/plain"},
     {},
     {}},
    {"Mistakes",
     ConfigKind::kSquish,
     {{"squish.cfg", "EchoArea NOPATH\n"
                     "EchoArea BADMAX /s/badmax -$ -$mten\n"
                     "Include squish.cfg\n"
                     "AreasBBS\n"}},
     {},
     {"squish.cfg:1: EchoArea needs a tag and a path", "squish.cfg:2: -$mten: -$m needs a number",
      "squish.cfg:3: include loop", "squish.cfg:4: AreasBBS names no file"},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Squish, ConfigCaseTest, ::testing::ValuesIn(kSquishCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           return info.param.name;
                         });

// ---- Reading safely -----------------------------------------------------

TEST(CatalogueLoadTest, AnIncludeThatIsNoPlainFileIsRefusedWithoutWaiting) {
  TempDir dir;
  // Opening a pipe for reading normally waits until somebody opens it for writing, and nobody does
  // here. A reader that opened it in the plain way would hang this test, not fail it.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Three things that are not plain files, each with its own trouble: the pipe would block,
  // /dev/zero has no end, and a directory cannot be read as text.
  for (const std::string& target : {dir.file("fifo"), std::string("/dev/zero"), dir.path()}) {
    testing::write_text(dir.file("config"), "include " + target + "\n");
    CatalogueOptions options;
    options.path = dir.file("config");
    options.kind = ConfigKind::kFidoconfig;
    AreaCatalogue catalogue;
    EXPECT_FALSE(catalogue.load(options)) << target;
    // Compares the whole text, so the refusal must be the one and only error, and it must be
    // placed at the include line, not at the target.
    EXPECT_EQ(problems_of(catalogue.errors()),
              dir.file("config") + ":1: cannot read " + target + ": not a plain file\n");
  }
}

TEST(CatalogueLoadTest, BinaryOrHugeFilesAreNoConfiguration) {
  TempDir dir;
  // Begins like a keyword and goes on with a NUL byte, which no text configuration holds.
  testing::write_bytes(dir.file("binary"), {'E', 'c', 'h', 'o', 0, 1, 2});
  CatalogueOptions options;
  options.path = dir.file("binary");
  options.kind = ConfigKind::kAreasBbs;
  AreaCatalogue catalogue;
  EXPECT_FALSE(catalogue.load(options));
  EXPECT_NE(problems_of(catalogue.errors()).find("holds NUL bytes"), std::string::npos);

  // Grows the file to one byte over the limit, 16777217 bytes. The added part reads as NUL bytes,
  // so expecting the message about the size also shows that the size is checked before the
  // contents.
  fs::resize_file(dir.file("binary"), kMaxConfigFileBytes + 1);
  EXPECT_FALSE(catalogue.load(options));
  EXPECT_NE(problems_of(catalogue.errors()).find("is larger than 16 MiB"), std::string::npos);
}

TEST(CatalogueLoadTest, DosLineEndsAndEndOfFileMark) {
  TempDir dir;
  // The carriage returns must not end up in the last word of a line, and the byte 0x1A ends the
  // text, so AFTER.MARK is not read. The literal is split behind "\x1a" on purpose: the E that
  // follows is a hexadecimal digit and would become part of the escape.
  testing::write_text(dir.file("config"), "EchoArea A /a/a -b Jam\r\nEchoArea B /a/b -b Jam\r\n\x1a"
                                          "EchoArea AFTER.MARK /a/c -b Jam\r\n");
  CatalogueOptions options;
  options.path = dir.file("config");
  options.kind = ConfigKind::kFidoconfig;
  AreaCatalogue catalogue;
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  EXPECT_EQ(described(catalogue), (std::vector<std::string>{"A echo J/a/a", "B echo J/a/b"}));
}

// Sets an environment variable for as long as the object lives and puts the former state back
// afterwards, also when a failed ASSERT leaves the test early. The environment belongs to the
// whole process, so a value left behind would reach the tests that run later.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv(), because the pointer from getenv() may no longer hold
    // once the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    // Tells an unset variable from an empty one, which `old_` alone cannot: the first has to be
    // removed again, the second set back to empty.
    had_ = std::getenv(name) != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive the object. The string literals used here
  // do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(CatalogueLoadTest, TheDefaultConfigurationComesFromTheEnvironment) {
  TempDir dir;
  // [AREA_FROM_ENV] is not set in the file, so its value has to come from the environment.
  testing::write_text(dir.file("fido.cfg"), "EchoArea [AREA_FROM_ENV] /a/env -b Jam\n");
  EnvironmentVariable fidoconfig("FIDOCONFIG", dir.file("fido.cfg"));
  EnvironmentVariable area("AREA_FROM_ENV", "ENV.AREA");
  AreaCatalogue catalogue;
  // Empty options mean no path and kDetect. A set FIDOCONFIG decides that before any default file
  // is looked for, so the result does not depend on what the machine has under /etc.
  ASSERT_TRUE(catalogue.load(CatalogueOptions())) << problems_of(catalogue.errors());
  EXPECT_EQ(catalogue.config_path(), dir.file("fido.cfg"));
  EXPECT_EQ(catalogue.kind(), ConfigKind::kFidoconfig);
  EXPECT_EQ(described(catalogue), (std::vector<std::string>{"ENV.AREA echo J/a/env"}));

  CatalogueOptions crashmail;
  crashmail.kind = ConfigKind::kCrashmail;
  testing::write_text(dir.file("cm.prefs"), "AREA \"CM\" 1:2/3 JAM \"/a/cm\"\n");
  EnvironmentVariable prefs("CMCONFIGFILE", dir.file("cm.prefs"));
  // FIDOCONFIG is still set at this point. The kind was asked for by name, so CMCONFIGFILE is used
  // all the same.
  ASSERT_TRUE(catalogue.load(crashmail)) << problems_of(catalogue.errors());
  EXPECT_EQ(described(catalogue), (std::vector<std::string>{"CM echo J/a/cm"}));

  CatalogueOptions areas_bbs;
  areas_bbs.kind = ConfigKind::kAreasBbs;
  // Fails before any file is read, as this kind has no default path to offer.
  EXPECT_FALSE(catalogue.load(areas_bbs));
  EXPECT_NE(problems_of(catalogue.errors()).find("an areas.bbs has no default location"),
            std::string::npos);
}

TEST(CatalogueLoadTest, TheKindIsToldByNameOrKeywords) {
  // The first three rows are settled by the file name, whatever the text says, and two of them
  // have no text. The others go by votes: "set" and "-b" give fidoconfig 2, "-$" and "AreasBBS"
  // give squish 2, and AKA and AREA give crashmail 2. The row "list" has three lines in the style
  // of areas.bbs and no keyword of another kind. The last row has nothing to go by and stays
  // undecided.
  const struct {
    const char* file;
    const char* text;
    ConfigKind kind;
  } cases[] = {
      {"AREAS.BBS", "whatever\n", ConfigKind::kAreasBbs},
      {"Squish.Cfg", "", ConfigKind::kSquish},
      {"my.prefs", "", ConfigKind::kCrashmail},
      {"config", "set a=b\nEchoArea X /x -b Jam\n", ConfigKind::kFidoconfig},
      {"config", "# husky\nEchoArea X /x passthrough\n", ConfigKind::kFidoconfig},
      {"tosser.cfg", "EchoArea X /x -$ 1:2/3\nAreasBBS /a/areas.bbs\n", ConfigKind::kSquish},
      {"tosser.cfg", "AKA 2:5020/1\nAREA \"X\" 2:5020/1 JAM \"/x\"\n", ConfigKind::kCrashmail},
      {"list", "Origin ! Sysop\n/m/x X 1:2/3\n$/m/y Y 1:2/3\n", ConfigKind::kAreasBbs},
      {"notes.txt", "Nothing that names areas.\n", ConfigKind::kDetect},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::write_text(dir.file(c.file), c.text);
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(read_config_lines(dir.file(c.file), &lines, &error)) << error;
    // Compares names and not enum values, so a failure can be read. One side is made a std::string
    // because two `const char*` would be compared by address.
    EXPECT_EQ(config_kind_name(detect_config_kind(dir.file(c.file), lines)),
              std::string(config_kind_name(c.kind)))
        << c.file << ": " << c.text;
    // Two rows share the name "tosser.cfg", so each file goes before the next row writes its own.
    fs::remove(dir.file(c.file));
  }
  testing::write_text(dir.file("notes.txt"), "Nothing that names areas.\n");
  CatalogueOptions options;
  // The kind is left at kDetect. What detect_config_kind() returns as undecided has to become an
  // error in load() that asks for the kind.
  options.path = dir.file("notes.txt");
  AreaCatalogue catalogue;
  EXPECT_FALSE(catalogue.load(options));
  EXPECT_NE(problems_of(catalogue.errors()).find("cannot tell which tosser's configuration"),
            std::string::npos);
}

TEST(CatalogueLoadTest, KindNames) {
  // Every name must lead back to its kind. The list is written out by hand, so a new kind has to
  // be added here to be covered.
  for (ConfigKind kind : {ConfigKind::kDetect, ConfigKind::kFidoconfig, ConfigKind::kCrashmail,
                          ConfigKind::kAreasBbs, ConfigKind::kSquish}) {
    ConfigKind parsed = ConfigKind::kDetect;
    ASSERT_TRUE(parse_config_kind(config_kind_name(kind), &parsed));
    EXPECT_EQ(parsed, kind);
  }
  // Starts from a kind other than the expected one, so the check below fails if parsing succeeds
  // without writing its result.
  ConfigKind parsed = ConfigKind::kSquish;
  EXPECT_TRUE(parse_config_kind("FidoConfig", &parsed));
  EXPECT_EQ(parsed, ConfigKind::kFidoconfig);
  EXPECT_FALSE(parse_config_kind("golded", &parsed));
}

// ---- Looking areas up -----------------------------------------------------

TEST(CatalogueLookupTest, TagsAndMasksIgnoreLetterCase) {
  CatalogueOptions options;
  options.path = kTestData + "/fidoconfig.config";
  AreaCatalogue catalogue;
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  ASSERT_NE(catalogue.find("Demo.Chat"), nullptr);
  EXPECT_EQ(catalogue.find("Demo.Chat")->tag, "DEMO.CHAT");
  // A tag has to match as a whole: one character less or, below, one more finds nothing. Shortened
  // tags are the business of masks.
  EXPECT_EQ(catalogue.find("DEMO.CHA"), nullptr);
  EXPECT_EQ(catalogue.find("DEMO.CHAT."), nullptr);

  // Joins the tags found with a blank after each, so the expected strings end in one. The order is
  // part of the comparison.
  auto tags = [&](const char* mask) {
    std::string text;
    for (const CatalogueEntry* entry : catalogue.match(mask)) text += entry->tag + " ";
    return text;
  };
  EXPECT_EQ(tags("demo.*"), "DEMO.CHAT DEMO.ANNOUNCE DEMO.RELAY DEMO.PARKED DEMO.TEST.ONE ");
  EXPECT_EQ(tags("*.t*"), "DEMO.TEST.ONE ");
  EXPECT_EQ(tags("DUPE?"), "DUPES ");
  // The star needs no dot before it, so "net*" takes in NETMAIL as well as NET.SECOND.
  EXPECT_EQ(tags("net*"), "NETMAIL NET.SECOND ");
  EXPECT_EQ(tags("nomatch*"), "");
  // A lone star must find every area, those without a base included.
  EXPECT_EQ(catalogue.match("*").size(), catalogue.entries().size());

  const CatalogueEntry* relay = catalogue.find("demo.relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_FALSE(relay->has_base());
  EXPECT_EQ(relay->no_base_reason(), "passthrough area (no message base)");
  EXPECT_EQ(relay->format, nullptr);
  // Compares addresses: the entry has to point to the very format object that the lookup by letter
  // returns, not to an equal copy.
  EXPECT_EQ(catalogue.find("netmail")->format, format_for_letter('F'));
  EXPECT_EQ(catalogue.find("netmail")->no_base_reason(), "");
  EXPECT_EQ(catalogue.find("netmail")->defined_at.text(), kTestData + "/fidoconfig.config:27");
}

TEST(CatalogueLookupTest, MaskMatching) {
  // The rows cover the ends of the matching loop. With "a*b*c" on "aXbYbZc" the second star takes
  // "YbZ" before the c fits; without that c the tag runs out while the mask still has one
  // character, and the match fails. "*?*" on an empty tag fails because just the leading star can
  // stand for nothing, while "***" on "x" succeeds since the stars left at the end do.
  const struct {
    const char* mask;
    const char* tag;
    bool matches;
  } cases[] = {
      {"*", "", true},          {"*", "RU.LINUX", true},     {"", "", true},
      {"", "A", false},         {"RU.*", "ru.linux", true},  {"RU.*", "RU.", true},
      {"RU.*", "RU", false},    {"?U.LINUX", "RU.LINUX", true}, {"?", "", false},
      {"*.LINUX", "RU.LINUX", true}, {"*LINUX*", "SU.LINUX.TALK", true},
      {"R*X", "RU.LINUX", true}, {"R*X", "RU.LINUXES", false}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false}, {"***", "x", true},      {"*?*", "", false},
      {"ru.linux", "RU.LINUX", true}, {"RU.LINUX", "RU.LINUX2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag_matches(c.mask, c.tag), c.matches) << c.mask << " / " << c.tag;
  }
  // Many stars against a long tag that fails at the end: no exponential search.
  EXPECT_FALSE(tag_matches("*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
  EXPECT_TRUE(is_tag_mask("RU.*"));
  EXPECT_TRUE(is_tag_mask("RU.LINU?"));
  EXPECT_FALSE(is_tag_mask("RU.LINUX"));
}

// ---- The identifiers name the tossers' files ------------------------------

struct FormatFiles {
  // Names the format and becomes the last part of the test's name.
  const char* name;
  const char* config;     // areas.bbs lines, "/T" the test directory
  std::string file;       // what the tosser has on disk for the base, relative
  bool tosser_wrote_it;   // there before (a message); else the base is created
};

// Shows a failing row by its name, as for the other parameter types.
void PrintTo(const FormatFiles& c, std::ostream* out) { *out << c.name; }

class CatalogueIdentifierTest : public ::testing::TestWithParam<FormatFiles> {};

// A base created through the catalogue's identifier has its files exactly
// where the tosser that wrote the configuration keeps them, dots in the
// name and all.
TEST_P(CatalogueIdentifierTest, NamesTheBaseTheTosserKeeps) {
  const FormatFiles& c = GetParam();
  TempDir dir;
  // Makes "msg" too, the directory in which the Squish and Jam rows expect their files.
  fs::create_directories(dir.file("msg/hudson"));
  // For the *.MSG row the expected file is a message, which creating an empty base would not
  // produce. It is therefore put in place first, and the base is then found around it.
  if (c.tosser_wrote_it) {
    fs::create_directories(fs::path(dir.file(c.file)).parent_path());
    testing::write_bytes(dir.file(c.file), std::vector<uint8_t>(191, 0));
  }
  testing::write_text(dir.file("areas.bbs"), c.config);
  CatalogueOptions options;
  options.path = dir.file("areas.bbs");
  // areas.bbs separates words by blanks: the test directory, whose name
  // may hold one, comes in by a mapping.
  options.path_map = {{"/T", dir.path()}};
  options.hudson_directory = dir.file("msg/hudson");
  AreaCatalogue catalogue;
  ASSERT_TRUE(catalogue.load(options)) << problems_of(catalogue.errors());
  // Every row has to define RU.LINUX, the one tag looked up here.
  const CatalogueEntry* area = catalogue.find("RU.LINUX");
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->has_base()) << area->no_base_reason();
  AreaHandle handle;
  // Gives a base object for the identifier without opening anything, which is needed because the
  // base does not exist yet in most rows.
  ASSERT_TRUE(make_area_base(area->area_id, handle)) << area->area_id;
  // Runs for the *.MSG row too, where the directory and its message are already there. The count
  // at the end shows that the message has survived.
  ASSERT_EQ(handle->create_base(0, 0), 0) << area->area_id;
  dispose_area_base(handle);
  // The point of the test: the file must have the tosser's name for it. For Jam, "ru.linux" has to
  // become "ru.linux.jhr"; taking ".linux" for an extension and replacing it would give another
  // file.
  EXPECT_TRUE(fs::exists(dir.file(c.file))) << area->area_id << " made no " << c.file;
  // Opens the base anew from the same identifier, so what create_base() made can also be found
  // again by it.
  ASSERT_TRUE(open_area(area->area_id, handle));
  // One message where the file was written beforehand, and none in a base that has just been
  // created.
  EXPECT_EQ(handle->count_messages(), c.tosser_wrote_it ? 1 : 0);
  close_area(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CatalogueIdentifierTest,
    ::testing::Values(FormatFiles{"Squish", "$/T/msg/ru.linux RU.LINUX 1:2/3\n", "msg/ru.linux.sqd", false},
                      FormatFiles{"Jam", "!/T/msg/ru.linux RU.LINUX 1:2/3\n", "msg/ru.linux.jhr", false},
                      FormatFiles{"Msg", "/T/msg/ru.linux RU.LINUX 1:2/3\n", "msg/ru.linux/1.msg", true},
                      FormatFiles{"Hudson", "12 RU.LINUX 1:2/3\n", "msg/hudson/msginfo.bbs", false}),
    [](const ::testing::TestParamInfo<FormatFiles>& info) { return info.param.name; });

}  // namespace
}  // namespace morvalen
