// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_base.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen {

using namespace msgdir;

namespace {

constexpr int32_t kTextStart = static_cast<int32_t>(kHeaderSize);
// Lines longer than this are not control lines; the rest of such a line is
// passed over when the text is scanned for them.
constexpr uint16_t kControlLineMax = 128;
// The largest user whose "LastRead" entry has an offset in 32-bit range.
constexpr int32_t kHighestLastReadUser = std::numeric_limits<int32_t>::max() / 2 - 1;

std::string last_read_file(const std::string& directory) { return directory + kLastReadName; }

// Whether a message file exists, letter case ignored: one stat, where a
// directory search for the name would also ask for its attributes.
bool message_file_present(const std::string& name) {
  platform::PathInfo info;
  return platform::path_info(name, &info) == 0 && info.is_plain_file;
}

}  // namespace

MsgDirBase::MsgDirBase() : text_pos_(kTextStart), image_(kImageSize, 0) {}

void MsgDirBase::set_base_path(const std::string& path) {
  base_path_ = msgdir::directory_of(path);
}

uint16_t MsgDirBase::open_base() {
  return base_path_.empty() || platform::directory_exists(base_path_) ? 0 : platform::kPathNotFound;
}

bool MsgDirBase::lock_base() {
  last_error_ = base_lock_.lock(base_path_);
  return last_error_ == 0;
}

bool MsgDirBase::unlock_base() { return base_lock_.unlock() == 0; }

std::string MsgDirBase::current_file_name() const {
  return base_path_ + message_file_name(current_number_);
}

// ---- Positioning -------------------------------------------------------

// An answer that no number follows (or precedes) is given only by a
// verified listing: one that our own changes left unverified might not show
// mail another program added meanwhile, and a walk would end before it.
int32_t MsgDirBase::next_number_from(int32_t from) {
  numbers_.refresh(base_path_);
  int32_t number = numbers_.first_not_below(from);
  if (number == 0) {
    numbers_.refresh_verified(base_path_);
    number = numbers_.first_not_below(from);
  }
  return number;
}

int32_t MsgDirBase::prior_number_up_to(int32_t up_to) {
  if (up_to < kLowestNumber) return 0;
  numbers_.refresh(base_path_);
  int32_t number = numbers_.last_not_above(up_to);
  if (number == 0) {
    numbers_.refresh_verified(base_path_);
    number = numbers_.last_not_above(up_to);
  }
  return number;
}

void MsgDirBase::seek_first(int32_t number) { current_number_ = next_number_from(number); }

void MsgDirBase::seek_next() {
  current_number_ = current_number_ >= kHighestNumber ? 0 : next_number_from(current_number_ + 1);
}

void MsgDirBase::seek_prior() {
  current_number_ = current_number_ <= kLowestNumber ? 0 : prior_number_up_to(current_number_ - 1);
}

int32_t MsgDirBase::get_highest_number() {
  // 1 for an empty directory, so that the first message stored is 2.
  numbers_.refresh(base_path_);
  return std::max(1, numbers_.highest());
}

int32_t MsgDirBase::count_messages() {
  numbers_.refresh(base_path_);
  return numbers_.count();
}

// ---- Loading -----------------------------------------------------------

// The arrival stamp: DOS date and time words, which writers of the format
// fill in as they store a message and many leave at zero.
bool MsgDirBase::get_arrived(DateTime* when) {
  if (building_ || loaded_number_ == 0 || loaded_number_ != current_number_ ||
      image_.size() < kDateArrived + 4) {
    return false;
  }
  const PackedDateTime stamp = decode_dos_stamp(&image_[kDateArrived]);
  if (stamp == 0) return false;
  *when = unpack_date_time(stamp);
  return true;
}

void MsgDirBase::read_header() {
  last_line_wrapped = false;
  building_ = false;
  loaded_number_ = 0;
  load_current_file();

  at_end_ = false;
  dest_address_ = {default_zone_, header_word(kDestNet), header_word(kDestNode), 0};
  orig_address_ = {default_zone_, header_word(kOrigNet), header_word(kOrigNode), 0};
  text_pos_ = kTextStart;
  if (last_error_ != 0) return;

  if (!parse_header_date()) {
    date_text_ = "09-06-89";
    time_text_ = "19:76";
  }
  scan_control_lines();
  start_text();
  std::copy_n(image_.begin(), kHeaderSize, loaded_header_.begin());
  loaded_number_ = current_number_;
}

void MsgDirBase::clear_image() {
  std::fill_n(image_.begin(), std::max(image_used_end_, kHeaderSize), 0);
  image_used_end_ = 0;
}

void MsgDirBase::load_current_file() {
  shrink_image();
  clear_image();
  text_limit_ = kTextStart;
  loaded_whole_ = false;
  const std::string name = current_file_name();
  if (!message_file_present(name)) {
    last_error_ = kMsgDirNoSuchMessage;
    return;
  }
  assign_file(message_file_, name);
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  size_t bytes_read = 0;
  last_error_ = 0;
  if (!open_retry(message_file_, 1) || !read_image(&bytes_read)) last_error_ = last_io_error;
  if (last_error_ == 0) last_error_ = platform::file_info_of(message_file_.handle(), &loaded_file_);
  message_file_.close();
  if (last_error_ != 0) {
    // A failed read may have written anywhere in the image.
    image_used_end_ = image_.size();
    clear_image();  // a failed load reads as an empty message
    loaded_whole_ = false;
    return;
  }
  image_used_end_ = bytes_read;

  // The text ends at its first NUL, or where the bytes loaded end. A file
  // shorter than a header counts as a header with an empty text.
  const auto text_begin = image_.begin() + kTextStart;
  const auto loaded_end = image_.begin() + static_cast<ptrdiff_t>(std::max(bytes_read, kHeaderSize));
  const auto nul = std::find(text_begin, loaded_end, 0);
  text_limit_ = static_cast<int32_t>(nul - image_.begin());
}

// The file is read in pieces that double the image each time it fills, so
// a message of any length costs few reads, and the usual one a single
// read. Reading stops at the NUL that ends the text: what a file holds
// after it is not part of the message.
bool MsgDirBase::read_image(size_t* bytes_read) {
  size_t held = 0;
  for (;;) {
    const size_t room = image_.size() - held;
    uint32_t got = 0;
    if (!read_retry(message_file_, image_.data() + held,
                    static_cast<uint32_t>(std::min<size_t>(room, 0x40000000)), &got)) {
      *bytes_read = held;
      return false;
    }
    const size_t scan_from = std::max(held, kHeaderSize);
    held += got;
    const bool nul_met = held > scan_from && std::find(image_.begin() + static_cast<ptrdiff_t>(scan_from),
                                                       image_.begin() + static_cast<ptrdiff_t>(held),
                                                       0) != image_.begin() + static_cast<ptrdiff_t>(held);
    // A short read is the end of the file. One byte stays free past the
    // bytes held, for the NUL that rewrite_header and write_message store.
    if (nul_met || held < image_.size()) {
      loaded_whole_ = true;
      break;
    }
    if (!grow_image(image_.size() * 2)) break;  // longer than the reader can hold
  }
  *bytes_read = held;
  return true;
}

bool MsgDirBase::grow_image(size_t size) {
  if (size <= image_.size()) return true;
  if (image_.size() >= kMaxImageSize) return false;
  try {
    image_.resize(std::min(size, kMaxImageSize), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void MsgDirBase::shrink_image() {
  // A message of a few megabytes should not keep its memory for the rest
  // of a walk over an area of small ones.
  constexpr size_t kKeptImageSize = 32 * kImageSize;
  if (image_.size() <= kKeptImageSize) return;
  image_.assign(kImageSize, 0);
  image_.shrink_to_fit();
  image_used_end_ = 0;
}

bool MsgDirBase::may_start_control_line(int32_t position) const {
  // The line as get_line reads it, without line feeds and soft line ends,
  // and then without one leading 0x01, as parse_control_line takes it.
  char start[kControlKeywordLength];
  size_t length = 0;
  bool mark_dropped = false;
  for (; position < text_limit_ && length < kControlKeywordLength; ++position) {
    const uint8_t c = image_[position];
    if (c == kCarriageReturn) break;
    if (c == kLineFeed || c == kSoftLineEnd) continue;
    if (c == kControlLineMark && length == 0 && !mark_dropped) {
      mark_dropped = true;
      continue;
    }
    start[length++] = static_cast<char>(c);
  }
  return starts_with_control_keyword(std::string_view(start, length));
}

void MsgDirBase::skip_text_line() {
  const auto begin = image_.begin() + text_pos_;
  const auto limit = image_.begin() + text_limit_;
  const auto line_end = std::find(begin, limit, kCarriageReturn);
  text_pos_ = static_cast<int32_t>(line_end - image_.begin()) + (line_end == limit ? 0 : 1);
  at_end_ = line_end == limit;
}

void MsgDirBase::scan_control_lines() {
  start_text();
  while (!at_end_) {
    // Only an INTL, TOPT or FMPT line sets anything: any other line is
    // passed over without being read as a line.
    if (!may_start_control_line(text_pos_)) {
      skip_text_line();
      continue;
    }
    parse_control_line(get_line(kControlLineMax));
    if (last_line_wrapped && !at_end_) {
      // Too long for a control line: pass over the rest of it.
      while (text_pos_ < text_limit_ && image_[text_pos_] != kCarriageReturn) ++text_pos_;
      if (text_pos_ < text_limit_) ++text_pos_;
      last_line_wrapped = false;
    }
  }
}

bool MsgDirBase::parse_header_date() {
  return msgdir::parse_header_date(header_text(kDateTime, kDateTimeLength), &date_text_,
                                   &time_text_);
}

void MsgDirBase::parse_control_line(const std::string& line) {
  std::string_view rest = line;
  if (!rest.empty() && rest.front() == static_cast<char>(kLineFeed)) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == static_cast<char>(kControlLineMark)) rest.remove_prefix(1);
  parse_intl_line(std::string(rest));
  parse_point_line(std::string(rest));
}

void MsgDirBase::parse_intl_line(const std::string& line) {
  ControlValues values{dest_address_.zone, orig_address_.zone, 0, 0};
  msgdir::parse_intl_line(line, &values);
  dest_address_.zone = values.dest_zone;
  orig_address_.zone = values.orig_zone;
}

void MsgDirBase::parse_point_line(const std::string& line) {
  ControlValues values{0, 0, dest_address_.point, orig_address_.point};
  msgdir::parse_point_line(line, &values);
  dest_address_.point = values.dest_point;
  orig_address_.point = values.orig_point;
}

void MsgDirBase::skip_line_prefix() {
  auto step_over = [&](uint8_t byte) {
    if (static_cast<uint32_t>(text_pos_) < image_.size() && image_[text_pos_] == byte) ++text_pos_;
  };
  step_over(kLineFeed);
  step_over(kControlLineMark);
}

// ---- Reading the text --------------------------------------------------

void MsgDirBase::start_text() {
  text_pos_ = kTextStart;
  at_end_ = false;
  last_line_wrapped = false;
}

uint8_t MsgDirBase::get_char() {
  // Every byte up to the NUL is text, the last one (normally a CR) included.
  if (static_cast<uint32_t>(text_pos_) < static_cast<uint32_t>(text_limit_) &&
      image_[text_pos_] != 0) {
    return image_[text_pos_++];
  }
  at_end_ = true;
  return 0;
}

std::string MsgDirBase::get_line(uint16_t max) {
  if (at_end_) {
    last_line_wrapped = true;
    return {};
  }
  return MessageBase::get_line(max);
}

// ---- Header fields -----------------------------------------------------

uint8_t MsgDirBase::header_byte(uint16_t offset) {
  return offset < kHeaderSize ? image_[offset] : 0;
}

uint16_t MsgDirBase::header_word(uint16_t offset) {
  return static_cast<uint16_t>(header_byte(offset) + 256 * header_byte(offset + 1));
}

std::string MsgDirBase::header_text(uint16_t offset, uint16_t max_length) {
  if (offset >= kHeaderSize) return {};
  return fixed_to_text(&image_[offset], std::min<size_t>(max_length, kHeaderSize - offset));
}

std::string MsgDirBase::get_from() { return header_text(kFromName, kNameLength); }
std::string MsgDirBase::get_to() { return header_text(kToName, kNameLength); }
std::string MsgDirBase::get_subject() { return header_text(kSubject, kSubjectLength); }
uint16_t MsgDirBase::get_cost() { return header_word(kCost); }
int32_t MsgDirBase::get_reply_to() { return header_word(kReplyTo); }
int32_t MsgDirBase::get_next_reply() { return header_word(kNextReply); }

bool MsgDirBase::attribute(uint16_t mask) { return (header_word(kAttribute) & mask) != 0; }

void MsgDirBase::set_attribute(uint16_t mask, bool on) {
  uint16_t bits = header_word(kAttribute);
  encode_fixed16(&image_[kAttribute], on ? (bits | mask) : (bits & ~mask));
}

bool MsgDirBase::is_local() { return attribute(kAttrLocal); }
bool MsgDirBase::is_crash() { return attribute(kAttrCrash); }
bool MsgDirBase::is_kill_sent() { return attribute(kAttrKillSent); }
bool MsgDirBase::is_sent() { return attribute(kAttrSent); }
bool MsgDirBase::is_file_attach() { return attribute(kAttrFileAttach); }
bool MsgDirBase::is_receipt_request() { return attribute(kAttrReceiptRequest); }
bool MsgDirBase::is_audit_request() { return attribute(kAttrAuditRequest); }
bool MsgDirBase::is_receipt() { return attribute(kAttrIsReceipt); }
bool MsgDirBase::is_file_request() { return attribute(kAttrFileRequest); }
bool MsgDirBase::is_received() { return attribute(kAttrReceived); }
bool MsgDirBase::is_private() { return attribute(kAttrPrivate); }
bool MsgDirBase::is_deleted() {
  return current_number_ < kLowestNumber || current_number_ > kHighestNumber ||
         !message_file_present(current_file_name());
}

void MsgDirBase::set_local(bool on) { set_attribute(kAttrLocal, on); }
void MsgDirBase::set_received(bool on) { set_attribute(kAttrReceived, on); }
void MsgDirBase::set_private(bool on) { set_attribute(kAttrPrivate, on); }
void MsgDirBase::set_crash(bool on) { set_attribute(kAttrCrash, on); }
void MsgDirBase::set_kill_sent(bool on) { set_attribute(kAttrKillSent, on); }
void MsgDirBase::set_sent(bool on) { set_attribute(kAttrSent, on); }
void MsgDirBase::set_file_attach(bool on) { set_attribute(kAttrFileAttach, on); }
void MsgDirBase::set_receipt_request(bool on) { set_attribute(kAttrReceiptRequest, on); }
void MsgDirBase::set_audit_request(bool on) { set_attribute(kAttrAuditRequest, on); }
void MsgDirBase::set_is_receipt(bool on) { set_attribute(kAttrIsReceipt, on); }
void MsgDirBase::set_file_request(bool on) { set_attribute(kAttrFileRequest, on); }

// ---- Updating ----------------------------------------------------------

// Another program may have changed the directory since the message was
// read: a renumbering pack moves files to lower numbers, a tosser numbers
// new mail one above the highest left, so the number may now name another
// message, and the message another number. An update therefore goes to
// the file that was read, found by its device and inode, and only when it
// still holds that message (an inode is reused once its file is gone).

bool MsgDirBase::holds_loaded_message(BlockFile& file, uint8_t* header) {
  // The text as loaded, and the NUL that ended it (or the end of the file).
  const size_t compared = static_cast<size_t>(text_limit_) + (loaded_whole_ ? 1 : 0);
  std::vector<uint8_t> bytes(compared, 0);
  uint32_t got = 0;
  if (!read_retry_at(file, 0, bytes.data(), static_cast<uint32_t>(compared), &got) ||
      got < static_cast<uint32_t>(text_limit_) || got < kHeaderSize) {
    return false;
  }
  std::copy_n(bytes.begin(), kHeaderSize, header);
  // Names, subject and date text say which message it is; the numbers
  // after them (flags, addresses, links) are what programs change.
  return std::equal(bytes.begin(), bytes.begin() + kTimesRead, loaded_header_.begin()) &&
         std::equal(bytes.begin() + kTextStart, bytes.begin() + text_limit_,
                    image_.begin() + kTextStart) &&
         (got == static_cast<uint32_t>(text_limit_) || bytes[text_limit_] == 0);
}

int32_t MsgDirBase::number_of_loaded_file() {
  numbers_.refresh(base_path_);
  for (int32_t number = numbers_.first_not_below(kLowestNumber); number != 0;
       number = number >= kHighestNumber ? 0 : numbers_.first_not_below(number + 1)) {
    platform::PathInfo info;
    if (platform::path_info(base_path_ + message_file_name(number), &info) == 0 &&
        info.device == loaded_file_.device && info.inode == loaded_file_.inode) {
      return number;
    }
  }
  return 0;
}

uint16_t MsgDirBase::open_loaded_message(BlockFile& file, uint8_t mode, int32_t* number,
                                         uint8_t* header) {
  auto open_number = [&](int32_t candidate) -> uint16_t {
    assign_file(file, base_path_ + message_file_name(candidate));
    open_mode = mode;
    if (!open_retry(file, 1)) return last_io_error;
    *number = candidate;
    return 0;
  };
  auto same_file = [&]() {
    platform::PathInfo info;
    return platform::file_info_of(file.handle(), &info) == 0 && info.device == loaded_file_.device &&
           info.inode == loaded_file_.inode;
  };
  uint16_t error = open_number(current_number_);
  // Not there, or not the file read: it may have moved. Any other error
  // (a base we may not write) is the answer.
  if (error != 0 && error != platform::kFileNotFound) return error;
  const bool name_holds_it = error == 0 && holds_loaded_message(file, header);
  if (name_holds_it && same_file()) return 0;
  file.close();
  if (const int32_t moved = number_of_loaded_file(); moved != 0) {
    error = open_number(moved);
    if (error == 0 && same_file() && holds_loaded_message(file, header)) return 0;
    file.close();
    if (error != 0 && error != platform::kFileNotFound) return error;
  }
  // Written anew by another program, as a file of its own under the same
  // number: still the message.
  if (name_holds_it && open_number(current_number_) == 0 && holds_loaded_message(file, header)) {
    return 0;
  }
  file.close();
  return kMsgDirMessageGone;
}

void MsgDirBase::rewrite_header() {
  // Only the message the image holds is written back: after a failed load
  // or under another number it would replace a message with something else.
  if (loaded_number_ == 0 || loaded_number_ != current_number_) {
    last_error_ = kMsgDirNotLoaded;
    return;
  }
  BaseLockHold hold(base_lock_, base_path_);
  if (hold.error() != 0) {
    last_error_ = hold.error();
    return;
  }
  BlockFile file;
  int32_t number = 0;
  uint8_t stored[kHeaderSize];
  last_error_ = open_loaded_message(file, platform::kAccessReadWrite | platform::kShareDenyNone,
                                    &number, stored);
  if (last_error_ != 0) return;
  // The bits changed since read_header are ours; every other bit is as the
  // file holds it now (a pack's new reply links, a flag another program set).
  for (size_t i = 0; i < kHeaderSize; ++i) {
    const uint8_t ours = static_cast<uint8_t>(image_[i] ^ loaded_header_[i]);
    image_[i] = static_cast<uint8_t>((stored[i] & ~ours) | (image_[i] & ours));
  }
  std::copy_n(image_.begin(), kHeaderSize, loaded_header_.begin());
  // A file larger than the image gets its header in place, keeping the
  // text beyond the image. Otherwise the header and the whole text as
  // loaded, and the NUL that ends it (image_[text_limit_] is that NUL, or
  // the zero fill after a file without one). The file is overwritten in
  // place rather than created anew: the text bytes are the ones already
  // there, so a crash halfway leaves the old or the new header in front of
  // an intact text, where an emptied file would have lost the message.
  const uint32_t length = loaded_whole_ ? static_cast<uint32_t>(text_limit_ + 1) : kHeaderSize;
  if (!write_retry_at(file, 0, image_.data(), length)) {
    last_error_ = last_io_error;
  } else if (loaded_whole_) {
    last_error_ = file.seek(length);
    if (last_error_ == 0) last_error_ = file.truncate();
  }
  file.close();
}

void MsgDirBase::delete_message() {
  if (current_number_ < kLowestNumber || current_number_ > kHighestNumber) {
    last_error_ = kMsgDirNoSuchMessage;
    return;
  }
  BaseLockHold hold(base_lock_, base_path_);
  if (hold.error() != 0) {
    last_error_ = hold.error();
    return;
  }
  if (loaded_number_ == 0 || loaded_number_ != current_number_) {
    // Nothing read to tell the message by: its number is all there is.
    numbers_.refresh(base_path_);
    BlockFile file;
    assign_file(file, current_file_name());
    last_error_ = file.erase();
    if (last_error_ == 0) {
      numbers_.note_deleted(base_path_, current_number_);
    } else {
      numbers_.forget();
    }
    return;
  }
  // A file can move between finding it and erasing it: then the work name
  // holds another message, which goes back, and the search starts again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    BlockFile file;
    int32_t number = 0;
    uint8_t stored[kHeaderSize];
    last_error_ = open_loaded_message(file, platform::kAccessRead | platform::kShareDenyNone,
                                      &number, stored);
    if (last_error_ != 0) return;
    platform::PathInfo opened;
    last_error_ = platform::file_info_of(file.handle(), &opened);
    file.close();
    if (last_error_ == 0) last_error_ = erase_verified(number, opened);
    if (last_error_ != kMsgDirMessageGone) return;
  }
}

uint16_t MsgDirBase::erase_verified(int32_t number, const platform::PathInfo& expected) {
  const std::string name = base_path_ + message_file_name(number);
  const std::string aside = new_work_name();
  numbers_.refresh(base_path_);
  if (uint16_t error = platform::move_file(name, aside); error != 0) {
    numbers_.forget();
    return error;
  }
  platform::PathInfo moved;
  if (platform::path_info(aside, &moved) == 0 && moved.device == expected.device &&
      moved.inode == expected.inode) {
    // Once aside the message is gone for every reader; a work name that
    // cannot be removed is swept later.
    platform::delete_file(aside);
    numbers_.note_deleted(base_path_, number);
    return 0;
  }
  // Another message, moved to that number just now: back it goes, under
  // its number or, taken meanwhile, the next free one.
  numbers_.forget();
  int32_t ignored = 0;
  give_number(number, &ignored,
              [&aside](const std::string& target) { return platform::move_file(aside, target); });
  return kMsgDirMessageGone;
}

// ---- Addressed-to search -----------------------------------------------

void MsgDirBase::search_to_first(const std::string& name, const std::string& handle) {
  search_name_ = upper_text(name).substr(0, kNameLength);
  search_handle_ = upper_text(handle).substr(0, kNameLength);
  current_number_ = 0;
  search_to_next();
}

void MsgDirBase::search_to_next() {
  bool found = false;
  seek_next();
  while (current_number_ != 0 && !found) {
    read_header();
    const std::string to = upper_text(get_to());
    found = (to == search_name_ || to == search_handle_) && !is_received();
    if (!found) seek_next();
  }
}

// ---- Last-read numbers -------------------------------------------------

int32_t MsgDirBase::get_last_read(int32_t user) {
  if (user < 0 || user > kHighestLastReadUser) return 0;
  const std::string name = last_read_file(base_path_);
  if (file_size(name) < 2 * (user + 1)) return 0;
  uint8_t entry[2] = {0, 0};
  if (read_file_block_at(name, entry, sizeof entry, 2 * user) != 0) return 0;
  return decode_fixed16(entry);
}

void MsgDirBase::set_last_read(int32_t user, int32_t number) {
  if (user < 0 || user > kHighestLastReadUser) return;
  // A renumbering pack rewrites the whole file: not in between.
  BaseLockHold hold(base_lock_, base_path_);
  if (hold.error() != 0) return;
  const std::string name = last_read_file(base_path_);
  if (file_size(name) < 2 * (user + 1) && extend_file(name, 2 * (user + 1)) != 0) return;
  uint8_t entry[2] = {0, 0};
  if (read_file_block_at(name, entry, sizeof entry, 2 * user) != 0) return;
  encode_fixed16(entry, static_cast<uint16_t>(number));
  write_file_block_at(name, entry, sizeof entry, 2 * user);
}

}  // namespace morvalen
