// SPDX-License-Identifier: MIT
// Test support: an area held in memory (tests/support/memory_engine.h) for
// the notifier's unit tests of the scan and the extraction, filled from a
// short description of each message. Its switches play what other
// programs and damaged or read-only bases do.
#ifndef MORVALEN_APP_TESTING_FAKE_AREA_H_
#define MORVALEN_APP_TESTING_FAKE_AREA_H_

#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "tests/support/memory_engine.h"

namespace morvalen::testing {

struct FakeMessage {
  MessageKey number = 0;     // the key, the numbering seeks use
  int64_t shown_number = 0;  // the number people see; 0 means the key
  std::string to;
  std::string text;
  bool received = false;
  bool deleted = false;
  bool text_incomplete = false;  // the base could not deliver the text whole
};

// The header the area holds for `message`.
inline Header fake_header(const FakeMessage& message) {
  Header header;
  header.key = message.number;
  header.shown = message.shown_number != 0 ? message.shown_number : message.number;
  header.to = message.to;
  header.written = {2026, 1, 1, 0, 0, 0};
  header.attributes.set(Attribute::received, message.received);
  header.deleted = message.deleted;
  return header;
}

// A store holding `messages`.
inline std::shared_ptr<MemoryStore> fake_store(const std::vector<FakeMessage>& messages) {
  auto store = std::make_shared<MemoryStore>();
  for (const FakeMessage& message : messages) {
    MemoryMessage& stored = store->messages[message.number];
    stored.header = fake_header(message);
    stored.text = message.text;
    stored.incomplete = message.text_incomplete;
    store->next_key = message.number + 1;
  }
  return store;
}

// The rules of a format whose text ends as most do (after a read that
// found nothing), or with `ends_at_last_character` as JAM's does.
inline FormatRules fake_rules(bool ends_at_last_character = false) {
  FormatRules rules;
  if (ends_at_last_character) rules.text_end = DisplayLineReader::End::kWithLastCharacter;
  return rules;
}

// An engine over `store`, opened read-write.
inline std::unique_ptr<Engine> fake_engine(std::shared_ptr<MemoryStore> store,
                                           bool ends_at_last_character = false) {
  auto engine = std::make_unique<MemoryEngine>(std::move(store), fake_rules(ends_at_last_character));
  (void)engine->open(OpenMode::kReadWrite);
  return engine;
}

}  // namespace morvalen::testing

#endif  // MORVALEN_APP_TESTING_FAKE_AREA_H_
