// SPDX-License-Identifier: MIT
// MsgDirBase: the MessageBase of an FTS-0001 *.MSG directory. Every message
// is a file of its own; there is no index, so every question about numbers
// (first, next, prior, highest, count) is answered from a directory search
// (kept while the directory does not change, msgdir_numbers.h),
// and every operation that touches a file opens and closes it itself. A
// message is loaded whole into one image (header and text) by read_header;
// the accessors, the text reader, rewrite_header and the building of a new
// message all work on that image.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/core/file_access.h"
#include "msgbase/core/message_base.h"
#include "msgbase/msgdir/msgdir_lock.h"
#include "msgbase/msgdir/msgdir_numbers.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/net_address.h"

namespace morvalen {

// read_header: the current message's file does not exist.
inline constexpr uint16_t kMsgDirNoSuchMessage = 200;
// write_message: the next number would lie above 65535, where no reader of
// this format would see the message.
inline constexpr uint16_t kMsgDirNumbersExhausted = 201;
// rewrite_header, delete_message: the message read is in the directory no
// more (deleted, or its file replaced by a different message since).
inline constexpr uint16_t kMsgDirMessageGone = 202;
// rewrite_header: no message was read (read_header) under the current
// number, so there is nothing to write back.
inline constexpr uint16_t kMsgDirNotLoaded = 203;

class MsgDirBase : public MessageBase {
 public:
  MsgDirBase();

  void set_base_path(const std::string& path) override;
  // Nothing stays open between operations, and a directory is all a base
  // needs: opening (and creating) only make sure it is there, error 3 when
  // it is not, so that a misspelt area is told rather than read as empty.
  // An empty path is the current directory.
  uint16_t open_base() override;
  uint16_t close_base() override { return 0; }
  uint16_t create_base(uint16_t, uint16_t) override { return open_base(); }
  // The base lock among our own programs (msgdir_lock.h); nested calls
  // count. write_message, rewrite_header, delete_message and set_last_read
  // take it themselves for their change.
  bool lock_base() override;
  bool unlock_base() override;

  void set_dest_address(const NetAddress& address) override;
  void set_orig_address(const NetAddress& address) override;
  void set_from(const std::string& name) override;
  void set_to(const std::string& name) override;
  void set_subject(const std::string& subject) override;
  void set_cost(uint16_t cost) override;
  void set_reply_to(int32_t number) override;
  void set_next_reply(int32_t number) override;
  void set_date(const std::string& date) override;
  void set_time(const std::string& time) override;
  void set_local(bool on) override;
  void set_received(bool on) override;
  void set_private(bool on) override;
  void set_crash(bool on) override;
  void set_kill_sent(bool on) override;
  void set_sent(bool on) override;
  void set_file_attach(bool on) override;
  void set_receipt_request(bool on) override;
  void set_audit_request(bool on) override;
  void set_is_receipt(bool on) override;
  void set_file_request(bool on) override;

  void put_char(uint8_t c) override;
  // put_char for each character, copied at once.
  void put_string(const std::string& s) override;
  uint16_t write_message() override;

  uint8_t get_char() override;
  bool end_of_text() override { return at_end_; }
  std::string get_line(uint16_t max) override;
  // True when the loaded file could not be read whole (a read error, a
  // file that is gone, or one longer than kMaxImageSize).
  bool text_incomplete() override { return !building_ && !loaded_whole_; }

  std::string get_from() override;
  std::string get_to() override;
  std::string get_subject() override;
  uint16_t get_cost() override;
  std::string get_date() override { return date_text_; }
  std::string get_time() override { return time_text_; }
  int32_t get_reply_to() override;
  int32_t get_next_reply() override;
  int32_t get_stored_number() override { return current_number_; }
  bool get_arrived(DateTime* when) override;
  void get_orig_address(NetAddress& address) override { address = orig_address_; }
  void get_dest_address(NetAddress& address) override { address = dest_address_; }
  bool is_local() override;
  bool is_crash() override;
  bool is_kill_sent() override;
  bool is_sent() override;
  bool is_file_attach() override;
  bool is_receipt_request() override;
  bool is_audit_request() override;
  bool is_receipt() override;
  bool is_file_request() override;
  bool is_received() override;
  bool is_private() override;
  bool is_deleted() override;
  bool is_echoed() override { return true; }

  int32_t get_location() override { return get_stored_number(); }
  void set_location(int32_t location) override { current_number_ = location; }
  void read_header() override;
  void start_text() override;
  void start_new_message() override;

  void seek_first(int32_t number) override;
  void seek_next() override;
  void seek_prior() override;
  bool seek_found() override { return current_number_ != 0; }

  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
  bool search_to_found() override { return seek_found(); }

  int32_t get_highest_number() override;
  void set_mail_type(uint8_t) override {}
  uint16_t get_sub_area() override { return 0; }
  // Both change the message read last, wherever its file is now (a
  // renumbering pack moves files): never another message that took its
  // number since. rewrite_header writes back the header fields changed
  // since read_header and keeps what another program changed meanwhile in
  // the others. A failure leaves the file as it was and its error in
  // last_error (kMsgDirMessageGone when the message is there no more).
  void rewrite_header() override;
  // A message not read first is deleted by its number alone.
  void delete_message() override;
  int32_t count_messages() override;
  int32_t get_last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t number) override;
  int32_t get_text_position() override { return text_pos_; }
  void set_text_position(int32_t position) override { text_pos_ = position; }

  // The operations of this format, used inside it.
  void set_default_zone(uint16_t zone) { default_zone_ = zone; }
  // Steps the read position over one LF and then one 0x01.
  void skip_line_prefix();
  void parse_intl_line(const std::string& line);
  void parse_point_line(const std::string& line);
  // A text line: drops one leading LF and one leading 0x01, then takes the
  // zones and points of INTL, TOPT and FMPT lines.
  void parse_control_line(const std::string& line);
  // date_text and time_text from the header's date field; false when the
  // field has none of the known forms.
  bool parse_header_date();
  uint16_t header_word(uint16_t offset);
  uint8_t header_byte(uint16_t offset);
  std::string header_text(uint16_t offset, uint16_t max_length);

  // The error of the last read_header, rewrite_header or delete_message: 0,
  // one of this format's numbers above, or the error of a file operation.
  uint16_t last_error() const { return last_error_; }

 private:
  std::string current_file_name() const;
  // The smallest number not below `from`, or the largest number in 1 to
  // `up_to`; 0 when there is none.
  int32_t next_number_from(int32_t from);
  int32_t prior_number_up_to(int32_t up_to);
  void load_current_file();
  // Opens the file of the message read last with `mode`: under the current
  // number or, when that name is gone or holds another file, wherever the
  // file went. `number` gets the number it is under, `header` its header.
  uint16_t open_loaded_message(BlockFile& file, uint8_t mode, int32_t* number,
                               uint8_t* header);
  // True when the open file holds the message read last: the same names,
  // subject, date text and text. Its header goes to `header`.
  bool holds_loaded_message(BlockFile& file, uint8_t* header);
  // The loaded message's file (by device and inode) among the directory's
  // message files; 0 when it is under none of their numbers.
  int32_t number_of_loaded_file();
  // Erases the named message file, which must be the one `expected`
  // describes: moved aside to a work name first and erased only once that
  // name is seen to hold it. kMsgDirMessageGone (the file is put back)
  // when another took its name meanwhile.
  uint16_t erase_verified(int32_t number, const platform::PathInfo& expected);
  // Reads the open message file into the image, growing it until the NUL
  // that ends the text or the end of the file is met; false (with
  // last_io_error) on a read error. `bytes_read` is what the image holds.
  bool read_image(size_t* bytes_read);
  // Makes the image hold at least `size` bytes (new bytes zero); false when
  // that is past kMaxImageSize or memory is short.
  bool grow_image(size_t size);
  // Returns an image grown by an unusually long message to its first size.
  void shrink_image();
  // Zeroes the image as far as anything may have been put into it.
  void clear_image();
  void scan_control_lines();
  // False when the text line at `position` does not begin with a keyword
  // that parse_control_line takes.
  bool may_start_control_line(int32_t position) const;
  // Steps past the rest of the text line at the read position.
  void skip_text_line();
  bool attribute(uint16_t mask);
  void set_attribute(uint16_t mask, bool on);
  void put_header_text(size_t offset, size_t max_length, const std::string& text);
  // Starts a fresh line in the text being built, unless it is empty or
  // already at the start of a line.
  void end_open_line();
  void put_intl_line();
  void put_intl_line_if_zoned();
  // Stores the message whole under the first free number from
  // `first_number` on: from a file without a name, or (error 1 there,
  // where the file system cannot make one) through a work file.
  uint16_t store_unnamed(int32_t first_number, int32_t* number);
  uint16_t store_through_work_file(int32_t first_number, int32_t* number);
  // The message's bytes, as its file holds them.
  uint16_t write_image(platform::Handle handle);
  // Writes the message's bytes to a new work file of the directory; its
  // name goes to `work_name`.
  uint16_t write_work_file(std::string* work_name);
  // Names the written file (through `name_file`) with the first free number
  // from `first_number` on.
  uint16_t give_number(int32_t first_number, int32_t* number,
                       const std::function<uint16_t(const std::string&)>& name_file);
  // A new work name in the directory, of the kind the sweep below removes.
  std::string new_work_name() const;
  // Removes the work files that writers killed long ago left behind; once
  // for each directory this object writes to.
  void sweep_stale_work_files();

  BlockFile message_file_;
  msgdir::BaseLock base_lock_;
  // The directory's message numbers, searched again only when it changed.
  msgdir::MessageNumbers numbers_;
  int32_t text_pos_ = 0;  // read position, or bytes used while building
  uint16_t last_error_ = 0;
  std::string base_path_;
  // The directory whose stale work files have been swept.
  std::string swept_directory_;
  std::vector<uint8_t> image_;
  // Bytes of the text part of image_ that may be nonzero: past this offset
  // (and past the header) the image is zero. Clearing 33 KB for every
  // message of about 1 KB would cost more than the message itself.
  size_t image_used_end_ = 0;
  // Set when put_char met kMaxImageSize (or memory ran short): the text
  // being built is incomplete, and write_message refuses it.
  bool build_overflow_ = false;
  NetAddress dest_address_;
  NetAddress orig_address_;
  // Which addresses the message being built has been given: the INTL line
  // that carries their zones waits until it can name both.
  bool dest_set_ = false;
  bool orig_set_ = false;
  // Characters at offsets below it can be read: the offset of the NUL that
  // ends the text, or the number of bytes loaded.
  int32_t text_limit_ = 0;
  // True when the whole file, up to its terminating NUL, was loaded.
  bool loaded_whole_ = false;
  // True from start_new_message (and construction) to the next read_header:
  // only then does put_char add to the text (the address setters' control
  // lines included), so that nothing overwrites the text of a loaded message.
  bool building_ = true;
  // The number whose file the image holds; 0 when it holds none (nothing
  // loaded, a failed load, or a message being built).
  int32_t loaded_number_ = 0;
  // Which file was loaded (device and inode), and its header as loaded:
  // an update finds the file by them and writes back only what changed.
  platform::PathInfo loaded_file_;
  std::array<uint8_t, msgdir::kHeaderSize> loaded_header_{};
  uint16_t default_zone_ = 1;
  std::string date_text_;
  std::string time_text_;
  bool at_end_ = false;
  int32_t current_number_ = 0;
  std::string search_name_;
  std::string search_handle_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_
