// SPDX-License-Identifier: MIT
// InterfaceEngine: an Engine over a format's interface object (a
// MessageBase), for the formats whose engine of their own is not written
// yet. It reads and writes through the interface's field-by-field
// operations, the way the facade did, so that everything above the formats
// can work through the engine alone meanwhile. A format with an engine of
// its own no longer needs it.
#ifndef MORVALEN_MSGBASE_AREAS_INTERFACE_ENGINE_H_
#define MORVALEN_MSGBASE_AREAS_INTERFACE_ENGINE_H_

#include <memory>
#include <string>

#include "msgbase/core/engine.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

struct MessageFormat;

class InterfaceEngine final : public Engine {
 public:
  InterfaceEngine(const MessageFormat& format, std::unique_ptr<MessageBase> base);
  ~InterfaceEngine() override;

  // The interface object, for callers that still work through it.
  MessageBase& interface_base() { return *base_; }

  const FormatRules& rules() const override { return rules_; }
  void set_path(const std::string& path) override;
  Status open(OpenMode mode) override;
  Status close() override;
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;
  std::unique_ptr<Cursor> cursor() override;
  Status append(const MessageValue& message, MessageKey* key) override;
  Status update(MessageKey key, const HeaderChange& change) override;
  Status remove(MessageKey key) override;
  Status lock() override;
  Status unlock() override;
  int64_t count() override;
  MessageKey highest() override;
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind kind) override;
  uint16_t board() const override;

  // The mode open was given (read-only opens change nothing below).
  bool read_only() const { return mode_ == OpenMode::kReadOnly; }

 private:
  Status failure(uint16_t number) const;
  // Makes `key` current and loads its header; false when there is none.
  bool seek_key(MessageKey key);
  // After seek_key: false when a cursor last stood on `key` and found
  // another message there (its names, subject, date or addresses differ).
  // Formats whose numbers move (a renumbered *.MSG directory) put another
  // message under a key; an update or remove by key must not reach it.
  bool still_the_one_seen(MessageKey key);

  const MessageFormat& format_;
  std::unique_ptr<MessageBase> base_;
  FormatRules rules_;
  std::string path_;
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind kind_ = AreaKind::kLocal;
  int lock_depth_ = 0;
  Header seen_;  // the header a cursor stood on last
};

// The header of the interface object's current message, after read_header.
Header header_of_interface(MessageBase& base);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_AREAS_INTERFACE_ENGINE_H_
