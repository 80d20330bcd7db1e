// SPDX-License-Identifier: MIT
// EzycomEngine beside packs and other writers: the writers' lock, following
// a pack that replaced the header file, and changing a record without
// undoing what another writer changed since it was read.
//
// By the format's own rules an update or a delete takes no lock: it writes
// the record in place. A pack (ezycom_pack.h) renames a new header file
// over the old one and moves the texts, so a record written beside it lands
// in a file that is no longer the area's, or on a number that now holds
// another message, and the change is lost or misplaced without a word.
// Here updates and deletes take the writers' lock that appends and packs
// take (the area's text file held deny-write) for the whole change, and
// first follow a pack that came between: reopen the new header file and
// find the message again by its number. A pack keeps the live records in
// their order, so the new number is the count of live records at or below
// the old one in the replaced file, which the engine still has open and
// which no writer of this library changed after the pack read it under
// the same lock. Other Ezycom programs keep to the format's rules; their
// updates beside a pack of ours are theirs to lose, as before.
//
// A change applies its fields over the record as the file holds it under
// the lock, the attributes bit by bit: what another writer changed since
// this one read the record stays, and two writers that each set one
// attribute keep both.
#include <algorithm>

#include "msgbase/ezycom/ezycom_engine.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "platform/platform.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr uint8_t kAppendExclusive = platform::kAccessReadWrite | platform::kShareDenyWrite;
constexpr int64_t kRecordsPerRead = 4096;

using Image = EzycomHeader::Image;

// True when two records are one message as far as a pack can tell: the
// fields it carries over unchanged (text length, addresses, cost, dates,
// names, subject).
bool same_message(const Image& a, const Image& b) {
  return std::equal(a.begin() + kTextLengthOffset, a.begin() + kMsgAttrOffset,
                    b.begin() + kTextLengthOffset) &&
         std::equal(a.begin() + kPostDateTimeOffset, a.end(), b.begin() + kPostDateTimeOffset);
}

}  // namespace

// ---- The writers' lock ----

Status EzycomEngine::take_writer_lock() {
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return Status();
  }
  assign_file(writer_lock_, text_path());
  open_mode = kAppendExclusive;
  if (!open_retry(writer_lock_, 1)) return Status::from_platform(last_io_error, writer_lock_.name());
  // A pack killed after its commit is finished before anything else: every
  // change below goes into the file that is the area's.
  if (platform::exists_as_spelled(pack_record_name(header_found_))) {
    if (uint16_t error = finish_committed_pack(header_found_, base_dir_); error != 0) {
      Status status = Status::from_platform(error, header_found_);
      writer_lock_.close();
      return status;
    }
  }
  lock_depth_ = 1;
  return Status();
}

Status EzycomEngine::release_writer_lock() {
  if (lock_depth_ == 0) return Status(StatusCode::kInvalid, kErrorNotLocked, path_);
  if (--lock_depth_ > 0) return Status();
  const uint16_t error = writer_lock_.close();
  return Status::from_platform(error, text_path());
}

Status EzycomEngine::lock() {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  return take_writer_lock();
}

Status EzycomEngine::unlock() { return release_writer_lock(); }

// ---- Following a pack ----

bool EzycomEngine::header_file_replaced_quickly() {
  platform::PathInfo info;
  if (!header_file_.is_open() || platform::file_info_of(header_file_.handle(), &info) != 0) {
    return true;
  }
  // The pack renames its new file over the name: the open file loses that
  // name. With a second name of its own the link count cannot tell, and
  // the name is asked.
  if (info.link_count < links_at_open_) return true;
  return links_at_open_ > 1 && open_file_replaced(header_file_, header_found_);
}

Status EzycomEngine::follow_if_replaced(MessageKey* key) {
  // open_file_replaced answers yes too when either file cannot be looked
  // at: reopening then fails with the reason rather than writing where the
  // area may no longer be.
  if (!replaced_noticed_ && !open_file_replaced(header_file_, header_found_)) return Status();
  return follow(key);
}

Status EzycomEngine::live_records_up_to(int64_t last, std::vector<uint32_t>* live_up_to) {
  last = std::min(last, record_count());
  live_up_to->assign(static_cast<size_t>(std::max<int64_t>(last, 0)) + 1, 0);
  std::vector<uint8_t> chunk;
  uint32_t live = 0;
  for (int64_t first = 0; first < last; first += kRecordsPerRead) {
    const uint32_t count = static_cast<uint32_t>(std::min(kRecordsPerRead, last - first));
    chunk.resize(size_t{count} * kHeaderSize);
    uint32_t read = 0;
    if (uint16_t error = header_file_.read_at(first, chunk.data(), count, &read); error != 0) {
      return Status::from_platform(error, header_file_.name());
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (i < read && (chunk[size_t{i} * kHeaderSize + kMsgAttrOffset] & kMsgDeleted) == 0) ++live;
      (*live_up_to)[static_cast<size_t>(first + i + 1)] = live;
    }
  }
  return Status();
}

EzycomEngine::Moved EzycomEngine::moved_place(int64_t number, const Image* image,
                                             const std::vector<uint32_t>& live_up_to) {
  Moved moved;
  if (number <= 0) return moved;
  const size_t at = static_cast<size_t>(std::min<int64_t>(number, live_up_to.size() - 1));
  moved.number = live_up_to[at];
  moved.survived = at == static_cast<size_t>(number) && at > 0 &&
                   live_up_to[at] > live_up_to[at - 1];
  if (!moved.survived || image == nullptr) return moved;
  // Packed more than once since the engine opened the file: the number the
  // first pack gave it is another message's now, and the message lies
  // lower. Taken only when exactly one record below is the same message.
  Image candidate;
  bool found = false;
  if (read_record(moved.number, &candidate, &found).ok() && found && same_message(candidate, *image)) {
    return moved;
  }
  int64_t match = 0;
  for (int64_t n = std::min(moved.number, record_count()); n >= 1; --n) {
    if (!read_record(n, &candidate, &found).ok() || !found || !same_message(candidate, *image)) {
      continue;
    }
    if (match != 0) return {moved.number, false};
    match = n;
  }
  if (match == 0) return {moved.number, false};
  return {match, true};
}

Status EzycomEngine::follow(MessageKey* key) {
  replaced_noticed_ = false;
  // What the replaced file, still open, says about the numbers that have
  // to move: the cursors' and the key's.
  int64_t last = key != nullptr ? *key : 0;
  for (const EzycomCursor* cursor : cursors_) {
    if (cursor->state_ != EzycomCursor::State::kNone) last = std::max(last, cursor->number_);
  }
  std::vector<uint32_t> live_up_to;
  platform::PathInfo old_file;
  if (uint16_t error = platform::file_info_of(header_file_.handle(), &old_file); error != 0) {
    return Status::from_platform(error, header_file_.name());
  }
  if (Status status = live_records_up_to(last, &live_up_to); !status.ok()) return status;
  Image key_image;
  bool key_found = false;
  if (key != nullptr) {
    if (Status status = read_record(*key, &key_image, &key_found); !status.ok()) return status;
  }

  if (Status status = open_files(); !status.ok()) return status;
  // The name led back to the same file (it could not be looked at a moment
  // ago): nothing was packed, and the numbers stand.
  platform::PathInfo new_file;
  if (platform::file_info_of(header_file_.handle(), &new_file) == 0 &&
      new_file.device == old_file.device && new_file.inode == old_file.inode) {
    return Status();
  }
  for (EzycomCursor* cursor : cursors_) {
    if (cursor->state_ == EzycomCursor::State::kNone) {
      cursor->forget_texts();
      continue;
    }
    // A cursor's record was read from the replaced file; one that a pack
    // had dropped already stands after a live one, which moves as such.
    const bool on = cursor->state_ == EzycomCursor::State::kOn;
    const Moved moved = moved_place(cursor->number_, on ? &cursor->record_.image() : nullptr,
                                    live_up_to);
    cursor->moved(moved.number, on && moved.survived);
  }
  if (key != nullptr) {
    // A number the replaced file did not hold is no message this engine
    // read: none (-1). One the pack dropped: gone (0).
    const Moved moved = moved_place(*key, &key_image, live_up_to);
    *key = !key_found ? -1 : moved.survived ? moved.number : 0;
  }
  return Status();
}

// ---- Changing a record ----

Status EzycomEngine::find_for_change(MessageKey* key, Image* image) {
  const MessageKey asked = *key;
  if (Status status = follow_if_replaced(key); !status.ok()) return status;
  if (*key == 0) return Status(StatusCode::kNotFound, kErrorMessageGone, header_found_);
  bool found = false;
  if (Status status = read_record(*key, image, &found); !status.ok()) return status;
  if (!found || ((*image)[kMsgAttrOffset] & kMsgDeleted) != 0) {
    return Status(StatusCode::kNotFound, platform::kFileNotFound,
                  header_found_ + "#" + std::to_string(asked));
  }
  return Status();
}

Status EzycomEngine::write_record(int64_t number, const Image& image) {
  if (uint16_t error = header_file_.write_at(number - 1, image.data(), 1); error != 0) {
    return Status::from_platform(error, header_file_.name());
  }
  for (EzycomCursor* cursor : cursors_) cursor->record_written(number, image);
  return Status();
}

Status EzycomEngine::change_record(MessageKey key, const HeaderChange* change, bool remove) {
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  if (change != nullptr) {
    if (const char* field = refused_field(*change, kind_)) {
      return Status(StatusCode::kInvalid, kErrorFieldNotKept, std::string("field ") + field);
    }
  }
  if (key <= 0 || key > INT32_MAX) {
    return Status(StatusCode::kNotFound, platform::kFileNotFound, header_found_);
  }
  if (Status locked = take_writer_lock(); !locked.ok()) return locked;
  EzycomHeader record;
  Status status = find_for_change(&key, &record.image());
  if (status.ok()) {
    const Image before = record.image();
    if (change != nullptr) apply_change(*change, kind_, &record);
    if (remove) record.set_msg_flag(kMsgDeleted, true);
    if (record.image() != before) status = write_record(key, record.image());
  }
  // Released on failure too: holding the text file would shut every other
  // writer out of the area.
  const Status released = release_writer_lock();
  return status.ok() ? released : status;
}

Status EzycomEngine::update(MessageKey key, const HeaderChange& change) {
  return change_record(key, &change, false);
}

Status EzycomEngine::remove(MessageKey key) { return change_record(key, nullptr, true); }

}  // namespace morvalen
