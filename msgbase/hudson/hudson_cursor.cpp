// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_cursor.h"

#include <algorithm>
#include <cstring>

#include "msgbase/hudson/hudson_fields.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_points.h"

namespace morvalen::hudson {
namespace {

// Reads a field whose first byte is its length. The length is clamped to the bytes after it, so a
// damaged length byte of 200 in a 36-byte field gives 35 characters and does not run into the next
// record.
std::string_view field_text(const uint8_t* field, size_t field_size) {
  return {reinterpret_cast<const char*>(field + 1), std::min<size_t>(field[0], field_size - 1)};
}

// Folds a to z and leaves every other byte as it is, whatever the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A text buffer grown by a text of megabytes is not kept for the short
// ones that follow it.
void fit_buffer(std::string* buffer, size_t size) {
  // With 256-byte blocks the floor is 64 * 256 = 16384 bytes, so for a short text the buffer is
  // given up once its capacity exceeds 262144 bytes. Swapping with an empty string releases the
  // memory, which resize alone would not do.
  if (buffer->capacity() > 16 * std::max<size_t>(size, 64 * kTextBlockSize)) {
    std::string().swap(*buffer);
  }
  buffer->resize(size);
}

}  // namespace

// ---- LoadedMessage ----

void LoadedMessage::clear() {
  text_ = {};
  text_incomplete_ = false;
  text_status_ = Status();
}

// Clearing first keeps the previous message's text from showing through when this load fails.
// `damage` is written on failure alone. Callers that have the index record pass it to be compared
// with the header; a null `index` skips that comparison.
bool LoadedMessage::load_header(uint32_t record, const HudsonIndexRecord* index, Status* damage) {
  clear();
  const uint16_t error = engine_.read_header_at(record, &raw_);
  if (error == platform::kGeneralFailure) {
    *damage = Status(StatusCode::kDamaged, kErrorInconsistent, engine_.header_file_.name());
    return false;
  }
  if (error != 0) {
    *damage = Status::from_platform(error, engine_.header_file_.name());
    return false;
  }
  if (index != nullptr && (raw_.msg_num != index->msg_num || raw_.board != index->board)) {
    // Another number or board than the index record names: no message.
    *damage = Status(StatusCode::kDamaged, kErrorInconsistent, engine_.header_file_.name());
    return false;
  }
  record_ = record;
  return true;
}

// Needs a successful load_header before it: that call sets `raw_` and `record_` and resets the
// text status, which is not reset here.
void LoadedMessage::load_text() {
  header_ = header_fields(raw_);
  engine_.remember(record_, raw_);
  const uint32_t blocks = raw_.num_blocks;
  uint32_t read = 0;
  if (blocks > 0) {
    fit_buffer(&blocks_, static_cast<size_t>(blocks) * kTextBlockSize);
    if (!read_retry_at(engine_.text_file_, raw_.start_block, blocks_.data(), blocks, &read)) {
      text_status_ = Status::from_platform(last_io_error, engine_.text_file_.name());
      // A failed read counts as no blocks, so the text is empty and marked incomplete beside its
      // error status.
      read = 0;
    }
  }
  // A header whose blocks the text file does not hold (cut short, or a
  // start beyond it) gives the blocks that are there, and says so.
  text_incomplete_ = read < blocks;
  // The used characters of each block, moved together to the front of the
  // buffer: a block's characters never lie before where they go.
  size_t length = 0;
  // Each block is a length byte followed by its characters. With lengths 100 and 20, the second
  // block's characters move from offset 257 to offset 100, and the text is 120 characters long.
  for (uint32_t b = 0; b < read; ++b) {
    const size_t at = static_cast<size_t>(b) * kTextBlockSize;
    // Where char is signed, a length byte of 200 would read as -56 without the cast, become a huge
    // size_t and be clamped to the full block.
    const size_t used = std::min<size_t>(static_cast<uint8_t>(blocks_[at]), kBlockChars);
    // Source and target can overlap (block 0 moves down by one byte), hence memmove.
    std::memmove(blocks_.data() + length, blocks_.data() + at + 1, used);
    length += used;
  }
  // A view into `blocks_`: the next load_text that reads blocks overwrites what it points to.
  text_ = std::string_view(blocks_.data(), length);
  if (std::memchr(text_.data(), '\x01', text_.size()) != nullptr) {
    complete_addresses(address_lines_in_text(text_), &header_.orig, &header_.dest);
  }
}

// Reads nothing from disk; it hands out what load_text stored, including the status of that read.
Status LoadedMessage::read_text(StoredText* text) {
  *text = StoredText();
  text->bytes = text_;
  text->incomplete = text_incomplete_;
  return text_status_;
}

// ---- HudsonCursor ----

HudsonCursor::HudsonCursor(HudsonEngine& engine)
    : engine_(engine),
      window_bytes_(size_t{kWindowRecords} * kIndexSize),
      window_(kWindowRecords),
      message_(engine) {}

// Keeps the first damage of a walk; later ones are dropped until a seek resets it.
void HudsonCursor::note_damage(Status status) {
  if (damage_.ok()) damage_ = std::move(status);
}

// Entry i of the window is index record `start` + i. The count is zeroed first, so a failed read
// leaves an empty window. Reaching the end of the file is no failure: it returns true with fewer
// records, or none.
bool HudsonCursor::load_window(uint32_t start, uint32_t count) {
  window_start_ = start;
  window_count_ = 0;
  uint32_t read = 0;
  if (count > 0 && !read_retry_at(engine_.index_file_, start, window_bytes_.data(), count, &read)) {
    note_damage(Status::from_platform(last_io_error, engine_.index_file_.name()));
    return false;
  }
  for (uint32_t i = 0; i < read; ++i) window_[i] = decode_index(&window_bytes_[size_t{i} * kIndexSize]);
  window_count_ = read;
  return true;
}

// `bound_` is the number a message must exceed: key 5 gives 4, so message 5 still qualifies.
void HudsonCursor::seek(MessageKey key) {
  generation_ = engine_.generation_;
  damage_ = Status();
  found_any_ = false;
  // Numbers are 16-bit: nothing lies at or above a key beyond them, and a
  // key of 0 or below means the board's first message.
  bound_ = key <= 1 ? 0 : static_cast<uint32_t>(std::min<MessageKey>(key - 1, 0xFFFF));
  window_start_ = 0;
  window_count_ = 0;
  pos_ = -1;
  forward();
}

// Here `bound_` is the number a message must stay below: key 5 gives 6. Keys from 0xFFFF up are
// held at 0xFFFF, the deleted mark, which no message can carry.
void HudsonCursor::seek_back(MessageKey key) {
  generation_ = engine_.generation_;
  damage_ = Status();
  found_any_ = false;
  valid_ = false;
  if (key < 1) return;
  bound_ = key >= kDeletedNumber ? kDeletedNumber : static_cast<uint32_t>(key + 1);
  int64_t records = 0;
  if (uint16_t error = engine_.index_file_.size(&records); error != 0) {
    note_damage(Status::from_platform(error, engine_.index_file_.name()));
    return;
  }
  // An empty window just past the last record makes backward() load the records that end there.
  window_start_ = static_cast<uint32_t>(records);
  window_count_ = 0;
  pos_ = 0;
  backward();
}

bool HudsonCursor::restart_if_replaced() {
  if (generation_ == engine_.generation_) return false;
  // The records were renumbered by a pack: the walk goes on by number from
  // an end of the new files.
  generation_ = engine_.generation_;
  window_count_ = 0;
  return true;
}

void HudsonCursor::next() {
  if (!valid_) return;
  if (restart_if_replaced()) {
    window_start_ = 0;
    pos_ = -1;
  }
  forward();
}

void HudsonCursor::prev() {
  if (!valid_) return;
  if (restart_if_replaced()) {
    int64_t records = 0;
    engine_.index_file_.size(&records);
    window_start_ = static_cast<uint32_t>(records);
    pos_ = 0;
  }
  backward();
}

// Leaves the cursor invalid unless it reaches the return at the bottom, so running off the end and
// a failed read look alike but for the noted damage.
void HudsonCursor::forward() {
  valid_ = false;
  const uint16_t board = engine_.board_;
  if (!is_valid_board(board)) return;
  for (;;) {
    ++pos_;
    if (pos_ >= window_count_) {
      if (!load_window(window_start_ + window_count_, kWindowRecords) || window_count_ == 0) return;
      pos_ = 0;
    }
    const HudsonIndexRecord& record = window_[static_cast<size_t>(pos_)];
    if (record.board != board || record.msg_num == kDeletedNumber) continue;
    // Numbers should rise within a board. For index numbers 2, 5, 3, 7, seek(4) passes 2 silently,
    // shows 5, notes damage at 3 and goes on to 7.
    if (record.msg_num <= bound_) {
      if (found_any_) {
        note_damage(Status(StatusCode::kDamaged, kErrorInconsistent, engine_.index_file_.name()));
      }
      continue;
    }
    Status damage;
    // A bad header does not end the walk. `bound_` stays put, so the number of the skipped record
    // has no effect on those after it.
    if (!message_.load_header(window_start_ + static_cast<uint32_t>(pos_), &record, &damage)) {
      note_damage(std::move(damage));
      continue;
    }
    message_.load_text();
    // The bound is now the current message's number, which serves both directions: prev() looks
    // below it, next() above it.
    bound_ = record.msg_num;
    found_any_ = true;
    valid_ = true;
    return;
  }
}

void HudsonCursor::backward() {
  valid_ = false;
  const uint16_t board = engine_.board_;
  if (!is_valid_board(board)) return;
  for (;;) {
    --pos_;
    if (pos_ < 0) {
      if (window_start_ == 0) return;  // before the first record
      // With 10 records and a window of 4, the loads are records 6 to 9, 2 to 5, then 0 and 1.
      const uint32_t count = std::min(window_start_, kWindowRecords);
      if (!load_window(window_start_ - count, count) || window_count_ == 0) return;
      pos_ = window_count_ - 1;
    }
    const HudsonIndexRecord& record = window_[static_cast<size_t>(pos_)];
    if (record.board != board || record.msg_num == kDeletedNumber) continue;
    // Mirrors forward(), but disorder hides other messages: for 2, 5, 3, 7, seek_back(7) shows 7,
    // 3 and 2 and notes damage at 5.
    if (record.msg_num >= bound_) {
      if (found_any_) {
        note_damage(Status(StatusCode::kDamaged, kErrorInconsistent, engine_.index_file_.name()));
      }
      continue;
    }
    Status damage;
    if (!message_.load_header(window_start_ + static_cast<uint32_t>(pos_), &record, &damage)) {
      note_damage(std::move(damage));
      continue;
    }
    message_.load_text();
    bound_ = record.msg_num;
    found_any_ = true;
    valid_ = true;
    return;
  }
}

Status HudsonCursor::read_text(StoredText* text) { return message_.read_text(text); }

// ---- HudsonSearchCursor ----

HudsonSearchCursor::HudsonSearchCursor(HudsonEngine& engine, std::string name, std::string handle)
    : engine_(engine),
      name_(std::move(name)),
      handle_(std::move(handle)),
      window_(size_t{kWindowRecords} * kToIndexSize),
      message_(engine) {}

// The record's text upper-cased against the names, untrimmed: a recipient
// stored with a trailing space is another name.
bool HudsonSearchCursor::matches(const uint8_t* record) const {
  const std::string_view stored = field_text(record, kToIndexSize);
  auto same = [stored](const std::string& name) {
    // An empty name matches nothing; otherwise an unset handle would match blank recipient fields.
    if (name.empty() || name.size() != stored.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
      // Just the stored side is folded, so `name_` and `handle_` must already be in upper case.
      if (upper(stored[i]) != name[i]) return false;
    }
    return true;
  };
  return same(name_) || same(handle_);
}

// There is no lookup by number: the scan starts at record 0 and loads the matching messages in
// turn until one is numbered `key` or higher.
void HudsonSearchCursor::seek(MessageKey key) {
  damage_ = Status();
  window_start_ = 0;
  window_count_ = 0;
  pos_ = 0;
  advance();
  while (valid_ && message_.raw().msg_num < key) advance();
}

// This cursor walks forward only; going back leaves it without a current message.
void HudsonSearchCursor::seek_back(MessageKey) { valid_ = false; }
void HudsonSearchCursor::prev() { valid_ = false; }

void HudsonSearchCursor::next() {
  if (valid_) advance();
}

void HudsonSearchCursor::advance() {
  valid_ = false;
  for (;;) {
    if (pos_ >= window_count_) {
      window_start_ += window_count_;
      window_count_ = 0;
      pos_ = 0;
      uint32_t read = 0;
      if (!read_retry_at(engine_.to_index_file_, window_start_, window_.data(), kWindowRecords, &read)) {
        damage_ = Status::from_platform(last_io_error, engine_.to_index_file_.name());
        return;
      }
      window_count_ = read;
      if (read == 0) return;
    }
    const uint32_t record = window_start_ + pos_;
    const uint8_t* bytes = &window_[size_t{pos_} * kToIndexSize];
    // Moved on before the tests, so that every `continue` makes progress and `pos_` already names
    // the next record when a message is shown.
    ++pos_;
    if (!matches(bytes)) continue;
    Status damage;
    // No index record is at hand here, so none is compared. The board is not tested either:
    // matches come from all boards.
    if (!message_.load_header(record, nullptr, &damage)) {
      if (damage_.ok()) damage_ = std::move(damage);
      continue;
    }
    // Received mail is passed over, whatever the recipient record says yet.
    if ((message_.raw().msg_attr & (kAttrReceived | kAttrDeleted)) != 0) continue;
    message_.load_text();
    valid_ = true;
    return;
  }
}

}  // namespace morvalen::hudson
