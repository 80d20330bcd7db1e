// SPDX-License-Identifier: MIT
// The writer's lock: keeping the index in memory from one write to the
// next while nobody else changes the base, and mending what a writer killed
// in the middle of a change left behind.
//
// Only a writer mends, under the base lock: a program that only reads must
// never write, and two programs mending at once would undo each other.
#include <algorithm>
#include <set>

#include "msgbase/squish/squish_engine.h"
#include "msgbase/core/text.h"

namespace morvalen {

// The lock for a change. Rereading the whole index for every message made
// storing n messages cost n squared; when the base header and the index
// file are still exactly as this object left them at its last unlock,
// nobody has changed the base since and the table in memory is the file's.
// Otherwise the index is read again and whatever a killed writer left
// unfinished is mended.
bool SquishEngine::lock_for_write() {
  if (locked_) return true;
  take_base_lock();
  if (!locked_) {
    load_index();
    return false;
  }
  if (!header_read_ok_ && !start_cut_base()) {
    // Writing back a header that could not be read would overwrite the
    // base's own with zeros or with an older one.
    unlock_region(data_file_, 0, 1);
    locked_ = false;
    load_index();
    return false;
  }
  index_from_cache_ = index_cache_current();
  if (index_from_cache_) return true;
  const uint32_t header_count = base_header_.message_count;
  load_index();
  repair_unfinished_change(header_count);
  return true;
}

// A creator killed between creating the data file and writing its header
// leaves a data file too short for a header, beside an empty index: a
// base that holds nothing, which readers read as empty. Its first writer
// gives it the header create_base would have.
bool SquishEngine::start_cut_base() {
  int64_t records = 0;
  if (data_file_size() >= layout_.base_header_length ||
      index_file_.size(&records) != 0 || records != 0) {
    return false;
  }
  base_header_ = fresh_base_header(0, 0);
  layout_.base_header_length = base_header_.header_length;
  return true;
}

// Every change that adds, removes or moves a message changes the base
// header (its count, unique number, chain ends or end of the used file),
// and every change to the index file changes its size or its modification
// time. The one change all three can miss, another program rewriting a
// record's to_hash within the same clock tick, is harmless here: the table
// kept is only used to append a message, and whatever rewrites records
// from memory (a delete, a purge) reads the index again first.
bool SquishEngine::index_cache_current() {
  if (!index_cache_valid_ || !index_table_ok_) return false;
  if (read_header_bytes_ != cached_header_bytes_) return false;
  platform::PathInfo info;
  if (platform::file_info_of(index_file_.handle(), &info) != 0) return false;
  return info.size == cached_index_size_ && info.modified_ns == cached_index_modified_ns_;
}

// After an unlock whose writes all succeeded, with the whole index known.
void SquishEngine::remember_index_cache() {
  index_cache_valid_ = false;
  if (!index_table_ok_ || !index_image_to_end_ || index_image_first_ != 0 ||
      index_file_records_ != index_.size()) {
    return;
  }
  cached_header_bytes_.fill(0);
  std::array<uint8_t, kSquishMaxBaseHeaderLength> bytes{};
  encode_base_header(base_header_, bytes.data());
  std::copy_n(bytes.begin(), layout_.base_header_length, cached_header_bytes_.begin());
  platform::PathInfo info;
  if (platform::file_info_of(index_file_.handle(), &info) != 0) return;
  cached_index_size_ = info.size;
  cached_index_modified_ns_ = info.modified_ns;
  index_cache_valid_ = true;
}

// A writer is killed between its steps (write_message, delete_by_umsgid):
//  - after an appended message's index record: more records than the base
//    header counts, the frame written whole but not yet linked. Finished
//    here: the message was stored, and readers already see it.
//  - anywhere in a delete (the index goes first): more records than
//    counted while the records move (some of them twice, which load_index
//    drops), then fewer. The chains are rebuilt from the index, which
//    finishes the delete (or, killed before any record moved, undoes it).
//  - a free frame taken for reuse: the free chain's ends disagree with the
//    base header. Rebuilt likewise.
// Whatever else the cheap checks find wrong is rebuilt the same way; no
// message frame that the index or the end of the chain still names is ever
// given up.
void SquishEngine::repair_unfinished_change(uint32_t header_count) {
  if (!index_table_ok_) return;
  SquishBaseHeader& base = base_header_;
  const uint32_t file_size = data_file_size();
  for (size_t i = header_count; i < index_.size(); ++i) {
    const SquishIndexRecord& record = index_[i];
    SquishFrameHeader frame;
    const uint32_t offset = record.frame_offset;
    if (offset < layout_.base_header_length || !read_frame_header(frame, offset)) break;
    const uint64_t frame_end = uint64_t{offset} + layout_.frame_header_length + frame.frame_length;
    const uint32_t expected_prev = frame_in_bounds(base.last_frame) ? base.last_frame : 0;
    if (frame.frame_type != kSquishMessageFrame || frame_end > file_size ||
        frame.prev_frame != expected_prev || record.umsgid < base.next_umsgid) {
      break;
    }
    if (expected_prev != 0) {
      link_frame_after(frame, expected_prev, offset);
    } else {
      base.first_frame = offset;
    }
    base.last_frame = offset;
    base.end_offset = std::max<uint32_t>(base.end_offset, static_cast<uint32_t>(frame_end));
    base.next_umsgid = record.umsgid + 1;
  }
  base.message_count = static_cast<uint32_t>(index_.size());
  base.highest_message = base.message_count;
  // A file holding more records than counted is a delete killed while it
  // moved them (or an append killed after its record, whose frames are
  // all different).
  if (!base_looks_whole(header_count)) rebuild_chains(index_file_records_ > header_count);
}

// A few reads: the ends of both chains and of the index.
bool SquishEngine::base_looks_whole(uint32_t header_count) {
  const SquishBaseHeader& base = base_header_;
  const size_t records = index_.size();
  // Records a killed delete left twice (load_index dropped them) are
  // written out of the file with the rest of the rebuild.
  if (records < header_count || index_leftovers_ > 0) return false;
  auto frame_is = [this](uint32_t offset, uint16_t type, bool first, bool last) {
    SquishFrameHeader frame;
    if (!frame_in_bounds(offset) || !read_frame_header(frame, offset)) return false;
    return frame.frame_type == type && (!first || frame.prev_frame == 0) &&
           (!last || frame.next_frame == 0);
  };
  if (records == 0) {
    if (base.first_frame != 0 || base.last_frame != 0) return false;
  } else {
    const SquishIndexRecord& last = index_.back();
    if (last.frame_offset != base.last_frame || index_.front().frame_offset != base.first_frame ||
        last.umsgid >= base.next_umsgid) {
      return false;
    }
    if (records >= 2 && index_[records - 2].umsgid >= last.umsgid) return false;
    if (!frame_is(base.last_frame, kSquishMessageFrame, false, true) ||
        !frame_is(base.first_frame, kSquishMessageFrame, true, false)) {
      return false;
    }
  }
  if ((base.first_free_frame == 0) != (base.last_free_frame == 0)) return false;
  if (base.first_free_frame == 0) return true;
  return frame_is(base.first_free_frame, kSquishFreeFrame, true, false) &&
         frame_is(base.last_free_frame, kSquishFreeFrame, false, true);
}

// Rebuilds both chains from the index and the frames themselves: the index
// lists the messages; message frames that follow the last indexed one in
// the chain are messages whose record was never written, and get one; the
// frames between the base header and the end of the used file lie one
// after the other, and those that hold no message make the free chain.
void SquishEngine::rebuild_chains(bool records_were_moving) {
  SquishBaseHeader& base = base_header_;
  const uint32_t file_size = data_file_size();
  const uint32_t frame_room = layout_.frame_header_length;
  auto frame_fits = [&](uint32_t offset, const SquishFrameHeader& frame) {
    return offset >= layout_.base_header_length &&
           uint64_t{offset} + frame_room + frame.frame_length <= file_size;
  };
  auto message_frame = [&](uint32_t offset, SquishFrameHeader& frame) {
    return offset >= layout_.base_header_length && read_frame_header(frame, offset) &&
           frame.frame_type == kSquishMessageFrame && frame_fits(offset, frame) &&
           frame.message_length <= frame.frame_length;
  };

  std::vector<SquishIndexRecord> kept;
  std::set<uint32_t> in_use;
  for (size_t i = 0; i < index_.size(); ++i) {
    const SquishIndexRecord& record = index_[i];
    // Cut within the first record it moved, such a delete leaves the
    // deleted message's unique number with its follower's frame, just
    // before the follower's own record: the later of the two is the
    // frame's.
    if (records_were_moving && i + 1 < index_.size() &&
        index_[i + 1].frame_offset == record.frame_offset) {
      continue;
    }
    SquishFrameHeader frame;
    if (!message_frame(record.frame_offset, frame) || in_use.count(record.frame_offset) != 0 ||
        (!kept.empty() && record.umsgid <= kept.back().umsgid)) {
      continue;
    }
    kept.push_back(record);
    in_use.insert(record.frame_offset);
  }
  uint32_t next_umsgid = std::max(base.next_umsgid, kept.empty() ? 1 : kept.back().umsgid + 1);

  // The chain past the last indexed message.
  uint32_t follow = 0;
  if (kept.empty()) {
    follow = base.first_frame;
  } else {
    SquishFrameHeader frame;
    if (read_frame_header(frame, kept.back().frame_offset)) follow = frame.next_frame;
  }
  while (follow != 0 && in_use.count(follow) == 0) {
    SquishFrameHeader frame;
    if (!message_frame(follow, frame)) break;
    const SquishFrameHeader links = frame;
    SquishMessageHeader message;
    read_message_header(follow, &message, nullptr);
    const bool received = (message.attributes & kSquishReceived) != 0;
    const std::string to = fixed_to_text(message.to_name.data(), kSquishNameField);
    kept.push_back({follow, next_umsgid++, received ? 0 : name_hash(to)});
    in_use.insert(follow);
    follow = links.next_frame;
  }

  // The message chain in index order.
  for (size_t i = 0; i < kept.size(); ++i) {
    SquishFrameHeader frame;
    const uint32_t offset = kept[i].frame_offset;
    if (!read_frame_header(frame, offset)) continue;
    const uint32_t prev = i == 0 ? 0 : kept[i - 1].frame_offset;
    const uint32_t next = i + 1 == kept.size() ? 0 : kept[i + 1].frame_offset;
    if (frame.prev_frame != prev || frame.next_frame != next) {
      frame.prev_frame = prev;
      frame.next_frame = next;
      write_frame_header(frame, offset);
    }
  }
  base.first_frame = kept.empty() ? 0 : kept.front().frame_offset;
  base.last_frame = kept.empty() ? 0 : kept.back().frame_offset;

  // Every other frame of the used file is free.
  uint32_t end = std::min(base.end_offset, file_size);
  std::vector<uint32_t> free_frames;
  uint64_t offset = layout_.base_header_length;
  while (offset + kSquishFrameHeaderSize <= end) {
    SquishFrameHeader frame;
    if (!read_frame_header(frame, static_cast<uint32_t>(offset))) break;
    const uint64_t next = offset + frame_room + frame.frame_length;
    if (next > end) break;
    if (in_use.count(static_cast<uint32_t>(offset)) == 0) {
      free_frames.push_back(static_cast<uint32_t>(offset));
    }
    offset = next;
  }
  for (size_t i = 0; i < free_frames.size(); ++i) {
    SquishFrameHeader frame;
    if (!read_frame_header(frame, free_frames[i])) continue;
    frame.frame_type = kSquishFreeFrame;
    frame.prev_frame = i == 0 ? 0 : free_frames[i - 1];
    frame.next_frame = i + 1 == free_frames.size() ? 0 : free_frames[i + 1];
    write_frame_header(frame, free_frames[i]);
  }
  base.first_free_frame = free_frames.empty() ? 0 : free_frames.front();
  base.last_free_frame = free_frames.empty() ? 0 : free_frames.back();
  for (const SquishIndexRecord& record : kept) {
    SquishFrameHeader frame;
    if (read_frame_header(frame, record.frame_offset)) {
      const uint64_t frame_end = uint64_t{record.frame_offset} + frame_room + frame.frame_length;
      base.end_offset = std::max<uint32_t>(base.end_offset, static_cast<uint32_t>(frame_end));
    }
  }

  index_ = std::move(kept);
  index_changed();
  index_ascending_ = true;  // kept only rising numbers
  index_leftovers_ = 0;
  base.message_count = static_cast<uint32_t>(index_.size());
  base.highest_message = base.message_count;
  base.next_umsgid = next_umsgid;
  // Written whole at unlock, and the file cut after the last record.
  index_image_first_ = 0;
  index_image_to_end_ = true;
  index_image_records_ = static_cast<uint32_t>(index_.size());
  mark_index_dirty(0, static_cast<uint32_t>(index_.size()));
  // Written now, not at unlock: a message appended before then goes
  // straight to the end of the file, which must hold these records first.
  save_index();
  free_cache_valid_ = false;
  // The message a change works on is found again by its number.
  position_ = 0;
}

}  // namespace morvalen
