// SPDX-License-Identifier: MIT
// Building a new message in the image and storing it as the next numbered
// file of the directory.
#include <algorithm>
#include <cstdio>
#include <random>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace msgdir;

namespace {

constexpr int32_t kTextStart = static_cast<int32_t>(kHeaderSize);
// Numbers tried when other programs keep taking the next one first, and
// after how many of them the directory is searched again.
constexpr int kCreateAttempts = 256;
constexpr int kSearchAfter = 16;
// A work file this old belongs to a writer that was killed: a live one
// names its file within moments of writing it.
constexpr int64_t kStaleWorkFileNs = 10LL * 60 * 1'000'000'000;
constexpr int kWorkNameAttempts = 100;

// A work name of our own kind that no other writer picks at the same moment.
std::string random_work_name() {
  static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                static_cast<uint64_t>(platform::clock_now_ns())};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return std::string(kWorkFilePrefix) + suffix;
}

}  // namespace

void MsgDirBase::start_new_message() {
  shrink_image();
  clear_image();
  build_overflow_ = false;
  text_pos_ = kTextStart;
  building_ = true;
  loaded_number_ = 0;
  dest_address_.zone = dest_address_.point = 0;
  orig_address_.zone = orig_address_.point = 0;
  dest_set_ = orig_set_ = false;
}

void MsgDirBase::put_header_text(size_t offset, size_t max_length, const std::string& text) {
  text_to_fixed(text, max_length + 1, &image_[offset]);
}

void MsgDirBase::set_from(const std::string& name) { put_header_text(kFromName, kNameLength, name); }
void MsgDirBase::set_to(const std::string& name) { put_header_text(kToName, kNameLength, name); }
void MsgDirBase::set_subject(const std::string& subject) {
  put_header_text(kSubject, kSubjectLength, subject);
}

void MsgDirBase::set_cost(uint16_t cost) { encode_fixed16(&image_[kCost], cost); }
void MsgDirBase::set_reply_to(int32_t number) {
  encode_fixed16(&image_[kReplyTo], static_cast<uint16_t>(number));
}
void MsgDirBase::set_next_reply(int32_t number) {
  encode_fixed16(&image_[kNextReply], static_cast<uint16_t>(number));
}

void MsgDirBase::set_date(const std::string& date) {
  date_text_ = date.substr(0, 8);
  const std::string part = header_date_part(date);
  std::copy(part.begin(), part.end(), image_.begin() + kDateTime);
}

void MsgDirBase::set_time(const std::string& time) {
  time_text_ = time.substr(0, 5);
  // HH:MM gets ":00"; a time with seconds keeps its own.
  text_to_fixed((time + ":00").substr(0, 8), 9, &image_[kTimeOfDay]);
}

void MsgDirBase::end_open_line() {
  if (text_pos_ > kTextStart && static_cast<size_t>(text_pos_) <= image_.size() &&
      image_[text_pos_ - 1] != kCarriageReturn) {
    put_char(kCarriageReturn);
  }
}

// INTL carries zone:net/node only (FTS-0004); points travel in TOPT and
// FMPT, and other programs pass an INTL line on as they find it. The line
// always names two zones: an address given without one is in the zone of
// the other (a message within one zone), rather than in whatever zone the
// reader takes by default.
void MsgDirBase::put_intl_line() {
  end_open_line();
  // An address not given to this message is 0:0/0 (the nets and nodes of
  // the last message stay in memory, but not in this message's header).
  NetAddress dest = dest_set_ ? dest_address_ : NetAddress{};
  NetAddress orig = orig_set_ ? orig_address_ : NetAddress{};
  if (dest.zone == 0) dest.zone = orig.zone;
  if (orig.zone == 0) orig.zone = dest.zone;
  dest.point = 0;
  orig.point = 0;
  put_line(std::string(1, static_cast<char>(kControlLineMark)) + "INTL " +
           address_to_text(dest) + " " + address_to_text(orig));
}

// Without an INTL line a reader gives both addresses its default zone, so
// the line is written whenever either address has a zone.
void MsgDirBase::put_intl_line_if_zoned() {
  if ((dest_set_ && dest_address_.zone != 0) || (orig_set_ && orig_address_.zone != 0)) {
    put_intl_line();
  }
}

void MsgDirBase::set_dest_address(const NetAddress& address) {
  dest_address_ = address;
  encode_fixed16(&image_[kDestNet], address.net);
  encode_fixed16(&image_[kDestNode], address.node);
  if (address.point != 0) {
    end_open_line();
    put_line(std::string(1, static_cast<char>(kControlLineMark)) + "TOPT " +
             number_to_text(address.point));
  }
  dest_set_ = true;
  if (orig_set_) put_intl_line_if_zoned();
}

void MsgDirBase::set_orig_address(const NetAddress& address) {
  orig_address_ = address;
  encode_fixed16(&image_[kOrigNet], address.net);
  encode_fixed16(&image_[kOrigNode], address.node);
  if (address.point != 0) {
    end_open_line();
    put_line(std::string(1, static_cast<char>(kControlLineMark)) + "FMPT " +
             number_to_text(address.point));
  }
  orig_set_ = true;
  if (dest_set_) put_intl_line_if_zoned();
}

void MsgDirBase::put_char(uint8_t c) {
  // A loaded text is not written over.
  if (!building_ || text_pos_ < kTextStart) return;
  if (static_cast<size_t>(text_pos_) >= image_.size() && !grow_image(image_.size() * 2)) {
    build_overflow_ = true;
    return;
  }
  image_[text_pos_++] = c;
  image_used_end_ = std::max(image_used_end_, static_cast<size_t>(text_pos_));
}

void MsgDirBase::put_string(const std::string& s) {
  // The same bytes as put_char, copied at once.
  if (!building_ || text_pos_ < kTextStart) return;
  const size_t end = static_cast<size_t>(text_pos_) + s.size();
  if (end > image_.size() && !grow_image(std::max(end, image_.size() * 2))) {
    build_overflow_ = true;
  }
  const size_t count = std::min(s.size(), image_.size() - static_cast<size_t>(text_pos_));
  if (count < s.size()) build_overflow_ = true;
  std::copy_n(s.begin(), count, image_.begin() + text_pos_);
  text_pos_ += static_cast<int32_t>(count);
  image_used_end_ = std::max(image_used_end_, static_cast<size_t>(text_pos_));
}

uint16_t MsgDirBase::write_message() {
  // A message given only one address still keeps that address's zone; its
  // INTL line goes at the end, since the setters could not write it.
  if (building_ && dest_set_ != orig_set_) {
    put_intl_line_if_zoned();
    dest_set_ = orig_set_ = true;
  }
  // The format sets no length, but a text this reader could not load again
  // whole is refused rather than stored cut.
  if (building_ && build_overflow_) return kErrorTextTooLong;
  if (building_ && text_pos_ > kTextStart && static_cast<size_t>(text_pos_) <= image_.size()) {
    const size_t length = static_cast<size_t>(text_pos_ - kTextStart);
    if (uint16_t error = refuse_nul_in_text(&image_[kTextStart], length)) return error;
  }
  // Our other programs change nothing meanwhile (a renumbering pack would
  // free numbers below the one chosen); other *.MSG writers take no lock,
  // and a name is never taken twice whatever they do (give_number).
  BaseLockHold hold(base_lock_, base_path_);
  if (hold.error() != 0) return hold.error();
  encode_dos_stamp(&image_[kDateArrived], now_packed());
  encode_dos_stamp(&image_[kDateWritten], packed_from_texts(date_text_, time_text_));

  // The message is written whole before it gets its number: a writer
  // killed at any moment leaves either no numbered file or a whole one,
  // never a cut message that readers take for mail. Where the file system
  // can, the file has no name at all until then (nothing is left behind by
  // a kill, and the directory changes once); elsewhere it is written under
  // a work name, linked to its number and the work name removed. On a
  // failure nothing is stored.
  // The first number is the one above the highest before anything is
  // made: a directory changed by more than our last message would be
  // searched again for every message.
  const int32_t first_number = get_highest_number() + 1;
  int32_t number = 0;
  uint16_t error = store_unnamed(first_number, &number);
  if (error == platform::kNoLockService) error = store_through_work_file(first_number, &number);
  if (error != 0) {
    numbers_.forget();
    return error;
  }
  // After the last change to the directory: its stamp then shows all our
  // own changes, and the next refresh need not search it again.
  numbers_.note_created(base_path_, number);
  current_number_ = number;
  return 0;
}

uint16_t MsgDirBase::store_unnamed(int32_t first_number, int32_t* number) {
  platform::Handle handle = platform::kNoHandle;
  uint16_t error = platform::create_unnamed_file(base_path_, &handle);
  if (error != 0) return error;
  // Work files of writers that could not make unnamed files, killed long
  // ago; after our own file was made, so a base we may not write is left
  // as it is.
  sweep_stale_work_files();
  error = write_image(handle);
  if (error == 0) {
    error = give_number(first_number, number, [handle](const std::string& name) {
      return platform::name_unnamed_file(handle, name);
    });
  }
  // Unnamed, the file goes with its last handle.
  platform::close_file(handle);
  return error;
}

uint16_t MsgDirBase::store_through_work_file(int32_t first_number, int32_t* number) {
  std::string work_name;
  uint16_t error = write_work_file(&work_name);
  if (error != 0) return error;
  // After our own file was created: a base we may not write is left as it is.
  sweep_stale_work_files();
  error = give_number(first_number, number, [&work_name](const std::string& name) {
    return platform::link_file(work_name, name);
  });
  // Once numbered, the file has two names (or only the number, where the
  // file system has no links and the name was moved). A work name that
  // cannot be removed leaves the message standing; it is swept later.
  platform::delete_file(work_name);
  return error;
}

uint16_t MsgDirBase::write_image(platform::Handle handle) {
  // A message being built is its bytes so far; a loaded one is stored whole.
  const int32_t used = static_cast<int32_t>(std::clamp<size_t>(
      static_cast<size_t>(building_ ? text_pos_ : text_limit_), kHeaderSize, image_.size()));
  // The NUL that ends the file follows the bytes used; in the image it is
  // already there (zero fill, or the NUL of a loaded text) unless they fill it.
  const bool nul_in_image = static_cast<size_t>(used) < image_.size() && image_[used] == 0;
  uint32_t written = 0;
  // Not committed to the disk before it gets its number: a kill cannot cut
  // what is written (the bytes are the kernel's once write returns), and a
  // commit per message would make storing a packet of mail many times
  // slower than any tosser; JAM and Squish writers do not commit each
  // message either.
  uint16_t error = platform::write_file(handle, image_.data(),
                                        static_cast<uint32_t>(used + (nul_in_image ? 1 : 0)), &written);
  if (error == 0 && !nul_in_image) {
    const uint8_t terminator = 0;
    error = platform::write_file(handle, &terminator, 1, &written);
  }
  return error;
}

uint16_t MsgDirBase::write_work_file(std::string* work_name) {
  platform::Handle handle = platform::kNoHandle;
  uint16_t error = platform::kFileExists;
  for (int attempt = 0; attempt < kWorkNameAttempts && error == platform::kFileExists; ++attempt) {
    *work_name = new_work_name();
    error = platform::create_new_file(*work_name, &handle);
  }
  if (error != 0) return error;
  // Nobody else has the new file open yet: no sharing conflict to retry.
  error = write_image(handle);
  const uint16_t close_error = platform::close_file(handle);
  if (error == 0) error = close_error;
  if (error != 0) platform::delete_file(*work_name);  // ours alone, cut short (a full disk)
  return error;
}

// A name is never replaced: when another program has taken the number
// since the directory was last searched, the next number is tried, rather
// than that message overwritten. One attempt per number: searching the
// directory again before each would lose every race against a writer that
// stores faster than a search takes (a tosser unpacking a packet), and what
// holds the name may be something the search does not count at all (a
// directory, a link). A run of taken numbers longer than kSearchAfter sends
// us to search again, past what the others stored.
uint16_t MsgDirBase::give_number(int32_t first_number, int32_t* number,
                                 const std::function<uint16_t(const std::string&)>& name_file) {
  uint16_t error = platform::kFileExists;
  int32_t candidate = first_number;
  for (int attempt = 0; attempt < kCreateAttempts && error == platform::kFileExists; ++attempt) {
    if (attempt > 0 && attempt % kSearchAfter == 0) {
      numbers_.forget();
      candidate = std::max(get_highest_number(), candidate) + 1;
    } else if (attempt > 0) {
      ++candidate;
    }
    if (candidate > kHighestNumber) return kMsgDirNumbersExhausted;
    error = name_file(base_path_ + message_file_name(candidate));
  }
  if (error == 0) *number = candidate;
  return error;
}

std::string MsgDirBase::new_work_name() const { return base_path_ + random_work_name(); }

// Only names of our own kind, and only old ones: another writer's work
// file of a moment ago is still on its way to its number.
void MsgDirBase::sweep_stale_work_files() {
  if (swept_directory_ == base_path_) return;
  swept_directory_ = base_path_;
  platform::DirSearch search;
  std::vector<std::string> stale;
  const int64_t now = platform::clock_now_ns();
  for (uint16_t found = search.find_first(base_path_ + kWorkFilePattern,
                                          platform::kAttrHidden | platform::kAttrArchive |
                                              platform::kAttrReadOnly);
       found == 0; found = search.find_next()) {
    const std::string& name = search.entry().name;
    // The search ignores letter case; our names are spelled as we made them.
    if (name.rfind(kWorkFilePrefix, 0) != 0) continue;
    platform::PathInfo info;
    const std::string path = base_path_ + name;
    if (platform::path_info(path, &info) != 0 || !info.is_plain_file) continue;
    if (now - info.modified_ns > kStaleWorkFileNs) stale.push_back(path);
  }
  for (const std::string& path : stale) platform::delete_file(path);
}

}  // namespace morvalen
