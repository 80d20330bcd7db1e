// SPDX-License-Identifier: MIT
// SquishCursor: the walk over a Squish area (squish_engine.h), in ascending
// order of the messages' unique numbers, which is their order in the index.
//
// A cursor stands on a message by its unique number, so another program's
// deletes before it, a pack that moves every frame, or a delete of the
// message itself never make it skip or repeat one: next() goes to the first
// message whose number is above its own, prev() to the last below. The
// header is read when the cursor moves onto a message, through a window of
// the data file that mostly holds the messages after it too; the text is
// read in the same window when it fits, as a view. Without the base lock
// the index in memory may be older than the files: before a frame offset
// from it is trusted, one look at the base header tells whether anybody
// has changed the base since, and the index is read again if so.
//
// A walk stops with a status of damage (status()) when the index names a
// frame the data file does not hold, or when the unique numbers stop
// ascending, instead of giving what lies at such an offset as a message.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_CURSOR_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_CURSOR_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/squish/squish_engine.h"

namespace morvalen {

class SquishCursor final : public Cursor {
 public:
  explicit SquishCursor(SquishEngine& engine);
  // The walk of the addressed-to search: unreceived messages whose
  // recipient is `name` or `handle` (ASCII letter case ignored, at most 35
  // characters compared; an empty one stands for no name). Only the
  // records whose recipient hash is one of the names' are read.
  SquishCursor(SquishEngine& engine, const std::string& name, const std::string& handle);

  void seek(MessageKey key) override;
  void seek_back(MessageKey key) override;
  void next() override;
  void prev() override;
  bool valid() const override { return valid_; }
  const Header& header() override { return header_; }
  Status read_text(StoredText* text) override;
  // The bytes alone: the control area's lines are not taken apart.
  Status read_bytes(StoredText* text) override;
  Status status() const override { return damage_; }

 private:
  enum class Toward : uint8_t { kAtLeast, kAtMost, kAbove, kBelow };
  static bool forward(Toward toward) { return toward == Toward::kAtLeast || toward == Toward::kAbove; }

  void move(Toward toward, MessageKey key, bool seeking);
  int32_t position_for(Toward toward, MessageKey key, bool* disorder) const;
  int32_t skip_unwanted(int32_t position, bool ahead) const;
  bool wanted_hash(uint32_t hash) const;
  bool wanted(const Header& header) const;
  bool load(int32_t position, bool through_window);
  void stop(uint16_t number);
  bool find_again();
  bool text_in_window() const;
  void read_text_area(const uint8_t** view, uint32_t* got, bool* from_window, bool* incomplete);
  Status read(StoredText* text, bool with_apart);

  SquishEngine& engine_;
  bool valid_ = false;
  Status damage_;
  Header header_;
  int32_t position_ = 0;  // the index record of the message, as memory holds the index
  uint32_t frame_offset_ = 0;
  SquishFrameHeader frame_;
  std::array<uint8_t, kSquishMessageHeaderSize> header_bytes_{};
  SquishEngine::Window window_;
  std::vector<uint8_t> text_;  // a text too long for the window
  bool search_ = false;
  std::string name_1_, name_2_;
  uint32_t hash_1_ = 0, hash_2_ = 0;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_CURSOR_H_
