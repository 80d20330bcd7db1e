// SPDX-License-Identifier: MIT
// EzycomBase beside packs and other writers: the writers' lock, following a
// pack that replaced the header file, and rewriting a header without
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
// the old one in the replaced file, which this object still has open and
// which no writer of this library changed after the pack read it under
// the same lock. Other Ezycom programs keep to the format's rules; their
// updates beside a pack of ours are theirs to lose, as before.
#include <algorithm>
#include <cstring>
#include <vector>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/ezycom/ezycom_pack.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr uint8_t kAppendExclusive = platform::kAccessReadWrite | platform::kShareDenyWrite;
constexpr int64_t kRecordsPerRead = 4096;
constexpr size_t kSpareAttrOffset = kNetAttrOffset + 1;

struct Field {
  size_t offset;
  size_t size;
};

// Every field of a header record apart from its three attribute bytes.
constexpr Field kFields[] = {
    {kPrevReplyOffset, 2},    {kNextReplyOffset, 2},       {kTextStartOffset, 4},
    {kTextLengthOffset, 4},   {kDestAddressOffset, 8},     {kOrigAddressOffset, 8},
    {kCostOffset, 2},         {kPostDateTimeOffset, 4},    {kSecondDateTimeOffset, 4},
    {kWhoToOffset, kNameFieldSize}, {kWhoFromOffset, kNameFieldSize},
    {kSubjectOffset, kSubjectFieldSize},
};
constexpr size_t kAttributeBytes[] = {kMsgAttrOffset, kNetAttrOffset, kSpareAttrOffset};

using Image = EzycomHeader::Image;

// What this writer changed since it read the record (`mine` against
// `loaded`) goes over the record as it is `now`; everything else stays as
// another writer, or a pack (text offsets, reply links), left it. Fields
// are taken whole, the attribute bytes bit by bit: one writer marking a
// message received and another deleting it both keep their change.
Image merge(const Image& loaded, const Image& mine, const Image& now) {
  Image merged = now;
  for (const Field& field : kFields) {
    if (std::memcmp(&loaded[field.offset], &mine[field.offset], field.size) != 0) {
      std::memcpy(&merged[field.offset], &mine[field.offset], field.size);
    }
  }
  for (size_t at : kAttributeBytes) {
    const uint8_t changed = static_cast<uint8_t>(loaded[at] ^ mine[at]);
    merged[at] = static_cast<uint8_t>((now[at] & ~changed) | (mine[at] & changed));
  }
  return merged;
}

// True when two records are one message as far as a pack can tell: the
// fields it carries over unchanged and no update of this system touches
// (text length, addresses, cost, dates, names, subject).
bool same_message(const Image& a, const Image& b) {
  return std::equal(a.begin() + kTextLengthOffset, a.begin() + kMsgAttrOffset,
                    b.begin() + kTextLengthOffset) &&
         std::equal(a.begin() + kPostDateTimeOffset, a.end(), b.begin() + kPostDateTimeOffset);
}

}  // namespace

uint16_t EzycomBase::take_writer_lock() {
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return 0;
  }
  if (area_number_ == 0) return kErrorBadArea;
  open_mode = kAppendExclusive;
  if (!open_retry(text_write_file_, 1)) return platform::kAccessDenied;
  // A pack killed after its commit is finished before anything else, and
  // one that replaced the header file is followed: every change below goes
  // into the file that is the area's.
  uint16_t error = 0;
  if (platform::exists_as_spelled(pack_record_name(header_found_))) {
    error = finish_committed_pack(header_found_, base_dir_);
  }
  // open_file_replaced answers yes too when either file cannot be looked
  // at: reopening then fails with the reason rather than writing where the
  // area may no longer be.
  if (error == 0 && open_file_replaced(header_file_, header_found_)) {
    error = follow_replaced_header_file();
  }
  if (error != 0) {
    text_write_file_.close();
    return error;
  }
  lock_depth_ = 1;
  return 0;
}

uint16_t EzycomBase::release_writer_lock() {
  if (lock_depth_ == 0 || --lock_depth_ > 0) return 0;
  return text_write_file_.close();
}

bool EzycomBase::lock_base() {
  status_ = take_writer_lock();
  return status_ == 0;
}

bool EzycomBase::unlock_base() {
  if (lock_depth_ == 0) return false;
  return release_writer_lock() == 0;
}

uint16_t EzycomBase::reopen_area_files() {
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  uint16_t error = header_file_.open(kHeaderSize);
  if (error == 0) {
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    error = text_file_.open(1);
  }
  return error;
}

uint16_t EzycomBase::live_records_up_to(int32_t number, int32_t* moved_to, bool* survived) {
  *moved_to = 0;
  *survived = false;
  const int64_t last = std::min<int64_t>(number, record_count());
  std::vector<uint8_t> chunk;
  for (int64_t first = 0; first < last; first += kRecordsPerRead) {
    const uint32_t count = static_cast<uint32_t>(std::min(kRecordsPerRead, last - first));
    chunk.resize(size_t{count} * kHeaderSize);
    uint32_t read = 0;
    if (uint16_t error = header_file_.read_at(first, chunk.data(), count, &read); error != 0) {
      return error;
    }
    for (uint32_t i = 0; i < read; ++i) {
      const bool live = (chunk[size_t{i} * kHeaderSize + kMsgAttrOffset] & kMsgDeleted) == 0;
      if (live) ++*moved_to;
      if (first + i + 1 == number) *survived = live;
    }
  }
  return 0;
}

bool EzycomBase::find_loaded_message() {
  auto record_at = [this](int32_t number, Image* image) {
    uint32_t read = 0;
    return header_file_.read_at(number - 1, image->data(), 1, &read) == 0 && read == 1;
  };
  Image candidate;
  if (header_in_range() && record_at(current_number_, &candidate) && same_message(candidate, loaded_)) {
    return true;
  }
  // Packed more than once since it was read: the message lies lower.
  // Taken only when exactly one record below is the same message.
  int32_t found = 0;
  for (int32_t number = std::min(current_number_, record_count()); number >= 1; --number) {
    if (!record_at(number, &candidate) || !same_message(candidate, loaded_)) continue;
    if (found != 0) return false;
    found = number;
  }
  if (found == 0) return false;
  current_number_ = found;
  return true;
}

uint16_t EzycomBase::follow_replaced_header_file() {
  const int32_t old_number = current_number_;
  int32_t moved_to = 0;
  bool survived = false;
  platform::PathInfo old_file, new_file;
  uint16_t error = platform::file_info_of(header_file_.handle(), &old_file);
  if (error == 0) error = live_records_up_to(old_number, &moved_to, &survived);
  if (error != 0) return error;
  if ((error = reopen_area_files()) != 0) return error;
  // The name led back to the same file (it could not be looked at a moment
  // ago): nothing was packed, and the numbers stand.
  if (platform::file_info_of(header_file_.handle(), &new_file) == 0 &&
      new_file.device == old_file.device && new_file.inode == old_file.inode) {
    return 0;
  }
  // A dropped message leaves the walk on the live one before it, so that
  // seek_next goes on with the one after.
  current_number_ = moved_to;
  current_gone_ = !survived;
  const bool loaded_here = loaded_valid_ && loaded_number_ == old_number;
  if (survived && loaded_here && !find_loaded_message()) current_gone_ = true;
  loaded_valid_ = loaded_here;
  loaded_number_ = current_number_;
  return 0;
}

int32_t EzycomBase::records_for_walk() {
  // The open file's link count comes with the size in one fstat: a header
  // file a pack renamed another over has no name left. (One with a second
  // hard link is not noticed here; writers compare it with the name.)
  platform::PathInfo open_file, named_file;
  if (!header_file_.is_open() || platform::file_info_of(header_file_.handle(), &open_file) != 0) {
    return 0;
  }
  // When the name cannot be looked at either (someone moved or removed the
  // area), the walk goes on in the file it has open, which still holds
  // what it held: reading changes nothing, and a pack never leaves the
  // name missing.
  if (open_file.link_count != 0 || platform::path_info(header_found_, &named_file) != 0) {
    return static_cast<int32_t>(std::min<int64_t>(open_file.size / kHeaderSize, INT32_MAX));
  }
  status_ = follow_replaced_header_file();
  return record_count();
}

uint16_t EzycomBase::store_current_header() {
  if (current_gone_) {
    // The header goes back to what was read: the changes made to it in
    // memory were never stored, and the getters must not show them.
    if (loaded_valid_) header_.image() = loaded_;
    return kErrorMessageGone;
  }
  if (!header_in_range()) return status_;
  Image now;
  uint32_t read = 0;
  if (uint16_t error = header_file_.read_at(current_number_ - 1, now.data(), 1, &read); error != 0) {
    return error;
  }
  if (read != 1) return platform::kGeneralFailure;  // cut short meanwhile
  // Without a record read for this number (a caller that set a location
  // and built a header itself) the header in memory is written whole.
  const Image merged = loaded_valid_ && loaded_number_ == current_number_
                           ? merge(loaded_, header_.image(), now)
                           : header_.image();
  if (merged != now) {
    if (uint16_t error = header_file_.write_at(current_number_ - 1, merged.data(), 1); error != 0) {
      return error;
    }
  }
  header_.image() = merged;
  loaded_ = merged;
  loaded_valid_ = true;
  loaded_number_ = current_number_;
  return 0;
}

void EzycomBase::rewrite_header() {
  if (uint16_t error = take_writer_lock(); error != 0) {
    status_ = error;
    return;
  }
  status_ = store_current_header();
  const uint16_t release_error = release_writer_lock();
  if (status_ == 0) status_ = release_error;
}

void EzycomBase::delete_message() {
  header_.set_msg_flag(kMsgDeleted, true);
  rewrite_header();
}

}  // namespace morvalen
