// SPDX-License-Identifier: MIT
// mbtool link over every format: chains from MSGID and REPLY control lines
// (JAM keeps them in subfields, the others in the text), by subject as an
// option, and a second run that changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "msgbase/areas/format_catalog.h"
#include "tests/mbtool/mbtool_runner.h"

namespace morvalen::testing {
namespace {

// Posts five messages whose ids and subjects form known relations, then compares the link fields
// of each header after successive link runs. links_of turns the JSON listing into these records,
// and the test reads them before and after linking. The runs share one base, so their order
// matters: each expected count of rewritten headers depends on what the run before it stored.
struct Links {
  int32_t number, reply_to, next_reply;
  bool operator==(const Links&) const = default;
};

void PrintTo(const Links& links, std::ostream* out) {
  *out << "{" << links.number << ", " << links.reply_to << ", " << links.next_reply << "}";
}

// A dot does not match a newline in this regex, so each match stays within one message's line. It
// relies on stored_number coming before reply_to there, and next_reply directly after it.
std::vector<Links> links_of(const std::string& id) {
  static const std::regex kFields(
      "\"stored_number\":(\\d+).*\"reply_to\":(\\d+),\"next_reply\":(\\d+)");
  std::vector<Links> found;
  std::string out = mbtool({"list", id, "--json"}).out;
  for (std::sregex_iterator it(out.begin(), out.end(), kFields), end; it != end; ++it) {
    found.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  }
  return found;
}

class MbtoolLink : public ::testing::TestWithParam<char> {};

TEST_P(MbtoolLink, ChainsFromControlLinesThenBySubject) {
  TempDir dir;
  std::string id = area_id(GetParam(), dir.path());
  ASSERT_EQ(mbtool({"create", id}).exit_code, 0);
  const std::vector<std::vector<std::string>> posts = {
      {"--subject", "Hello", "--kludge", "MSGID: 2:250/1 0001"},
      {"--subject", "Re: Hello", "--kludge", "MSGID: 2:250/2 0002", "--kludge",
       "REPLY: 2:250/1 0001"},
      {"--subject", "RE^2: hello"},
      {"--subject", "Re: Hello", "--kludge", "REPLY: 2:250/2 0002"},
      {"--subject", "Other", "--kludge", "REPLY: 2:250/9 0009"},  // its parent is not here
  };
  for (const std::vector<std::string>& post : posts) {
    std::vector<std::string> args = {"post", id, "--from", "A", "--to", "B"};
    args.insert(args.end(), post.begin(), post.end());
    ASSERT_EQ(mbtool(args, "text\n").exit_code, 0);
  }
  std::vector<Links> before = links_of(id);
  ASSERT_EQ(before.size(), 5u);
  // Expected links are built from the numbers found, as numbering differs by format; the size
  // check above keeps these indexes in range.
  const int32_t n1 = before[0].number, n2 = before[1].number, n3 = before[2].number,
                n4 = before[3].number, n5 = before[4].number;

  RunResult linked = mbtool({"link", id});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // Messages 2 and 4 are the replies, and 1 and 2 the messages replied to. Headers 1, 2 and 4
  // change; 3 has no ids and 5 names an absent parent.
  EXPECT_EQ(linked.out, "2 replies linked in 2 chains; 3 headers rewritten\n");
  EXPECT_EQ(links_of(id), (std::vector<Links>{
                              {n1, 0, n2}, {n2, n1, n4}, {n3, 0, 0}, {n4, n2, 0}, {n5, 0, 0}}));
  // Links already in place still count, but an unchanged header is not written again.
  RunResult again = mbtool({"link", id});
  EXPECT_EQ(again.out, "2 replies linked in 2 chains; 0 headers rewritten\n");

  // "RE^2: hello" matches "Hello" despite prefix and case, so 3 gets n1 as parent. Only its header
  // changes: next_reply of 1 already names its first reply, and 4 keeps the parent its id gave it.
  RunResult by_subject = mbtool({"link", id, "--by-subject"});
  ASSERT_EQ(by_subject.exit_code, 0) << by_subject.err;
  EXPECT_EQ(by_subject.out, "3 replies linked in 2 chains; 1 header rewritten\n");
  EXPECT_EQ(links_of(id), (std::vector<Links>{
                              {n1, 0, n2}, {n2, n1, n4}, {n3, n1, 0}, {n4, n2, 0}, {n5, 0, 0}}));
  EXPECT_EQ(mbtool({"check", id}).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, MbtoolLink, ::testing::ValuesIn(built_formats()),
                         [](const auto& info) { return format_label(info.param); });

}  // namespace
}  // namespace morvalen::testing
