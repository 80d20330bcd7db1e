// SPDX-License-Identifier: MIT
// An engine that keeps its messages in memory, for tests of what sits above
// the formats (EngineBase, the notifier, the facade): messages with keys
// from 1, texts as the formats that keep everything in their text store
// them, and switches that make its operations fail as a damaged or shared
// base would.
#ifndef MORVALEN_TESTS_SUPPORT_MEMORY_ENGINE_H_
#define MORVALEN_TESTS_SUPPORT_MEMORY_ENGINE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "msgbase/core/engine.h"
#include "msgbase/core/message_text.h"

namespace morvalen::testing {

struct MemoryMessage {
  Header header;
  std::string text;  // as stored: control lines, body, trailer
  // read_text says the base could not give the whole text.
  bool incomplete = false;
};

// The messages, shared between the engine and the test that looks at them.
struct MemoryStore {
  std::map<MessageKey, MemoryMessage> messages;
  MessageKey next_key = 1;
  std::map<int32_t, MessageKey> last_read;
  int lock_depth = 0;
  // Faults to play: the next update or remove finds the message gone.
  bool lose_next_change = false;
  // Every change is refused as a read-only base would.
  bool read_only = false;
  // What another program does right after the next update has been
  // stored, before anyone reads the message back (a renumbering pack that
  // moves it, a writer that puts another message under its key). Called
  // once, then cleared.
  std::function<void(MemoryStore&)> after_next_update;
  // What other programs do just before lock() answers, and before each
  // read_text; and whether lock() can have the lock at all.
  std::function<void(MemoryStore&)> on_lock;
  std::function<void(MemoryStore&)> on_read_text;
  bool lock_refused = false;
  // Texts read, and changes made, while the lock was not held.
  int reads_outside_lock = 0;
  int changes_outside_lock = 0;
  int updates = 0;
  int removes = 0;

  // Gives the message `from` the key `to`, as a pack that renumbers does.
  void move(MessageKey from, MessageKey to) {
    auto node = messages.extract(from);
    if (node.empty()) return;
    node.key() = to;
    node.mapped().header.key = node.mapped().header.shown = to;
    messages.insert(std::move(node));
  }
};

class MemoryCursor final : public Cursor {
 public:
  explicit MemoryCursor(MemoryStore* store) : store_(store) {}
  void seek(MessageKey key) override { at_ = store_->messages.lower_bound(key); }
  void seek_back(MessageKey key) override {
    at_ = store_->messages.upper_bound(key);
    if (at_ == store_->messages.begin()) {
      at_ = store_->messages.end();
    } else {
      --at_;
    }
  }
  void next() override {
    if (valid()) ++at_;
  }
  void prev() override {
    if (!valid()) return;
    if (at_ == store_->messages.begin()) {
      at_ = store_->messages.end();
    } else {
      --at_;
    }
  }
  bool valid() const override { return at_ != store_->messages.end(); }
  const Header& header() override { return at_->second.header; }
  Status read_text(StoredText* text) override {
    if (store_->on_read_text) store_->on_read_text(*store_);
    if (store_->lock_depth == 0) ++store_->reads_outside_lock;
    *text = StoredText();
    text->bytes = at_->second.text;
    text->incomplete = at_->second.incomplete;
    return Status();
  }
  Status status() const override { return Status(); }

 private:
  MemoryStore* store_;
  std::map<MessageKey, MemoryMessage>::iterator at_ = store_->messages.end();
};

class MemoryEngine final : public Engine {
 public:
  explicit MemoryEngine(std::shared_ptr<MemoryStore> store, FormatRules rules = {})
      : store_(std::move(store)), rules_(rules) {}

  const FormatRules& rules() const override { return rules_; }
  void set_path(const std::string& path) override { path_ = path; }
  Status open(OpenMode mode) override {
    mode_ = mode;
    return Status();
  }
  Status close() override { return Status(); }
  Status create(uint32_t, uint32_t) override { return Status(); }
  bool exists() override { return true; }
  std::unique_ptr<Cursor> cursor() override { return std::make_unique<MemoryCursor>(store_.get()); }

  Status append(const MessageValue& message, MessageKey* key) override {
    if (Status refused = refuse_change(); !refused.ok()) return refused;
    MemoryMessage stored;
    stored.header = message.header;
    stored.header.key = stored.header.shown = *key = store_->next_key++;
    stored.header.deleted = false;
    stored.text = compose_text(message.control_lines, message.body, message.trailer);
    store_->messages[*key] = std::move(stored);
    return Status();
  }
  Status update(MessageKey key, const HeaderChange& change) override {
    if (Status refused = refuse_change(); !refused.ok()) return refused;
    auto found = store_->messages.find(key);
    if (found == store_->messages.end() || consume_lost_change()) return gone(key);
    change.apply_to(&found->second.header);
    ++store_->updates;
    if (store_->after_next_update) {
      auto meanwhile = std::move(store_->after_next_update);
      store_->after_next_update = nullptr;
      meanwhile(*store_);
    }
    return Status();
  }
  Status remove(MessageKey key) override {
    if (Status refused = refuse_change(); !refused.ok()) return refused;
    auto found = store_->messages.find(key);
    if (found == store_->messages.end() || consume_lost_change()) return gone(key);
    store_->messages.erase(found);
    ++store_->removes;
    return Status();
  }
  Status lock() override {
    if (store_->on_lock) store_->on_lock(*store_);
    if (store_->lock_refused) return Status(StatusCode::kBusy, 33, path_);
    ++store_->lock_depth;
    return Status();
  }
  Status unlock() override {
    --store_->lock_depth;
    return Status();
  }
  int64_t count() override { return static_cast<int64_t>(store_->messages.size()); }
  MessageKey highest() override {
    return store_->messages.empty() ? 0 : store_->messages.rbegin()->first;
  }
  Status last_read(int32_t user, MessageKey* key) override {
    auto found = store_->last_read.find(user);
    *key = found == store_->last_read.end() ? 0 : found->second;
    return Status();
  }
  Status set_last_read(int32_t user, MessageKey key) override {
    store_->last_read[user] = key;
    return Status();
  }
  void set_area_kind(AreaKind kind) override { kind_ = kind; }

 private:
  Status refuse_change() const {
    if (store_->lock_depth == 0) ++store_->changes_outside_lock;
    if (mode_ == OpenMode::kReadOnly || store_->read_only) {
      return Status(StatusCode::kReadOnly, 5, path_, 30 /* EROFS */);
    }
    return Status();
  }
  bool consume_lost_change() {
    const bool lose = store_->lose_next_change;
    store_->lose_next_change = false;
    return lose;
  }
  Status gone(MessageKey key) const {
    return Status(StatusCode::kNotFound, 2, path_ + "#" + std::to_string(key));
  }

  std::shared_ptr<MemoryStore> store_;
  FormatRules rules_;
  std::string path_;
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind kind_ = AreaKind::kLocal;
};

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_SUPPORT_MEMORY_ENGINE_H_
