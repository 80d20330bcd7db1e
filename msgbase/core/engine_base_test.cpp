// SPDX-License-Identifier: MIT
// The interface's operations over an engine, against an engine in memory.
#include "msgbase/core/engine_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/memory_engine.h"

namespace morvalen {
namespace {

using testing::MemoryEngine;
using testing::MemoryStore;

class EngineBaseTest : public ::testing::Test {
 protected:
  EngineBaseTest() : store(std::make_shared<MemoryStore>()) { reopen({}); }

  void reopen(FormatRules rules) {
    base = std::make_unique<EngineBase>(std::make_unique<MemoryEngine>(store, rules));
    base->set_base_path("mem");
    ASSERT_EQ(base->open_base(), 0);
  }

  // Stores a message through the interface's building operations.
  int32_t post(const std::string& to, const std::string& text,
               const std::vector<std::string>& kludges = {}) {
    base->start_new_message();
    base->set_from("Sysop");
    base->set_to(to);
    base->set_subject("About " + to);
    base->set_date("01-04-27");
    base->set_time("13:21:34");
    base->set_orig_address({2, 250, 1, 0});
    base->set_private(true);
    for (const std::string& k : kludges) base->put_kludge(k);
    base->put_string(text);
    EXPECT_EQ(base->write_message(), 0);
    return base->get_stored_number();
  }

  std::string text_of_current() {
    base->start_text();
    std::string text;
    while (!base->end_of_text()) {
      const uint8_t c = base->get_char();
      if (!base->end_of_text() || c != 0) text.push_back(static_cast<char>(c));
    }
    return text;
  }

  std::shared_ptr<MemoryStore> store;
  std::unique_ptr<EngineBase> base;
};

TEST_F(EngineBaseTest, AWrittenMessageReadsBackFieldForField) {
  const int32_t number = post("John Doe", "Hello\rWorld\r", {"\x01MSGID: 2:250/1 1a", "SEEN-BY: 250/1"});
  EXPECT_EQ(number, 1);
  // The stored text: control lines first, then the body, the trailer last.
  EXPECT_EQ(store->messages.at(1).text, "\x01MSGID: 2:250/1 1a\rHello\rWorld\rSEEN-BY: 250/1\r");

  base->seek_first(1);
  ASSERT_TRUE(base->seek_found());
  base->read_header();
  EXPECT_EQ(base->get_from(), "Sysop");
  EXPECT_EQ(base->get_to(), "John Doe");
  EXPECT_EQ(base->get_subject(), "About John Doe");
  EXPECT_EQ(base->get_date(), "01-04-27");
  EXPECT_EQ(base->get_time(), "13:21");
  EXPECT_TRUE(base->is_private());
  EXPECT_FALSE(base->is_received());
  NetAddress orig;
  base->get_orig_address(orig);
  EXPECT_EQ(orig, (NetAddress{2, 250, 1, 0}));
  EXPECT_EQ(base->get_control_lines(), (std::vector<std::string>{"MSGID: 2:250/1 1a"}));
  EXPECT_EQ(text_of_current(), "\x01MSGID: 2:250/1 1a\rHello\rWorld\rSEEN-BY: 250/1\r");
}

TEST_F(EngineBaseTest, WalksByKeyForwardAndBack) {
  post("A", "1\r");
  post("B", "2\r");
  post("C", "3\r");
  std::vector<std::string> seen;
  for (base->seek_first(2); base->seek_found(); base->seek_next()) {
    base->read_header();
    seen.push_back(base->get_to());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "C"}));
  base->seek_first(3);
  base->seek_prior();
  base->read_header();
  EXPECT_EQ(base->get_to(), "B");
  EXPECT_EQ(base->get_highest_number(), 3);
  EXPECT_EQ(base->count_messages(), 3);
}

TEST_F(EngineBaseTest, RewriteSendsOnlyWhatTheSettersChanged) {
  post("A", "1\r");
  base->seek_first(1);
  base->read_header();
  base->set_received(true);
  base->rewrite_header();
  EXPECT_EQ(base->last_error(), 0);
  EXPECT_EQ(store->updates, 1);
  EXPECT_TRUE(store->messages.at(1).header.attributes.has(Attribute::received));
  EXPECT_TRUE(store->messages.at(1).header.attributes.has(Attribute::private_));
  // Nothing changed since: nothing is written.
  base->rewrite_header();
  EXPECT_EQ(store->updates, 1);
}

// The change of a message that went meanwhile is not made, and says so.
TEST_F(EngineBaseTest, AChangeOfALostMessageFailsVisibly) {
  post("A", "1\r");
  base->seek_first(1);
  base->read_header();
  store->lose_next_change = true;
  base->set_received(true);
  base->rewrite_header();
  EXPECT_EQ(base->last_status().code(), StatusCode::kNotFound);
  EXPECT_FALSE(store->messages.at(1).header.attributes.has(Attribute::received));
  EXPECT_FALSE(base->is_received());  // the header as it was read, not the lost change

  store->read_only = true;
  base->delete_message();
  EXPECT_EQ(base->last_status().code(), StatusCode::kReadOnly);
  EXPECT_EQ(store->messages.size(), 1u);
}

// The message deleted is the one the cursor stands on, also when it was
// made current without a read_header since (set_location).
TEST_F(EngineBaseTest, DeleteTakesTheMessageTheCursorStandsOn) {
  post("A", "1\r");
  post("B", "2\r");
  base->seek_first(2);
  base->read_header();
  const int32_t second = base->get_location();
  base->seek_first(1);
  base->read_header();
  base->set_location(second);
  base->delete_message();
  EXPECT_EQ(base->last_error(), 0);
  EXPECT_EQ(store->messages.count(1), 1u);
  EXPECT_EQ(store->messages.count(2), 0u);
  // After a delete of the message read, its header says so.
  base->seek_first(1);
  base->read_header();
  base->delete_message();
  EXPECT_TRUE(base->is_deleted());
}

// What a second lock_base answers is the format's: counted (one unlock per
// lock), held (true, one unlock releases) or refused (false).
TEST_F(EngineBaseTest, ASecondLockIsAnsweredByTheFormatsRule) {
  using SecondLock = FormatRules::SecondLock;
  for (SecondLock rule : {SecondLock::kCounted, SecondLock::kHeld, SecondLock::kRefused}) {
    FormatRules rules;
    rules.second_lock = rule;
    reopen(rules);
    ASSERT_TRUE(base->lock_base());
    EXPECT_EQ(base->lock_base(), rule != SecondLock::kRefused);
    EXPECT_EQ(store->lock_depth, rule == SecondLock::kCounted ? 2 : 1);
    EXPECT_TRUE(base->unlock_base());
    EXPECT_EQ(store->lock_depth, rule == SecondLock::kCounted ? 1 : 0);
    EXPECT_TRUE(base->unlock_base());
    EXPECT_EQ(store->lock_depth, 0);
  }
}

TEST_F(EngineBaseTest, GetLineWrapsWithTheSharedRule) {
  post("A", "aaa bbb ccc\rD");
  base->seek_first(1);
  base->read_header();
  base->start_text();
  EXPECT_EQ(base->get_line(9), "aaa bbb ");
  EXPECT_TRUE(base->line_was_wrapped());
  EXPECT_EQ(base->get_line(9), "ccc");
  EXPECT_FALSE(base->line_was_wrapped());
  EXPECT_EQ(base->get_line(9), "D");
  EXPECT_TRUE(base->end_of_text());
  EXPECT_TRUE(base->line_was_wrapped());
  // At the end the default leaves the flag; a format's own rule may set it.
  EXPECT_EQ(base->get_line(9), "");
}

TEST_F(EngineBaseTest, TextPositionsComeBackExactly) {
  post("A", "xyz\r");
  base->seek_first(1);
  base->read_header();
  base->start_text();
  EXPECT_EQ(base->get_char(), 'x');
  const int32_t at = base->get_text_position();
  EXPECT_EQ(base->get_char(), 'y');
  base->set_text_position(at);
  EXPECT_EQ(base->get_char(), 'y');
}

TEST_F(EngineBaseTest, TheAddressedSearchFindsUnreceivedMailToANameOrHandle) {
  post("John Doe", "1\r");
  post("Other", "2\r");
  post("jd", "3\r");
  post("JOHN DOE", "4\r");
  base->seek_first(4);
  base->read_header();
  base->set_received(true);
  base->rewrite_header();
  std::vector<int32_t> found;
  for (base->search_to_first("john doe", "JD"); base->search_to_found(); base->search_to_next()) {
    base->read_header();
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));

  // A format whose search loads the header it finds.
  FormatRules rules;
  rules.search_loads_header = true;
  reopen(rules);
  found.clear();
  for (base->search_to_first("john doe", "JD"); base->search_to_found(); base->search_to_next()) {
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
}

TEST_F(EngineBaseTest, FormatRulesShapeTheAnswers) {
  FormatRules rules;
  rules.time_text = FormatRules::TimeText::kWithSeconds;
  rules.has_cost = false;
  rules.has_echoed_state = true;
  rules.header_read_starts_text = true;
  reopen(rules);
  post("A", "T\r");
  base->seek_first(1);
  base->read_header();
  EXPECT_EQ(base->get_time(), "13:21:34");
  EXPECT_EQ(base->get_cost(), 0);
  EXPECT_FALSE(base->is_echoed());
  EXPECT_EQ(base->get_char(), 'T');  // the text is ready without start_text
}

// A format whose deleting keeps the recipient finds deleted mail, and one
// whose search loads the match's header answers without read_header.
TEST_F(EngineBaseTest, SearchRulesOfAFormat) {
  post("A", "1\r");
  post("B", "2\r");
  post("A", "3\r");
  store->messages.at(1).header.deleted = true;
  std::vector<int32_t> found;
  for (base->search_to_first("a", ""); base->search_to_found(); base->search_to_next()) {
    base->read_header();
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{3}));

  FormatRules rules;
  rules.search_passes_deleted = false;
  rules.search_loads_header = true;
  reopen(rules);
  found.clear();
  for (base->search_to_first("a", ""); base->search_to_found(); base->search_to_next()) {
    EXPECT_EQ(base->get_to(), "A");
    found.push_back(base->get_stored_number());
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
}

}  // namespace
}  // namespace morvalen
