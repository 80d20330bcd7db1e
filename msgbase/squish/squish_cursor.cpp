// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_cursor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/core/text.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"

namespace morvalen {

SquishCursor::SquishCursor(SquishEngine& engine) : engine_(engine) {}

SquishCursor::SquishCursor(SquishEngine& engine, const std::string& name,
                           const std::string& handle)
    : engine_(engine),
      search_(true),
      name_1_(upper_text(name).substr(0, kSquishNameField)),
      name_2_(upper_text(handle).substr(0, kSquishNameField)),
      hash_1_(name_hash(name)),
      hash_2_(name_hash(handle)) {}

void SquishCursor::seek(MessageKey key) { move(Toward::kAtLeast, key, true); }
void SquishCursor::seek_back(MessageKey key) { move(Toward::kAtMost, key, true); }

void SquishCursor::next() {
  if (valid_) move(Toward::kAbove, header_.key, false);
}

void SquishCursor::prev() {
  if (valid_) move(Toward::kBelow, header_.key, false);
}

void SquishCursor::stop(uint16_t number) {
  valid_ = false;
  damage_ = engine_.failure(number).at(engine_.index_file_.name());
}

// An empty name stands for no name: it would otherwise match every message
// without a recipient, and every received one (hash 0).
bool SquishCursor::wanted_hash(uint32_t hash) const {
  return (!name_1_.empty() && hash == hash_1_) || (!name_2_.empty() && hash == hash_2_);
}

bool SquishCursor::wanted(const Header& header) const {
  if (header.attributes.has(Attribute::received)) return false;
  const std::string to = upper_text(header.to);
  return (!name_1_.empty() && to == name_1_) || (!name_2_.empty() && to == name_2_);
}

int32_t SquishCursor::skip_unwanted(int32_t position, bool ahead) const {
  const auto& index = engine_.index_;
  const int32_t size = static_cast<int32_t>(index.size());
  while (position >= 1 && position <= size && !wanted_hash(index[position - 1].to_hash)) {
    position += ahead ? 1 : -1;
  }
  return position >= 1 && position <= size ? position : 0;
}

// The index position of the message `toward` names (0 for none) in the
// index as memory holds it. The record the cursor stood on, while it is
// still there, gives its neighbours at once; else the numbers are searched
// by halves while they ascend along the index, and one by one where they
// do not (a damaged index), as the seek of the interface has always done.
int32_t SquishCursor::position_for(Toward toward, MessageKey key, bool* disorder) const {
  const auto& index = engine_.index_;
  const int32_t size = static_cast<int32_t>(index.size());
  auto number = [&](int32_t position) { return MessageKey{index[position - 1].umsgid}; };
  auto neighbour = [&](int32_t from) -> int32_t {
    const int32_t p = toward == Toward::kAbove ? from + 1 : from - 1;
    if (p < 1 || p > size) return 0;
    if (toward == Toward::kAbove ? number(p) <= key : number(p) >= key) {
      *disorder = true;
      return 0;
    }
    return p;
  };
  const bool stepping = toward == Toward::kAbove || toward == Toward::kBelow;
  if (stepping && position_ >= 1 && position_ <= size && number(position_) == key) {
    return neighbour(position_);
  }
  if (engine_.index_ascending_) {
    auto less = [](const SquishIndexRecord& r, MessageKey k) { return MessageKey{r.umsgid} < k; };
    auto greater = [](MessageKey k, const SquishIndexRecord& r) { return k < MessageKey{r.umsgid}; };
    const int32_t below =
        static_cast<int32_t>(std::lower_bound(index.begin(), index.end(), key, less) - index.begin());
    const int32_t at_most =
        static_cast<int32_t>(std::upper_bound(index.begin(), index.end(), key, greater) - index.begin());
    switch (toward) {
      case Toward::kAtLeast: return below < size ? below + 1 : 0;
      case Toward::kAbove: return at_most < size ? at_most + 1 : 0;
      case Toward::kAtMost: return at_most;
      case Toward::kBelow: return below;
    }
  }
  switch (toward) {
    case Toward::kAtLeast:
      for (int32_t p = 1; p <= size; ++p) {
        if (number(p) >= key) return p;
      }
      return 0;
    case Toward::kAtMost:
      for (int32_t p = size; p >= 1; --p) {
        if (number(p) <= key) return p;
      }
      return 0;
    case Toward::kAbove:
    case Toward::kBelow:
      for (int32_t p = 1; p <= size; ++p) {
        if (number(p) == key) return neighbour(p);
      }
      *disorder = true;
      return 0;
  }
  return 0;
}

void SquishCursor::move(Toward toward, MessageKey key, bool seeking) {
  valid_ = false;
  damage_ = Status();
  if (!engine_.opened_) return;
  ReadOnlyFileAccess access(engine_.read_only_);
  const bool unlocked = !engine_.locked_;
  bool fresh = false;
  if (seeking && unlocked) {
    // A seek looks at the base as it is now. The index is read again when
    // anybody has changed the base since it was read (always for the
    // search, which goes by the recipient hashes an update changes without
    // a change of the base header), and while a pack's record is there or
    // its switch has just ended. A seek of the message this engine has
    // just stored, in a base nobody has changed since, needs neither: its
    // headers are as this engine wrote them.
    const SquishEngine::JustWritten& written = engine_.just_written_;
    const bool own_message = !search_ && written.valid && key == MessageKey{written.umsgid} &&
                             toward == Toward::kAtLeast && !engine_.on_staged_files_;
    if (!own_message || engine_.index_outdated()) {
      const bool was_staged = engine_.on_staged_files_;
      const bool pack_around = was_staged || squish::pack_record_present(engine_.base_path_);
      if (pack_around) engine_.follow_pack_switch();
      if (search_ || pack_around || engine_.index_outdated()) engine_.reload_index_unlocked();
    }
    fresh = true;
  }
  int reloads = 0;
  for (;;) {
    bool disorder = false;
    int32_t p = position_for(toward, key, &disorder);
    if (disorder) return stop(kSquishDamagedIndex);
    if (search_) p = skip_unwanted(p, forward(toward));
    if (p == 0) {
      position_ = 0;
      return;
    }
    // The frame offset is the index's in memory: when another program has
    // changed the base since it was read, a pack may have moved the frames
    // or a delete freed this one for reuse, and the offset would read
    // another message. The window holds the file as it was when the index
    // was last found current (every refill without the lock follows such
    // a look), so a header found in it belongs to the message the index
    // names; only a header the window does not hold costs the look.
    const uint32_t frame = engine_.record_at(p).frame_offset;
    if (unlocked && !fresh && reloads < 2) {
      // Staged files do not change: only the end of the pack that made
      // them (its record gone) makes the index read from them outdated.
      const bool outdated =
          engine_.on_staged_files_
              ? !squish::current_file_names(engine_.base_path_).staged
              : !engine_.window_holds(window_, frame,
                                      engine_.layout_.frame_header_length + kSquishMessageHeaderSize) &&
                    engine_.index_outdated();
      if (outdated) {
        engine_.reload_index_unlocked();
        ++reloads;
        continue;
      }
    }
    // A seek reads the one header it needs; a walk reads ahead.
    if (!load(p, !seeking)) {
      if (unlocked && reloads < 2 && engine_.index_outdated()) {
        engine_.reload_index_unlocked();
        ++reloads;
        fresh = true;
        continue;
      }
      return stop(kSquishDamagedIndex);
    }
    if (search_ && !wanted(header_)) {
      toward = forward(toward) ? Toward::kAbove : Toward::kBelow;
      key = header_.key;
      seeking = false;
      continue;
    }
    valid_ = true;
    return;
  }
}

// Both headers of the message at `position`; false when the data file does
// not hold them where the index says.
bool SquishCursor::load(int32_t position, bool through_window) {
  const SquishIndexRecord record = engine_.record_at(position);
  position_ = position;
  frame_offset_ = record.frame_offset;
  const uint32_t header_room = engine_.layout_.frame_header_length;
  if (frame_offset_ < engine_.layout_.base_header_length) return false;
  const SquishEngine::JustWritten& written = engine_.just_written_;
  if (!through_window && written.valid && written.umsgid == record.umsgid &&
      written.frame_offset == frame_offset_) {
    // A seek of the message just stored (see move): it is valid until this
    // engine writes again or reads the index again, and the seek has just
    // seen that nobody else has changed the base.
    frame_ = written.frame;
    header_bytes_ = written.header;
  } else if (const uint32_t span = header_room + kSquishMessageHeaderSize;
             through_window && !engine_.locked_ && span <= kSquishWindowSize / 2) {
    // Both headers in one look at the window.
    uint32_t got = 0;
    uint16_t error = 0;
    const uint8_t* view = engine_.window_at(window_, frame_offset_, span, &got, &error);
    if (view == nullptr || got < span) return false;
    frame_ = decode_frame_header(view);
    std::memcpy(header_bytes_.data(), view + header_room, kSquishMessageHeaderSize);
  } else if (!engine_.read_frame_header(frame_, frame_offset_, nullptr) ||
             !engine_.read_message_header(frame_offset_, nullptr, &header_bytes_, nullptr)) {
    return false;
  }
  header_.key = record.umsgid;
  header_.shown = position;
  squish_header_values(header_bytes_.data(), &header_);
  SquishEngine::ReadMark& mark = engine_.read_mark_;
  mark.umsgid = record.umsgid;
  mark.frame_offset = frame_offset_;
  mark.position = position;
  mark.whole = true;
  mark.header = header_bytes_;
  return true;
}

// Without the lock: the index read again, and the message found in it by
// its unique number. A pack may have moved it: it is the same message
// there only if its header is still the one read, and its frame header is
// then read from there. False when it is gone or changed.
bool SquishCursor::find_again() {
  const MessageKey key = header_.key;
  engine_.reload_index_unlocked();
  bool disorder = false;
  const int32_t p = position_for(Toward::kAtLeast, key, &disorder);
  if (p == 0 || engine_.record_at(p).umsgid != key) return false;
  position_ = p;
  header_.shown = p;
  const uint32_t frame = engine_.record_at(p).frame_offset;
  if (frame != frame_offset_) {
    std::array<uint8_t, kSquishMessageHeaderSize> bytes{};
    SquishFrameHeader moved;
    if (!engine_.frame_in_bounds(frame) ||
        !engine_.read_message_header(frame, nullptr, &bytes, &window_) || bytes != header_bytes_ ||
        !engine_.read_frame_header(moved, frame, &window_)) {
      return false;
    }
    frame_ = moved;
    frame_offset_ = frame;
  }
  engine_.read_mark_ = {static_cast<uint32_t>(key), frame_offset_, p, true, header_bytes_};
  return true;
}

// Whether the text read_text_area would take is in the window already.
bool SquishCursor::text_in_window() const {
  const uint32_t length = frame_.message_length;
  const uint32_t wanted = length > kSquishMessageHeaderSize ? length - kSquishMessageHeaderSize : 0;
  const int64_t text_area =
      int64_t{frame_offset_} + engine_.layout_.frame_header_length + kSquishMessageHeaderSize;
  return wanted <= kSquishWindowSize / 2 && engine_.window_holds(window_, text_area, wanted);
}

// The message's text area (its control area and its text) as the frame
// says, however long: a text cut at a buffer's size would be taken for the
// whole message by a caller that moves mail. A length beyond what could be
// a mistake is first held against the data file's size, so that a damaged
// length cannot make us allocate gigabytes; a text the file cuts short is
// incomplete.
void SquishCursor::read_text_area(const uint8_t** view, uint32_t* got, bool* from_window,
                                  bool* incomplete) {
  const int64_t text_area =
      int64_t{frame_offset_} + engine_.layout_.frame_header_length + kSquishMessageHeaderSize;
  uint32_t wanted = frame_.message_length > kSquishMessageHeaderSize
                        ? frame_.message_length - kSquishMessageHeaderSize
                        : 0;
  *view = nullptr;
  *got = 0;
  *from_window = false;
  *incomplete = false;
  if (wanted > kMaxTextBytes) {
    wanted = static_cast<uint32_t>(kMaxTextBytes);
    *incomplete = true;
  }
  if (wanted > kSquishWindowSize) {
    const int64_t available = std::max<int64_t>(0, int64_t{engine_.data_file_size()} - text_area);
    if (wanted > available) {
      *incomplete = true;
      wanted = static_cast<uint32_t>(available);
    }
  }
  uint16_t error = 0;
  if (wanted <= kSquishWindowSize / 2) {
    // Mostly the text is in the window already, and is read from there.
    *view = engine_.window_at(window_, text_area, wanted, got, &error);
    *from_window = *view != nullptr;
  } else {
    try {
      if (text_.size() < wanted) text_.resize(wanted);
    } catch (const std::bad_alloc&) {
      *incomplete = true;
      return;
    }
    error = engine_.read_data(text_area, text_.data(), wanted, got, nullptr);
    *view = text_.data();
  }
  if (error != 0 || *got < wanted) *incomplete = true;
}

// The text is read from where the header was: without the lock, the
// window and the index are looked at as a move does first, so that a pack
// that moved the frames meanwhile does not give another message's bytes as
// this one's text; a long text, read straight from the file, is looked at
// again afterwards. A message that cannot be found again as it was read
// gives no text and counts as incomplete.
Status SquishCursor::read_text(StoredText* text) { return read(text, true); }

Status SquishCursor::read_bytes(StoredText* text) { return read(text, false); }

Status SquishCursor::read(StoredText* text, bool with_apart) {
  text->bytes = {};
  text->incomplete = false;
  if (with_apart) text->apart.clear();
  if (!valid_) return engine_.failure(kSquishMessageGone);
  ReadOnlyFileAccess access(engine_.read_only_);
  const bool unlocked_reader = !engine_.locked_ && !engine_.on_staged_files_;
  if (unlocked_reader && !text_in_window() && engine_.index_outdated() && !find_again()) {
    text->incomplete = true;
    return Status();
  }
  const uint8_t* view = nullptr;
  uint32_t got = 0;
  bool from_window = false, incomplete = false;
  read_text_area(&view, &got, &from_window, &incomplete);
  if (unlocked_reader && !from_window && got > 0 && engine_.index_outdated()) {
    const uint32_t read_at = frame_offset_;
    if (!find_again()) {
      incomplete = true;
    } else if (frame_offset_ != read_at) {
      read_text_area(&view, &got, &from_window, &incomplete);
    }
  }
  text->incomplete = incomplete;
  if (view == nullptr || got == 0) return Status();
  // The control area first; the text after it ends at its first NUL.
  const uint32_t control = std::min(frame_.control_length, got);
  if (with_apart && control > 0) text->apart = squish_control_lines(view, control);
  const uint8_t* begin = view + control;
  size_t length = got - control;
  if (const void* nul = length > 0 ? std::memchr(begin, 0, length) : nullptr; nul != nullptr) {
    length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - begin);
  }
  text->bytes = std::string_view(reinterpret_cast<const char*>(begin), length);
  return Status();
}

}  // namespace morvalen
