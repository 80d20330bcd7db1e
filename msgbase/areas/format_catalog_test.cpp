// SPDX-License-Identifier: MIT
// The format catalog: one entry per format, found by its letter in either
// case, and a text for every error number any format declares.
#include "msgbase/areas/format_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "msgbase/core/error_text.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;

// Checks the format table against the constants in the source tree and against the bases the
// formats create. declared_numbers picks error constants out of header text, so the tests using it
// need the sources at run time and catch a matching constant that has no text. The others pin
// chosen error meanings, the letter and path lookups, and the agreement between a new base on disk
// and what its entry says about it.
struct DeclaredNumber {
  std::string file;
  std::string name;
  uint16_t value;
};

// The 16-bit error constants declared in the headers of `directory`: the
// names the layer gives its error numbers (kError..., or the format's name
// after the k).
std::vector<DeclaredNumber> declared_numbers(const fs::path& directory, const std::regex& name) {
  // Group 1 is the name, group 2 a decimal or hexadecimal literal. A constant written with braces,
  // a digit separator or an expression does not match and goes unchecked. It is static so that the
  // pattern is compiled once.
  static const std::regex declaration(
      R"(constexpr\s+uint16_t\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;)");
  std::vector<DeclaredNumber> found;
  // Looks at the directory's own headers only, not at subdirectories. A directory that does not
  // exist makes the iterator throw, which fails the test.
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    // The match iterators point into this string, so it needs a name and must outlive the loop;
    // iterating over text.str() directly would leave them dangling.
    std::string source = text.str();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration);
         it != std::sregex_iterator(); ++it) {
      // regex_match wants the whole name to fit, not just a part of it.
      if (!std::regex_match((*it)[1].str(), name)) continue;
      // Base 0 lets stoul follow the literal's prefix, so both 0x64 and 100 give 100.
      found.push_back({entry.path().filename().string(), (*it)[1].str(),
                       static_cast<uint16_t>(std::stoul((*it)[2].str(), nullptr, 0))});
    }
  }
  return found;
}

TEST(FormatCatalogTest, EveryErrorConstantOfEveryFormatHasAText) {
  const fs::path source = MORVALEN_SOURCE_DIR;
  const std::regex error_name("k(Error|Jam|Squish|Hudson|Ezycom|MsgDir)[A-Za-z0-9]*");
  for (const MessageFormat& format : message_formats()) {
    std::vector<DeclaredNumber> numbers =
        declared_numbers(source / "msgbase" / format.key, error_name);
    // Without this a pattern that no longer finds anything would let the loop below pass with
    // nothing checked.
    EXPECT_FALSE(numbers.empty()) << format.name << " declares no error number";
    for (const DeclaredNumber& number : numbers) {
      EXPECT_NE(error_meaning(&format, number.value), kUnknownErrorText)
          << format.name << ": " << number.file << " " << number.name << " = " << number.value;
    }
  }
}

TEST(FormatCatalogTest, EverySharedNumberHasAText) {
  const fs::path source = MORVALEN_SOURCE_DIR;
  std::vector<DeclaredNumber> numbers = declared_numbers(source / "platform", std::regex("k\\w+"));
  // The shared file access's numbers, and every error number the framework
  // declares for all formats (kError... in msgbase/core/*.h).
  for (const DeclaredNumber& number : declared_numbers(source / "msgbase" / "core", std::regex("\\w+"))) {
    if (number.file == "file_access.h" || number.name.rfind("kError", 0) == 0) {
      numbers.push_back(number);
    }
  }
  // A floor that catches a scan which has stopped finding the declarations.
  ASSERT_GE(numbers.size(), 15u);
  for (const DeclaredNumber& number : numbers) {
    // The shared table must know the number itself; the inner loop then checks that asking through
    // a format yields a text as well.
    EXPECT_NE(shared_error_text(number.value), nullptr) << number.name << " = " << number.value;
    for (const MessageFormat& format : message_formats()) {
      EXPECT_NE(error_meaning(&format, number.value), kUnknownErrorText) << number.name;
    }
  }
}

TEST(FormatCatalogTest, OneNumberMeansWhatItsFormatSays) {
  const MessageFormat* jam = format_for_letter('J');
  const MessageFormat* squish = format_for_letter('S');
  const MessageFormat* hudson = format_for_letter('H');
  const MessageFormat* msgdir = format_for_letter('F');
  ASSERT_TRUE(jam && squish && hudson && msgdir);
  // The same number looked up through two formats has to give two texts.
  EXPECT_NE(error_meaning(jam, 100), error_meaning(squish, 100));
  EXPECT_NE(error_meaning(jam, 100).find(".jhr"), std::string::npos);
  EXPECT_NE(error_meaning(squish, 100).find("index"), std::string::npos);
  // Hudson's 1 is an unreadable info record, not the lock service.
  EXPECT_NE(error_meaning(hudson, 1), shared_error_text(1));
  // A number of the format's own carries the format's name; the shared 2 further down does not,
  // and a null format still gives a complete sentence.
  EXPECT_EQ(describe_error(hudson, 5000),
            "error 5000 (Hudson: the base files do not agree (run mbtool check))");
  EXPECT_NE(error_meaning(hudson, 99).find("msgtxt.bbs"), std::string::npos);
  EXPECT_NE(error_meaning(msgdir, 201).find("65535"), std::string::npos);
  EXPECT_EQ(describe_error(msgdir, 2), "error 2 (file not found)");
  EXPECT_EQ(describe_error(nullptr, 4242), "error 4242 (unknown error)");
}

TEST(FormatCatalogTest, LettersAreFoundInEitherCase) {
  std::set<char> letters;
  for (const MessageFormat& format : message_formats()) {
    // insert reports false for a letter already in the set, so two formats sharing one are caught.
    EXPECT_TRUE(letters.insert(format.letter).second) << format.letter;
    // Addresses are compared, so the lookup has to return the table's own entry and not a copy.
    EXPECT_EQ(format_for_letter(format.letter), &format);
    EXPECT_EQ(format_for_letter(static_cast<char>(format.letter - 'A' + 'a')), &format);
    EXPECT_EQ(format_of_area(std::string(1, format.letter) + "/x"), &format);
  }
  EXPECT_EQ(letters, (std::set<char>{'E', 'F', 'H', 'J', 'S'}));
  // The lower-case 'x' goes through the case conversion first and must still find nothing.
  for (char other : {'X', 'x', '1', ' ', '\0'}) EXPECT_EQ(format_for_letter(other), nullptr);
  EXPECT_EQ(format_of_area(""), nullptr);
  EXPECT_EQ(area_path_of("J/a/b"), "/a/b");
  // Of 201 characters the letter goes, and the remaining 200 are cut to 128.
  EXPECT_EQ(area_path_of("J" + std::string(200, 'x')).size(), kMaxAreaPath);
}

// The presence test and the directories of each entry agree with what the
// format's own create_base makes.
TEST(FormatCatalogTest, PresenceFollowsTheFormatsOwnCreate) {
  for (const MessageFormat& format : message_formats()) {
    testing::TempDir dir;
    const std::string path = format.area_path_in(dir.path() + "/base dir");
    // For *.MSG presence means that a directory exists, not a main file, so the check before
    // creation is left out.
    if (format.letter != 'F') {
      EXPECT_FALSE(format.base_present(path)) << format.name;
    }
    for (const std::string& directory : format.base_directories(path)) {
      // The directories are made first, from the entry's own list, so create_base finds them in
      // place. resolve_path is applied here and in the file check below, so both look at the same
      // spot on disk.
      fs::create_directories(platform::resolve_path(directory));
    }
    AreaHandle area;
    // An area identifier is the type letter directly followed by the path part. This has to be an
    // ASSERT, as area is dereferenced next.
    ASSERT_TRUE(make_area_base(std::string(1, format.letter) + path, area));
    ASSERT_EQ(area->create_base(0, 0), 0) << format.name;
    // The object is disposed of first, so the checks below see what stays on disk without it.
    dispose_area_base(area);
    EXPECT_TRUE(format.base_present(path)) << format.name;
    for (const std::string& file : format.base_file_names(path)) {
      if (format.letter == 'F') continue;  // its LastRead file comes with the first reader
      EXPECT_TRUE(fs::exists(platform::resolve_path(file))) << format.name << " " << file;
    }
  }
}

}  // namespace
}  // namespace morvalen
