// SPDX-License-Identifier: MIT
// EzycomBase: construction, the path rules, opening, walking by record
// number, reading headers and texts, rewriting and deleting.
#include "msgbase/ezycom/ezycom_base.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "msgbase/core/date_time.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace ezycom;

EzycomBase::EzycomBase() : text_buffer_(kTextBufferSize, 0) { header_.clear(); }

void EzycomBase::set_base_path(const std::string& path) {
  base_dir_ = base_directory_of(path);
  area_dir_ = area_files_of(path).group_dir;
  int32_t area = area_of(path);
  area_number_ = valid_area(area) ? static_cast<uint16_t>(area) : 0;
}

// Asked each time: for area 1000 the answer depends on which names exist
// (ezycom_names.h).
std::string EzycomBase::header_path() const { return area_files(base_dir_, area_number_).header; }
std::string EzycomBase::text_path() const { return area_files(base_dir_, area_number_).text; }

uint16_t EzycomBase::open_base() {
  status_ = 0;
  if (area_number_ == 0) {
    status_ = kErrorBadArea;
    return status_;
  }
  // A missing area is created empty. Not when its text file is there: the
  // creation empties both files, and a header file gone missing (renamed
  // by a packer, say) would then cost every text of the area on a read.
  if (!file_exists(header_path()) && !file_exists(text_path())) create_base(0, 0);
  text_write_file_.close();  // a lock held through an earlier open goes with it
  lock_depth_ = 0;
  loaded_valid_ = false;
  current_gone_ = false;
  assign_file(header_file_, header_path());
  assign_file(text_file_, text_path());
  assign_file(text_write_file_, text_path());
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  status_ = header_file_.open(kHeaderSize);
  header_found_ = platform::resolve_path(header_path());
  if (status_ == 0) {
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    status_ = text_file_.open(1);
  }
  if (status_ != 0) {
    text_file_.close();
    header_file_.close();
  }
  return status_;
}

uint16_t EzycomBase::close_base() {
  header_file_.close();
  text_file_.close();
  text_write_file_.close();
  lock_depth_ = 0;
  return 0;
}

int32_t EzycomBase::record_count() const {
  int64_t records = 0;
  if (header_file_.size(&records) != 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(records, INT32_MAX));
}

bool EzycomBase::header_in_range() const {
  return current_number_ > 0 && current_number_ <= record_count();
}

// Walking. Deleted messages are messages to the walk; is_deleted tells them
// apart. A walk that began before a pack goes on in the new header file,
// from where its last message went (ezycom_follow.cpp).
void EzycomBase::seek_first(int32_t number) {
  const int32_t records = records_for_walk();
  current_gone_ = false;
  current_number_ = std::max(number, 1) - 1;
  seek_ok_ = current_number_ < records;
  if (seek_ok_) ++current_number_;
}

void EzycomBase::seek_next() {
  const int32_t records = records_for_walk();
  current_gone_ = false;
  seek_ok_ = true;
  if (current_number_ < records) {
    ++current_number_;
  } else {
    seek_ok_ = false;
  }
}

void EzycomBase::seek_prior() {
  records_for_walk();
  // A message a pack dropped leaves the walk on the one before it.
  if (current_number_ > 0 && !current_gone_) --current_number_;
  current_gone_ = false;
  if (current_number_ <= 0) seek_ok_ = false;
}

bool EzycomBase::seek_found() { return seek_ok_; }
int32_t EzycomBase::get_location() { return get_stored_number(); }
void EzycomBase::set_location(int32_t location) {
  current_number_ = location;
  current_gone_ = false;
}
int32_t EzycomBase::get_stored_number() { return current_number_; }

int32_t EzycomBase::get_highest_number() {
  if (area_number_ == 0) return 0;
  int32_t size = file_size(header_path());
  return size < 0 ? 0 : size / kHeaderSize;
}

int32_t EzycomBase::count_messages() { return record_count(); }
uint16_t EzycomBase::get_sub_area() { return area_number_; }

bool EzycomBase::load_current_header() {
  status_ = header_file_.seek(current_number_ - 1);
  if (status_ != 0) return false;
  EzycomHeader::Image image;
  uint32_t records = 0;
  status_ = header_file_.read(image.data(), 1, &records);
  if (status_ == 0 && records != 1) status_ = platform::kGeneralFailure;  // cut short meanwhile
  if (status_ != 0) return false;
  header_.image() = image;
  loaded_ = image;
  loaded_valid_ = true;
  loaded_number_ = current_number_;
  return true;
}

void EzycomBase::read_header() {
  // The number now names another message (the one before the dropped one).
  if (current_gone_) {
    status_ = kErrorMessageGone;
    return;
  }
  if (!header_in_range()) return;
  last_line_wrapped = false;
  text_ended_ = false;
  text_held_ = 0;  // the text is read by start_text, not left from the last one
  load_current_header();
}

// The text. A text that cannot be loaded reads as empty rather than as
// whatever the buffer held before; one the file cuts short reads as far as
// the file goes, and says so.
void EzycomBase::start_text() {
  text_pos_ = 0;
  text_held_ = 0;
  last_line_wrapped = false;
  int64_t file_bytes = 0;
  status_ = text_file_.size(&file_bytes);
  // A pack moves the texts to where only the new header file points: the
  // offsets of a header read from the replaced file lead to other texts.
  // It moves them only after the rename, so a text read while the name
  // still led to the open file was whole; one read after is not taken (nor
  // one whose header file or name cannot be looked at).
  auto replaced = [this] { return open_file_replaced(header_file_, header_found_); };
  if (status_ == 0 && replaced()) status_ = kErrorAreaPacked;
  const int32_t start = header_.text_start();
  const int32_t length = header_.text_length();
  if (status_ == 0 && (start < 0 || start > file_bytes)) status_ = kErrorTextOffset;
  int64_t wanted = std::max(length, 0);
  if (status_ == 0) wanted = std::min<int64_t>(wanted, file_bytes - start);
  // One byte past the text stays zero: get_char meets it as the end.
  if (status_ == 0 && !make_text_room(static_cast<size_t>(wanted) + 1)) {
    status_ = platform::kGeneralFailure;
  }
  if (status_ == 0) status_ = text_file_.seek(start);
  if (status_ == 0) {
    uint32_t bytes_read = 0;
    status_ = text_file_.read(text_buffer_.data(), static_cast<uint32_t>(wanted), &bytes_read);
    if (status_ == 0) text_held_ = static_cast<int32_t>(bytes_read);
    if (status_ == 0 && replaced()) {
      status_ = kErrorAreaPacked;
      text_held_ = 0;
    }
  }
  text_buffer_[static_cast<size_t>(text_held_)] = 0;
  text_ended_ = status_ != 0;
  text_incomplete_ = status_ != 0 || length < 0 || text_held_ < length;
}

bool EzycomBase::make_text_room(size_t size) {
  const size_t first = static_cast<size_t>(kTextBufferSize);
  // A buffer grown by a text of megabytes is not kept for the short ones
  // that follow it.
  if (text_buffer_.size() > 64 * first && size <= first) {
    text_buffer_.assign(first, 0);
    text_buffer_.shrink_to_fit();
  }
  if (text_buffer_.size() >= size) return true;
  try {
    text_buffer_.resize(std::max(size, first), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void EzycomBase::reset_text_buffer() {
  const size_t first = static_cast<size_t>(kTextBufferSize);
  if (text_buffer_.size() > first) {
    text_buffer_.assign(first, 0);
    text_buffer_.shrink_to_fit();
  } else {
    std::fill(text_buffer_.begin(), text_buffer_.end(), 0);
  }
}

uint8_t EzycomBase::get_char() {
  if (text_pos_ < 0 || text_pos_ >= text_held_ || text_buffer_[text_pos_] == 0) {
    text_ended_ = true;
    return 0;
  }
  return text_buffer_[text_pos_++];
}

bool EzycomBase::end_of_text() { return text_ended_; }
int32_t EzycomBase::get_text_position() { return text_pos_; }
void EzycomBase::set_text_position(int32_t position) { text_pos_ = position; }

// Header fields.
std::string EzycomBase::get_from() { return header_.who_from(); }
std::string EzycomBase::get_to() { return header_.who_to(); }
std::string EzycomBase::get_subject() { return header_.subject(); }
uint16_t EzycomBase::get_cost() { return header_.cost(); }
std::string EzycomBase::get_date() { return packed_date_text(header_.post_date_time()); }
std::string EzycomBase::get_time() {
  return packed_time_text(header_.post_date_time()).substr(0, 5);
}
int32_t EzycomBase::get_reply_to() { return header_.prev_reply(); }
int32_t EzycomBase::get_next_reply() { return header_.next_reply(); }
void EzycomBase::get_orig_address(NetAddress& address) { address = header_.orig_address(); }
void EzycomBase::get_dest_address(NetAddress& address) { address = header_.dest_address(); }

// Attributes.
bool EzycomBase::is_local() { return header_.msg_flag(kMsgLocal); }
bool EzycomBase::is_received() { return header_.msg_flag(kMsgReceived); }
bool EzycomBase::is_private() { return header_.msg_flag(kMsgPrivate); }
bool EzycomBase::is_deleted() { return header_.msg_flag(kMsgDeleted); }
bool EzycomBase::is_crash() { return header_.net_flag(kNetCrash); }
bool EzycomBase::is_kill_sent() { return header_.net_flag(kNetKillSent); }
bool EzycomBase::is_sent() { return header_.net_flag(kNetSent); }
bool EzycomBase::is_file_attach() { return header_.net_flag(kNetFileAttach); }
bool EzycomBase::is_receipt_request() { return header_.net_flag(kNetReceiptRequest); }
bool EzycomBase::is_audit_request() { return header_.net_flag(kNetAuditRequest); }
bool EzycomBase::is_receipt() { return header_.net_flag(kNetIsReceipt); }
bool EzycomBase::is_file_request() { return header_.net_flag(kNetFileRequest); }

void EzycomBase::set_local(bool on) { header_.set_msg_flag(kMsgLocal, on); }
void EzycomBase::set_received(bool on) { header_.set_msg_flag(kMsgReceived, on); }
void EzycomBase::set_private(bool on) { header_.set_msg_flag(kMsgPrivate, on); }
void EzycomBase::set_crash(bool on) { header_.set_net_flag(kNetCrash, on); }
void EzycomBase::set_kill_sent(bool on) { header_.set_net_flag(kNetKillSent, on); }
void EzycomBase::set_sent(bool on) { header_.set_net_flag(kNetSent, on); }
void EzycomBase::set_file_attach(bool on) { header_.set_net_flag(kNetFileAttach, on); }
void EzycomBase::set_receipt_request(bool on) { header_.set_net_flag(kNetReceiptRequest, on); }
void EzycomBase::set_audit_request(bool on) { header_.set_net_flag(kNetAuditRequest, on); }
void EzycomBase::set_is_receipt(bool on) { header_.set_net_flag(kNetIsReceipt, on); }
void EzycomBase::set_file_request(bool on) { header_.set_net_flag(kNetFileRequest, on); }

// The export bit depends on the kind of area: echomail and netmail have a
// bit each; a local area has none.
uint8_t EzycomBase::export_mask() const {
  if (mail_type_ == kMailEcho) return kMsgEchoExport;
  if (mail_type_ == kMailNet) return kMsgNetExport;
  return 0;
}

bool EzycomBase::is_echoed() { return export_mask() != 0 && header_.msg_flag(export_mask()); }

void EzycomBase::set_echoed(bool on) {
  if (export_mask() != 0) header_.set_msg_flag(export_mask(), on);
}

void EzycomBase::set_mail_type(uint8_t kind) { mail_type_ = kind; }

}  // namespace morvalen
