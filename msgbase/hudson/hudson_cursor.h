// SPDX-License-Identifier: MIT
// The walks of a Hudson engine: a board's messages through the index file
// (HudsonCursor), and the unreceived mail to a name in every board through
// the recipient file (HudsonSearchCursor). Both hold the message they stand
// on as one LoadedMessage: its header record, and its text read in one go
// when the header's addresses or the text are first asked for.
//
// What the walk meets that cannot be a message (a header record missing or
// saying another number or board than its index record, numbers that stop
// rising along the board) is passed over, as the format's readers have
// always passed over what is out of order; status() then tells the first
// such damage, and the walk goes on with the messages after it.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_CURSOR_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_CURSOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/hudson/hudson_records.h"

namespace morvalen {
class HudsonEngine;
}

namespace morvalen::hudson {

class LoadedMessage {
 public:
  explicit LoadedMessage(HudsonEngine& engine) : engine_(engine) {}

  // Reads the header at `record`; false (and `damage` set) when there is
  // none there or it is not the message `index` names. A null `index` (the
  // search, which comes from the recipient file) takes what the header says.
  bool load_header(uint32_t record, const HudsonIndexRecord* index, Status* damage);
  // Reads the text of the header loaded, in one read, and completes the
  // header's addresses from it.
  void load_text();
  // Forgets the text (the cursor moves on).
  void clear();

  uint32_t record() const { return record_; }
  const HudsonHeader& raw() const { return raw_; }
  const Header& header() const { return header_; }
  Status read_text(StoredText* text);

 private:
  HudsonEngine& engine_;
  uint32_t record_ = 0;
  HudsonHeader raw_;
  Header header_;
  // The text blocks as read, then the characters moved together to the
  // front: the text is a view into this buffer.
  std::string blocks_;
  std::string_view text_;
  bool text_incomplete_ = false;
  Status text_status_;
};

class HudsonCursor final : public Cursor {
 public:
  explicit HudsonCursor(HudsonEngine& engine);

  void seek(MessageKey key) override;
  void seek_back(MessageKey key) override;
  void next() override;
  void prev() override;
  bool valid() const override { return valid_; }
  const Header& header() override { return message_.header(); }
  Status read_text(StoredText* text) override;
  Status status() const override { return damage_; }

 private:
  static constexpr uint32_t kWindowRecords = 250;

  // Loads `count` index records from `start`; false on a read error.
  bool load_window(uint32_t start, uint32_t count);
  // Moves one record on (or back) until a record of the board qualifies:
  // a number above (below) bound_, not 0xFFFF.
  void forward();
  void backward();
  // The walk goes on in files a pack put in place since it was positioned.
  bool restart_if_replaced();
  void note_damage(Status status);

  HudsonEngine& engine_;
  std::vector<uint8_t> window_bytes_;
  std::vector<HudsonIndexRecord> window_;
  uint32_t window_start_ = 0;
  uint32_t window_count_ = 0;
  int64_t pos_ = -1;  // in the window
  // Forward, numbers above it qualify; backward, numbers below it.
  uint32_t bound_ = 0;
  bool found_any_ = false;  // since the walk was positioned
  uint32_t generation_ = 0;
  bool valid_ = false;
  LoadedMessage message_;
  Status damage_;
};

class HudsonSearchCursor final : public Cursor {
 public:
  // `name` and `handle` upper-cased and trimmed already; empty ones match
  // nothing.
  HudsonSearchCursor(HudsonEngine& engine, std::string name, std::string handle);

  // From the first recipient record; then on to the first match whose key
  // is at least `key`.
  void seek(MessageKey key) override;
  // The search only goes forward: these end it.
  void seek_back(MessageKey key) override;
  void prev() override;
  void next() override;
  bool valid() const override { return valid_; }
  const Header& header() override { return message_.header(); }
  Status read_text(StoredText* text) override { return message_.read_text(text); }
  Status status() const override { return damage_; }

 private:
  static constexpr uint32_t kWindowRecords = 100;

  bool matches(const uint8_t* record) const;
  void advance();

  HudsonEngine& engine_;
  std::string name_;
  std::string handle_;
  std::vector<uint8_t> window_;
  uint32_t window_start_ = 0;
  uint32_t window_count_ = 0;
  uint32_t pos_ = 0;  // the next record of the window to look at
  bool valid_ = false;
  LoadedMessage message_;
  Status damage_;
};

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_CURSOR_H_
