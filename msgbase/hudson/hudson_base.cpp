// SPDX-License-Identifier: MIT
// HudsonBase: opening, the base lock, walking a board through the index,
// reading headers and text, rewriting and deleting.
#include "msgbase/hudson/hudson_base.h"

#include <algorithm>
#include <new>
#include <tuple>

#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_lock.h"
#include "msgbase/hudson/hudson_switch.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace hudson;

namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
// Blocks the text buffer holds at first: nearly every text fits them.
constexpr uint32_t kFirstTextBlocks = 64;

}  // namespace

HudsonBase::HudsonBase()
    : record_buffer_(kInfoSize),
      window_bytes_(kWindowRecords * kIndexSize),
      index_window_(kWindowRecords),
      text_buffer_(static_cast<size_t>(kFirstTextBlocks) * kTextBlockSize) {
  search_.records.resize(kSearchWindowRecords * kToIndexSize);
}

HudsonBase::~HudsonBase() = default;

void HudsonBase::set_base_path(const std::string& path) {
  int32_t board = board_of(path);
  board_number_ = is_valid_board(static_cast<uint32_t>(board)) ? static_cast<uint16_t>(board) : 0;
  base_dir_ = base_directory_of(path);
  assign_file(index_file_, file_path(kIndexFileName));
  assign_file(to_index_file_, file_path(kToIndexFileName));
  assign_file(header_file_, file_path(kHeaderFileName));
  assign_file(text_file_, file_path(kTextFileName));
  assign_file(info_file_, file_path(kInfoFileName));
}

int HudsonBase::check_base_files() {
  int result = file_exists(file_path(kInfoFileName)) ? kBaseConsistent : kBaseMissing;
  for (const char* name : {kHeaderFileName, kTextFileName, kIndexFileName, kToIndexFileName}) {
    bool exists = file_exists(file_path(name));
    if ((result == kBaseConsistent && !exists) || (result == kBaseMissing && exists)) {
      result = kBaseInconsistent;
    }
  }
  if (result != kBaseConsistent) return result;
  if (file_size(file_path(kInfoFileName)) != kInfoSize) return kBaseInconsistent;
  int32_t headers = file_size(file_path(kHeaderFileName)) / kHeaderSize;
  if (file_size(file_path(kIndexFileName)) / kIndexSize != headers ||
      file_size(file_path(kToIndexFileName)) / kToIndexSize != headers) {
    return kBaseInconsistent;
  }
  return kBaseConsistent;
}

// A writer appends a message's records one after the other: text, header,
// recipient record, index record. Between two of them, or after a writer
// died between two of them, the recipient and index files hold fewer
// records than the header file. Those records are derived from the
// headers, and the next writer rebuilds them under the base lock; until
// then a reader simply does not see the message. Opening such a base writes
// nothing, so a read can never cost a stored header.
bool HudsonBase::only_derived_records_missing() {
  if (file_size(file_path(kInfoFileName)) != kInfoSize) return false;
  const int32_t headers = file_size(file_path(kHeaderFileName)) / kHeaderSize;
  const int32_t index_bytes = file_size(file_path(kIndexFileName));
  const int32_t to_index_bytes = file_size(file_path(kToIndexFileName));
  if (headers < 0 || index_bytes < 0 || to_index_bytes < 0 ||
      file_size(file_path(kTextFileName)) < 0) {
    return false;
  }
  return index_bytes / kIndexSize <= headers && to_index_bytes / kToIndexSize <= headers;
}

// Any other disagreement may still be a writer of another program caught in
// the middle of an update; under the base lock no writer is at work, so
// what still disagrees then is damage, and the base is not opened. The
// lock is only looked at: nothing is written here.
int HudsonBase::check_base_files_under_lock() {
  BlockFile info;
  assign_file(info, file_path(kInfoFileName));
  open_mode = kSharedReadWrite;
  if (!open_retry(info, kInfoSize)) return kBaseInconsistent;
  if (take_base_lock(info) != 0) return kBaseInconsistent;
  int state = check_base_files();
  if (state == kBaseInconsistent && only_derived_records_missing()) state = kBaseConsistent;
  release_base_lock(info);
  return state;
}

uint16_t HudsonBase::create_base(uint16_t, uint16_t) {
  // Without a board the rest of the path is not the base directory
  // either: "H/var/fido/hud/" would take "/va" for the board and create
  // the files under "r/fido/hud/".
  if (!is_valid_board(board_number_)) return kErrorBadBoard;
  uint16_t error = 0;
  const std::pair<BlockFile*, uint16_t> files[] = {{&index_file_, kIndexSize},
                                                   {&to_index_file_, kToIndexSize},
                                                   {&header_file_, kHeaderSize},
                                                   {&text_file_, kTextBlockSize},
                                                   {&info_file_, kInfoSize}};
  for (const auto& [file, record_size] : files) {
    uint16_t created = file->create(record_size);
    if (error == 0) error = created;
  }
  info_ = HudsonInfo{};
  encode_info(info_, record_buffer_.data());
  // The first failure is the one worth reporting (a missing directory, say).
  if (error == 0 && !write_retry(info_file_, record_buffer_.data(), 1)) error = last_io_error;
  for (BlockFile* file : {&info_file_, &index_file_, &to_index_file_, &text_file_, &header_file_}) {
    if (!file->is_open()) continue;
    uint16_t closed = file->close();
    if (error == 0) error = closed;
  }
  return error;
}

uint16_t HudsonBase::open_base() {
  if (!is_valid_board(board_number_)) return kErrorBadBoard;
  if (is_open_) return 0;
  int state = check_base_files();
  if (state == kBaseInconsistent) {
    state = only_derived_records_missing() ? kBaseConsistent : check_base_files_under_lock();
  }
  switch (state) {
    case kBaseMissing:
      if (uint16_t error = create_base(100, 100); error != 0) return error;
      break;
    case kBaseInconsistent:
      return kErrorInconsistent;
    default:
      break;
  }
  uint16_t error = reopen_files();
  if (error == platform::kFileNotFound) error = reopen_files_under_lock();
  assign_file(info_file_, file_path(kInfoFileName));
  open_mode = kSharedReadWrite;
  if (!open_retry(info_file_, kInfoSize)) error = last_io_error;
  if (error == 0 && !read_info()) error = kErrorInfoUnreadable;
  if (error != 0) {
    close_files();  // the ones that did open
    return error;
  }
  is_open_ = true;
  return 0;
}

void HudsonBase::close_files() {
  for (BlockFile* file : {&index_file_, &to_index_file_, &text_file_, &header_file_, &info_file_}) {
    if (file->is_open()) file->close();
  }
}

uint16_t HudsonBase::close_base() {
  if (!is_open_) return 0;
  uint16_t error = 0;
  for (BlockFile* file : {&index_file_, &to_index_file_, &text_file_, &header_file_, &info_file_}) {
    uint16_t closed = file->is_open() ? file->close() : 0;
    if (error == 0) error = closed;
  }
  // Closing the info file gave up its lock byte as well.
  is_open_ = false;
  is_locked_ = false;
  return error;
}

bool HudsonBase::read_info() {
  if (info_file_.seek(0) != 0) return false;
  uint32_t read = 0;
  if (!read_retry(info_file_, record_buffer_.data(), 1, &read) || read != 1) return false;
  info_ = decode_info(record_buffer_.data());
  return true;
}

bool HudsonBase::lock_base() {
  if (is_locked_) return true;
  if (take_base_lock(info_file_) != 0) return false;
  // The holder works from the files and the info record as the last
  // holder left them.
  if (!follow_replaced_files() || !read_info()) {
    release_base_lock(info_file_);
    return false;
  }
  // Counts left unfinished by a killed writer, or that do not add up, are
  // counted again before anyone builds on them; they reach the file with
  // the info record when the lock is released.
  const bool unfinished = file_exists(base_dir_ + kCountsChangingFileName);
  if ((unfinished || !counts_add_up()) && recount_messages() != 0) {
    release_base_lock(info_file_);
    return false;
  }
  counts_changing_ = unfinished;
  is_locked_ = true;
  return true;
}

bool HudsonBase::unlock_base() {
  bool result = true;
  if (is_locked_) {
    encode_info(info_, record_buffer_.data());
    const bool written =
        info_file_.seek(0) == 0 && write_retry(info_file_, record_buffer_.data(), 1);
    // The counts are in the file now: the mark of their change goes, and
    // only then the lock, so that no one sees the one without the other.
    if (written && counts_changing_) platform::delete_file(base_dir_ + kCountsChangingFileName);
    result = release_base_lock(info_file_) == 0;
  }
  counts_changing_ = false;
  is_locked_ = false;
  return result;
}

std::string HudsonBase::file_path(const char* name) const {
  return current_path(base_dir_, base_dir_ + name);
}

bool HudsonBase::follow_replaced_files() {
  bool switched = false;
  if (finish_switch(base_dir_, info_file_, &switched) != 0) return false;
  if (!switched && !files_replaced()) return true;
  if (reopen_files() != 0) return false;
  // Record numbers changed: the walk starts again from the first record
  // (by number it goes on where it was), and the current message is
  // looked for again before anything is written to it.
  records_moved_ = true;
  window_start_ = 0;
  window_count_ = 0;
  window_pos_ = 0;
  return true;
}

// A pack renames new files over the base's: a handle opened before leads to
// a file no longer in the directory, which nobody reads again.
bool HudsonBase::files_replaced() {
  const std::pair<BlockFile*, const char*> files[] = {{&index_file_, kIndexFileName},
                                                      {&to_index_file_, kToIndexFileName},
                                                      {&text_file_, kTextFileName},
                                                      {&header_file_, kHeaderFileName}};
  for (const auto& [file, name] : files) {
    if (open_file_replaced(*file, file_path(name))) return true;
  }
  return false;
}

uint16_t HudsonBase::reopen_files() {
  const std::tuple<BlockFile*, const char*, uint16_t> files[] = {
      {&index_file_, kIndexFileName, kIndexSize},
      {&to_index_file_, kToIndexFileName, kToIndexSize},
      {&text_file_, kTextFileName, kTextBlockSize},
      {&header_file_, kHeaderFileName, kHeaderSize}};
  uint16_t error = 0;
  for (const auto& [file, name, record_size] : files) {
    assign_file(*file, file_path(name));
    open_mode = kSharedReadWrite;
    if (!open_retry(*file, record_size) && error == 0) error = last_io_error;
  }
  return error;
}

// A pack renames its new files over the base's one after the other, and a
// name looked up just before its rename is gone when it is opened. The
// packer holds the base lock until every file is in place, so once the lock
// is had the names hold.
uint16_t HudsonBase::reopen_files_under_lock() {
  BlockFile info;
  assign_file(info, file_path(kInfoFileName));
  open_mode = kSharedReadWrite;
  if (!open_retry(info, kInfoSize)) return last_io_error;
  if (uint16_t error = take_base_lock(info); error != 0) return error;
  uint16_t error = reopen_files();
  release_base_lock(info);
  return error;
}

bool HudsonBase::find_record_again(uint16_t number) {
  int64_t records = 0;
  if (number == kDeletedNumber || index_file_.size(&records) != 0) return false;
  for (int64_t start = 0; start < records; start += kWindowRecords) {
    uint32_t read = 0;
    if (index_file_.seek(start) != 0 ||
        !read_retry(index_file_, window_bytes_.data(), kWindowRecords, &read)) {
      return false;
    }
    for (uint32_t i = 0; i < read; ++i) {
      const HudsonIndexRecord record = decode_index(&window_bytes_[i * kIndexSize]);
      if (record.msg_num == number && record.board == board_number_) {
        current_record_ = static_cast<uint32_t>(start) + i;
        return true;
      }
    }
  }
  return false;
}

// The info record is not written: a mark of a change of the counts stays,
// and the next holder counts again.
void HudsonBase::release_lock_without_update() {
  release_base_lock(info_file_);
  counts_changing_ = false;
  is_locked_ = false;
}

// --- Walking the board through the index ---------------------------------

void HudsonBase::load_window(uint32_t count) {
  count = std::min(count, kWindowRecords);
  window_count_ = 0;
  if (count == 0 || index_file_.seek(window_start_) != 0) return;
  uint32_t read = 0;
  if (!read_retry(index_file_, window_bytes_.data(), count, &read)) return;
  for (uint32_t i = 0; i < read; ++i) {
    index_window_[i] = decode_index(&window_bytes_[i * kIndexSize]);
  }
  window_count_ = read;
}

bool HudsonBase::qualifies_next(const HudsonIndexRecord& record) const {
  return record.msg_num > last_number_ && record.msg_num != kDeletedNumber &&
         record.board == board_number_ && is_valid_board(board_number_);
}

bool HudsonBase::qualifies_prior(const HudsonIndexRecord& record) const {
  return record.msg_num < last_number_ && record.msg_num != kDeletedNumber &&
         record.board == board_number_ && is_valid_board(board_number_);
}

void HudsonBase::seek_first(int32_t number) {
  records_moved_ = false;
  window_start_ = 0;
  window_count_ = 0;
  window_pos_ = 0;
  load_window(kWindowRecords);
  // Numbers are 16-bit: nothing lies at or above a number beyond them, and a
  // number of 0 or below means the board's first message.
  if (number <= 0) {
    last_number_ = 0;
  } else if (number > 0xFFFF) {
    last_number_ = 0xFFFF;
  } else {
    last_number_ = static_cast<uint16_t>(number - 1);
  }
  seek_next();
}

void HudsonBase::seek_next() {
  seek_ended_ = false;
  if (records_moved_) {
    // Numbers still rise along the records, and last_number_ tells where
    // the walk was: it goes on from the first record of the packed files.
    records_moved_ = false;
    window_start_ = 0;
    window_count_ = 0;
    window_pos_ = 0;
  }
  for (;;) {
    ++window_pos_;
    if (window_pos_ > static_cast<int32_t>(window_count_)) {
      window_start_ += window_count_;
      load_window(kWindowRecords);
      window_pos_ = 1;
    }
    if (window_count_ == 0) {
      seek_ended_ = true;
      break;
    }
    const HudsonIndexRecord& record = index_window_[window_pos_ - 1];
    if (qualifies_next(record)) {
      last_number_ = record.msg_num;
      break;
    }
  }
  current_record_ = window_start_ + static_cast<uint32_t>(std::max(window_pos_ - 1, 0));
}

void HudsonBase::seek_prior() {
  seek_ended_ = false;
  for (;;) {
    --window_pos_;
    if (window_pos_ < 1) {
      if (window_start_ == 0) seek_ended_ = true;
      uint32_t count = std::min(window_start_, kWindowRecords);
      window_start_ -= count;
      load_window(count);
      window_pos_ = static_cast<int32_t>(window_count_);
    }
    if (seek_ended_) break;
    if (window_pos_ < 1) continue;  // a window that could not be read
    const HudsonIndexRecord& record = index_window_[window_pos_ - 1];
    if (qualifies_prior(record)) {
      last_number_ = record.msg_num;
      break;
    }
  }
  current_record_ = window_start_ + static_cast<uint32_t>(std::max(window_pos_ - 1, 0));
}

bool HudsonBase::seek_found() { return !seek_ended_; }

int32_t HudsonBase::get_location() { return static_cast<int32_t>(current_record_); }

void HudsonBase::set_location(int32_t location) {
  current_record_ = location < 0 ? 0 : static_cast<uint32_t>(location);
}

uint16_t HudsonBase::seek_record(uint32_t record) {
  uint16_t error = index_file_.seek(record);
  uint16_t next = to_index_file_.seek(record);
  if (error == 0) error = next;
  next = header_file_.seek(record);
  if (error == 0) error = next;
  return error;
}

// --- Header ----------------------------------------------------------------

void HudsonBase::read_header() {
  uint16_t error = seek_record(current_record_);
  orig_point_ = 0;
  dest_point_ = 0;
  points_known_ = false;
  if (error != 0) return;
  uint32_t read = 0;
  if (read_retry(header_file_, record_buffer_.data(), 1, &read) && read == 1) {
    header_ = decode_header(record_buffer_.data());
    header_as_read_ = header_;
    as_read_record_ = current_record_;
  }
}

std::string HudsonBase::get_from() { return prefixed_to_text(header_.who_from.data(), kNameField); }
std::string HudsonBase::get_to() { return prefixed_to_text(header_.who_to.data(), kNameField); }
std::string HudsonBase::get_subject() {
  return prefixed_to_text(header_.subject.data(), kSubjectField);
}
uint16_t HudsonBase::get_cost() { return header_.cost; }
std::string HudsonBase::get_date() {
  return prefixed_to_text(header_.post_date.data(), kDateField);
}
std::string HudsonBase::get_time() {
  return prefixed_to_text(header_.post_time.data(), kTimeField);
}
int32_t HudsonBase::get_reply_to() { return header_.prev_reply; }
int32_t HudsonBase::get_next_reply() { return header_.next_reply; }
int32_t HudsonBase::get_stored_number() { return header_.msg_num; }

void HudsonBase::get_orig_address(NetAddress& address) {
  if (!points_known_) load_points();
  address = {header_.orig_zone, header_.orig_net, header_.orig_node, orig_point_};
}

void HudsonBase::get_dest_address(NetAddress& address) {
  if (!points_known_) load_points();
  address = {header_.dest_zone, header_.dest_net, header_.dest_node, dest_point_};
}

bool HudsonBase::is_local() { return header_.msg_attr & kAttrLocal; }
bool HudsonBase::is_received() { return header_.msg_attr & kAttrReceived; }
bool HudsonBase::is_private() { return header_.msg_attr & kAttrPrivate; }
bool HudsonBase::is_deleted() { return header_.msg_attr & kAttrDeleted; }
bool HudsonBase::is_crash() { return header_.net_attr & kNetCrash; }
bool HudsonBase::is_kill_sent() { return header_.net_attr & kNetKillSent; }
bool HudsonBase::is_sent() { return header_.net_attr & kNetSent; }
bool HudsonBase::is_file_attach() { return header_.net_attr & kNetFileAttach; }
bool HudsonBase::is_receipt_request() { return header_.net_attr & kNetReceiptRequest; }
bool HudsonBase::is_audit_request() { return header_.net_attr & kNetAuditRequest; }
bool HudsonBase::is_receipt() { return header_.net_attr & kNetIsReceipt; }
bool HudsonBase::is_file_request() { return header_.net_attr & kNetFileRequest; }
bool HudsonBase::is_echoed() { return export_flag_; }
uint16_t HudsonBase::get_sub_area() { return header_.board; }

void HudsonBase::set_msg_attr(uint8_t mask, bool on) {
  header_.msg_attr = static_cast<uint8_t>(on ? header_.msg_attr | mask : header_.msg_attr & ~mask);
}

void HudsonBase::set_net_attr(uint8_t mask, bool on) {
  header_.net_attr = static_cast<uint8_t>(on ? header_.net_attr | mask : header_.net_attr & ~mask);
}

void HudsonBase::set_local(bool on) { set_msg_attr(kAttrLocal, on); }
void HudsonBase::set_received(bool on) { set_msg_attr(kAttrReceived, on); }
void HudsonBase::set_private(bool on) { set_msg_attr(kAttrPrivate, on); }
void HudsonBase::set_crash(bool on) { set_net_attr(kNetCrash, on); }
void HudsonBase::set_kill_sent(bool on) { set_net_attr(kNetKillSent, on); }
void HudsonBase::set_sent(bool on) { set_net_attr(kNetSent, on); }
void HudsonBase::set_file_attach(bool on) { set_net_attr(kNetFileAttach, on); }
void HudsonBase::set_receipt_request(bool on) { set_net_attr(kNetReceiptRequest, on); }
void HudsonBase::set_audit_request(bool on) { set_net_attr(kNetAuditRequest, on); }
void HudsonBase::set_is_receipt(bool on) { set_net_attr(kNetIsReceipt, on); }
void HudsonBase::set_file_request(bool on) { set_net_attr(kNetFileRequest, on); }

// --- Text ------------------------------------------------------------------

void HudsonBase::start_text() {
  last_line_wrapped = false;
  loaded_blocks_ = 0;
  const uint16_t wanted = header_.num_blocks;
  bool whole = wanted == 0;
  if (wanted > 0 && make_text_room(wanted) && text_file_.seek(header_.start_block) == 0) {
    uint32_t read = 0;
    // Only the blocks actually read are text: a short file leaves no stale
    // text of an earlier message readable.
    if (read_retry(text_file_, text_buffer_.data(), wanted, &read)) {
      loaded_blocks_ = static_cast<uint16_t>(std::min<uint32_t>(read, wanted));
      whole = loaded_blocks_ == wanted;
    }
  }
  text_incomplete_ = !whole;
  text_at_ = {1, 1};
  text_ended_ = false;
}

bool HudsonBase::make_text_room(uint32_t blocks) {
  const size_t needed = static_cast<size_t>(std::max(blocks, kFirstTextBlocks)) * kTextBlockSize;
  // A buffer grown by a text of megabytes is not kept for the short ones
  // that follow it.
  if (text_buffer_.size() > 16 * needed) {
    text_buffer_.assign(needed, 0);
    text_buffer_.shrink_to_fit();
  }
  if (text_buffer_.size() >= needed) return true;
  try {
    text_buffer_.resize(needed, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void HudsonBase::reset_text_buffer() {
  const size_t first = static_cast<size_t>(kFirstTextBlocks) * kTextBlockSize;
  if (text_buffer_.size() > first) {
    text_buffer_.assign(first, 0);
    text_buffer_.shrink_to_fit();
  } else {
    std::fill(text_buffer_.begin(), text_buffer_.end(), 0);
  }
}

uint16_t HudsonBase::readable_blocks() const {
  return std::min(loaded_blocks_, header_.num_blocks);
}

bool HudsonBase::is_valid(const TextPosition& at) const {
  return at.block >= 1 && at.block <= readable_blocks();
}

void HudsonBase::normalize(TextPosition& at) const {
  if (at.pos == 0) at.pos = 1;
  while (is_valid(at) && block_length(at.block) < at.pos) {
    ++at.block;
    at.pos = 1;
  }
}

uint8_t HudsonBase::get_char() {
  if (!text_ended_) {
    if (is_valid(text_at_)) normalize(text_at_);
    if (!is_valid(text_at_)) text_ended_ = true;
  }
  uint8_t c = text_ended_ ? 0 : char_at(text_at_);
  ++text_at_.pos;
  return c;
}

bool HudsonBase::end_of_text() { return text_ended_; }

// The line reader walks the buffer directly. A line that ends at the text's
// end leaves end_of_text false; the call after it gives an empty line and
// sets it.
std::string HudsonBase::get_line(uint16_t max) {
  TextPosition at = text_at_;
  normalize(at);
  if (!is_valid(at)) text_ended_ = true;

  std::string line;
  size_t space_at = 0;  // the line's length up to and including its last space
  TextPosition space_pos = at;
  bool continued = last_line_wrapped;
  last_line_wrapped = true;
  bool cr_seen = false;

  while (!cr_seen && line.size() < max && is_valid(at)) {
    uint8_t c = char_at(at);
    switch (c) {
      case kCarriageReturn:
        cr_seen = true;
        last_line_wrapped = false;
        break;
      case 0x00:
      case kLineFeed:
      case kSoftLineEnd:
        break;
      case ' ':
        if (!line.empty() || !continued) {
          line.push_back(' ');
          space_at = line.size();
          space_pos = at;
        } else {
          continued = false;  // only one space opening a continued line is dropped
        }
        break;
      default:
        line.push_back(static_cast<char>(c));
    }
    ++at.pos;
    normalize(at);
  }

  bool full_with_space = !cr_seen && is_valid(at) && space_at > 0;
  if (full_with_space) {
    line.resize(space_at);  // cut after the last space; the rest comes next
    ++space_pos.pos;
    normalize(space_pos);
    text_at_ = space_pos;
  } else {
    text_at_ = at;
    if (!cr_seen && !is_valid(at) && line.empty()) text_ended_ = true;
  }
  return line;
}

int32_t HudsonBase::get_text_position() {
  return static_cast<int32_t>((static_cast<uint32_t>(text_at_.block) << 16) | text_at_.pos);
}

void HudsonBase::set_text_position(int32_t position) {
  uint32_t value = static_cast<uint32_t>(position);
  text_at_ = {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)};
}

// --- Updating --------------------------------------------------------------

uint16_t HudsonBase::write_header_record() {
  encode_header(header_, record_buffer_.data());
  return write_retry(header_file_, record_buffer_.data(), 1) ? 0 : last_io_error;
}

uint16_t HudsonBase::write_to_index_record(const uint8_t* record) {
  return write_retry(to_index_file_, record, 1) ? 0 : last_io_error;
}

uint16_t HudsonBase::write_index_record(uint16_t number, uint8_t board) {
  uint8_t bytes[kIndexSize];
  encode_index({number, board}, bytes);
  return write_retry(index_file_, bytes, 1) ? 0 : last_io_error;
}

void HudsonBase::adjust_counts(uint8_t board, int delta) {
  if (!is_valid_board(board)) return;  // such a message belongs to no board
  auto adjust = [delta](uint16_t& count) {
    if (delta < 0 && count == 0) return;  // a damaged count does not wrap
    count = static_cast<uint16_t>(count + delta);
  };
  adjust(info_.total_msgs);
  adjust(info_.active_msgs[board - 1]);
}

uint16_t HudsonBase::find_current_message(HudsonHeader* stored) {
  // A caller that made a record current without reading its header
  // (set_location) has nothing to compare: the update is for whatever
  // message the record holds.
  const bool was_read = as_read_record_ == current_record_;
  if (records_moved_) {
    // Packed since the header was read: the record number is another
    // message's now, and this one is found by its number (which a pack
    // keeps unless it renumbers; then the check below fails).
    if (!was_read || !find_record_again(header_as_read_.msg_num)) return kErrorMessageGone;
    as_read_record_ = current_record_;
    records_moved_ = false;
  }
  if (uint16_t error = read_header_at(current_record_, stored); error != 0) {
    return error == platform::kGeneralFailure ? kErrorMessageGone : error;
  }
  if (!was_read) {
    header_as_read_ = *stored;
    as_read_record_ = current_record_;
    return 0;
  }
  return same_message(*stored, header_as_read_) ? 0 : kErrorMessageGone;
}

uint16_t HudsonBase::write_current_records(bool* header_written) {
  *header_written = false;
  const std::array<uint8_t, kToIndexSize> to_record = recipient_record_of(header_);
  uint16_t error = seek_record(current_record_);
  if (error == 0) error = write_header_record();
  *header_written = error == 0;
  if (error == 0) error = write_to_index_record(to_record.data());
  if (error == 0) error = write_index_record(index_number_of(header_), header_.board);
  return error;
}

void HudsonBase::rewrite_header() {
  const bool took_lock = !is_locked_;
  if (took_lock && !lock_base()) {
    update_error_ = kErrorLockFailed;
    return;
  }
  HudsonHeader stored;
  uint16_t error = find_current_message(&stored);
  // Whether the message is deleted is the stored header's: only
  // delete_message changes it, with the counts. So a message deleted since
  // it was read is gone for this update; writing the older header back
  // would make it live again behind the counts' back.
  const bool stored_deleted = (stored.msg_attr & kAttrDeleted) != 0;
  if (error == 0 && stored_deleted && (header_as_read_.msg_attr & kAttrDeleted) == 0) {
    error = kErrorMessageGone;
  }
  if (error == 0) {
    // Where the text lies is the stored header's too (a pack moves it).
    header_.msg_num = stored.msg_num;
    header_.board = stored.board;
    header_.start_block = stored.start_block;
    header_.num_blocks = stored.num_blocks;
    set_msg_attr(kAttrDeleted, stored_deleted);
    bool header_written = false;
    error = write_current_records(&header_written);
    if (header_written) header_as_read_ = header_;  // what the record holds now
  }
  update_error_ = error;
  if (took_lock) unlock_base();
}

void HudsonBase::delete_message() {
  const bool took_lock = !is_locked_;
  if (!lock_base()) {
    update_error_ = kErrorLockFailed;
    return;
  }
  // Messages a killed writer left uncounted are counted first: the count
  // taken off below would otherwise come off the wrong total, and the
  // info record written back would hide their numbers.
  adopt_messages_of_dead_writers();
  HudsonHeader stored;
  uint16_t error = find_current_message(&stored);
  if (error == 0) {
    // Another program may have changed the header since it was read.
    header_ = stored;
    const bool was_live = !is_deleted();
    if (was_live) begin_count_change();
    set_msg_attr(kAttrDeleted, true);
    bool header_written = false;
    error = write_current_records(&header_written);
    // The deleted bit on disk is what keeps a message from being counted
    // off twice, so the counts follow the header.
    if (header_written && was_live) adjust_counts(header_.board, -1);
    if (header_written) header_as_read_ = header_;
  }
  update_error_ = error;
  if (took_lock) unlock_base();
}

int32_t HudsonBase::count_messages() {
  std::fill(record_buffer_.begin(), record_buffer_.end(), 0);
  if (read_file_block(file_path(kInfoFileName), record_buffer_.data(), kInfoSize) != 0) return 0;
  return decode_info(record_buffer_.data()).total_msgs;
}

uint16_t HudsonBase::get_index_count() {
  int64_t records = 0;
  if (!index_file_.is_open() || index_file_.size(&records) != 0) return 0;
  return static_cast<uint16_t>(std::min<int64_t>(records, 0xFFFF));
}

uint16_t HudsonBase::get_total_count() { return info_.total_msgs; }
int32_t HudsonBase::get_lowest_number() { return info_.low_msg; }
int32_t HudsonBase::get_highest_number() { return info_.high_msg; }

}  // namespace morvalen
