// SPDX-License-Identifier: MIT
#include "app/message_identity.h"

#include <gtest/gtest.h>

#include <memory>

#include "msgbase/core/engine_base.h"
#include "tests/support/memory_engine.h"

namespace morvalen::notifier {
namespace {

// The digest markers and work files of earlier runs name messages by:
// FNV-1a over what the interface gave for the message, field by field,
// and its text as get_char gave it up to end_of_text.
std::string digest_of_interface(MessageBase& base, bool with_number) {
  uint64_t state = 0xcbf29ce484222325ULL;
  auto byte = [&state](uint8_t b) {
    state ^= b;
    state *= 0x100000001b3ULL;
  };
  auto text = [&](const std::string& t) {
    for (char c : t) byte(static_cast<uint8_t>(c));
    byte(0);
  };
  auto number = [&](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<uint8_t>(v >> shift));
  };
  if (with_number) number(static_cast<uint32_t>(base.get_stored_number()));
  text(base.get_from());
  text(base.get_to());
  text(base.get_subject());
  text(base.get_date());
  text(base.get_time());
  for (bool dest : {false, true}) {
    NetAddress a;
    dest ? base.get_dest_address(a) : base.get_orig_address(a);
    for (uint16_t part : {a.zone, a.net, a.node, a.point}) number(part);
  }
  base.start_text();
  for (size_t n = 0; n < 4096 && !base.end_of_text(); ++n) byte(base.get_char());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, state >>= 4) hex[i] = kHex[state & 0x0F];
  return hex;
}

// Whatever the format's rules (how its time reads, how its text ends), the
// identity is the digest of what the interface gives for the message.
TEST(MessageIdentity, DigestsWhatTheInterfaceGivesInEveryFormsRules) {
  using Time = FormatRules::TimeText;
  using End = DisplayLineReader::End;
  for (Time time : {Time::kHourMinute, Time::kSpacedHourMinute, Time::kWithSeconds}) {
    for (End end : {End::kAfterEmptyRead, End::kWithLastCharacter, End::kAfterEmptyLine}) {
      for (const std::string& body : {std::string("From: a@b\r\rHello\r"), std::string(5000, 'x'), std::string()}) {
        auto store = std::make_shared<testing::MemoryStore>();
        testing::MemoryMessage& m = store->messages[12];
        m.header.key = m.header.shown = 12;
        m.header.from = "Eva";
        m.header.to = "JOHN";
        m.header.subject = "Hello";
        m.header.orig = {2, 201, 100, 3};
        m.header.dest = {2, 201, 200, 0};
        m.header.written = {2026, 12, 24, 9, 7, 33};
        m.text = body;
        FormatRules rules;
        rules.time_text = time;
        rules.text_end = end;
        testing::MemoryEngine engine(store, rules);
        EngineBase interface(engine);
        interface.seek_first(1);
        interface.read_header();
        std::unique_ptr<Cursor> cursor = engine.cursor();
        cursor->seek(12);
        SCOPED_TRACE(static_cast<int>(time) * 10 + static_cast<int>(end));
        EXPECT_EQ(message_identity(*cursor, rules), digest_of_interface(interface, true)) << body.size();
        EXPECT_EQ(mail_identity(cursor->header(), rules, body), digest_of_interface(interface, false));
      }
    }
  }
}

}  // namespace
}  // namespace morvalen::notifier
