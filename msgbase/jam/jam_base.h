// SPDX-License-Identifier: MIT
// JamBase: the MessageBase of a JAM message base (records in jam_records.h).
//
// Numbers. A message's number is its index position plus base_msg_num, as
// every JAM program counts; it is what get_stored_number, get_message_number
// and get_location answer, whatever msg_num a header holds. Deleting keeps
// every number: the header is marked deleted and its index record becomes
// 0xFFFFFFFF/0xFFFFFFFF, so readers and other programs pass over it.
//
// Sharing. The files stay open deny-none from open_base to close_base.
// Writers serialise through a one-byte lock at offset 0 of ".jhr", counted
// for nesting; the base header is reread when the lock is taken and written
// back before it is released. Readers take no lock and see the files
// through three windows: 500 index records, 64 KiB of ".jhr" and 64 KiB of
// ".jdt", so that a walk over a base costs a file read per few hundred
// messages rather than several per message. A window may hold what another
// program has changed since; appended messages lie past every window and
// are always seen. Windows are dropped when the lock shows that another
// program has changed the base (mod_counter), and our own writes update
// them.
//
// Readers beside a pack. A pack moves headers and texts while readers,
// which take no lock, may be in the middle of a walk. It raises mod_counter
// before and after each switch of the index to the moved bytes, and covers
// bytes the old index led to only after that. So every window is read
// between two reads of mod_counter that agree, and all windows held belong
// to one value of it; a window read under another value drops the others.
// The loaded header remembers the value it was read under; when a text
// window has to be read under a later one, the text may have moved, and
// the reader finds the message again and goes on at the same place of its
// text (a pack moves a message byte for byte).
//
// Files: jam_base.cpp (opening, positioning, reading, updating),
// jam_write.cpp (building and storing messages, creating a base),
// jam_lastread.cpp (last-read records, addressed-to search).
#ifndef MORVALEN_MSGBASE_JAM_JAM_BASE_H_
#define MORVALEN_MSGBASE_JAM_JAM_BASE_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_records.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

// Error numbers of JamBase beyond the DOS ones. write_message also gives
// kErrorTextTooLong (message_base.h) for a text that would reach past 4 GiB
// of ".jdt", where its 32-bit offset and length cannot point.
inline constexpr uint16_t kJamShortRead = 100;       // ".jhr" shorter than its base header
inline constexpr uint16_t kJamDamagedRecord = 150;   // an offset or length on disk out of range
inline constexpr uint16_t kJamKludgeTooLong = 151;   // write_message: a kludge over 255 bytes
// rewrite_header, delete_message: the number no longer leads to the message
// read_header loaded (it was deleted, or changed, since); nothing written.
inline constexpr uint16_t kJamMessageChanged = 152;
inline constexpr uint16_t kJamLockFailed = 5;        // the base lock could not be had
inline constexpr uint16_t kJamNoMemory = 500;        // a work buffer could not be had

class JamBase final : public MessageBase {
 public:
  static constexpr size_t kIndexWindowRecords = 500;
  static constexpr size_t kTextWindowBytes = 64 * 1024;
  static constexpr size_t kHeaderWindowBytes = 64 * 1024;
  // The buffer of a text being built that is kept for the next message;
  // a larger one is given back.
  static constexpr size_t kKeptTextCapacity = 64 * 1024;

  JamBase();
  ~JamBase() override;

  void set_base_path(const std::string& path) override;
  uint16_t open_base() override;
  uint16_t close_base() override;
  uint16_t create_base(uint16_t max_messages, uint16_t keep_days) override;
  bool base_exists() override;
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
  void put_kludge(const std::string& s) override;
  uint16_t write_message() override;

  uint8_t get_char() override;
  bool end_of_text() override;
  std::string get_line(uint16_t max) override;
  bool line_was_wrapped() override;
  size_t get_text_block(uint8_t* buffer, size_t capacity) override;
  // True when the text could not be delivered whole: ".jdt" ends before
  // txtlen bytes, offset and length reach past 4 GiB, or a read failed.
  bool text_incomplete() override { return text_incomplete_; }
  // The control lines of the header's subfields, in their stored order, as
  // the other formats hold them in their texts (MSGID: v, REPLY: v, PID: v,
  // TZUTC: v, FLAGS v, SEEN-BY: v, PATH: v, Via v, and the FTS kludges of
  // kind 2000 as they are), then the 0x01 lines of the text itself.
  std::vector<std::string> get_control_lines() override;

  std::string get_from() override;
  std::string get_to() override;
  std::string get_subject() override;
  uint16_t get_cost() override;
  std::string get_date() override;
  std::string get_time() override;
  int32_t get_reply_to() override;
  int32_t get_next_reply() override;
  int32_t get_stored_number() override;
  void get_orig_address(NetAddress& address) override;
  void get_dest_address(NetAddress& address) override;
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
  bool is_echoed() override;

  int32_t get_location() override;
  void set_location(int32_t location) override;
  void read_header() override;
  void start_text() override;
  void start_new_message() override;

  void seek_first(int32_t number) override;
  void seek_next() override;
  void seek_prior() override;
  bool seek_found() override;

  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
  bool search_to_found() override;

  int32_t get_highest_number() override;
  void set_mail_type(uint8_t kind) override;
  uint16_t get_sub_area() override;
  void rewrite_header() override;
  void delete_message() override;
  int32_t count_messages() override;
  int32_t get_last_read(int32_t user) override;
  void set_last_read(int32_t user, int32_t number) override;
  int32_t get_text_position() override;
  void set_text_position(int32_t position) override;

  // The error number of the last file step that recorded one (0 = none).
  uint16_t last_error() const { return last_error_; }

 private:
  std::string file_name(const char* extension) const;

  // Base header fields, in base_header.
  int32_t base_msg_num() const;
  // Under the lock: writes the base header image to ".jhr" now.
  uint16_t store_base_header();
  uint32_t base_field(size_t offset) const;
  void set_base_field(size_t offset, uint32_t value);

  // Fixed message-header fields, in header_buffer.
  uint32_t header_field(size_t offset) const;
  void set_header_field(size_t offset, uint32_t value);
  bool has_attribute(uint32_t mask) const;
  void set_attribute(uint32_t mask, bool on);

  // The index record of number `number` through the index window, loading
  // the window `lead` records before it when needed. False (with last_error
  // set) when the record cannot be had.
  bool index_record_of(int32_t number, size_t lead, jam::JamIndexRecord* record);
  // Reads and writes one index record straight from and to ".jdx", for
  // changes under the lock; a record held in the window is updated too.
  uint16_t read_index_record(int32_t position, jam::JamIndexRecord* record);
  uint16_t write_index_record(int32_t position, const jam::JamIndexRecord& record);
  uint16_t reread_index_record(int32_t* position, jam::JamIndexRecord* record);
  uint16_t read_stored_fixed_part(uint32_t offset);
  // Under the lock: the stored fixed part of the loaded message, into
  // scratch, wherever its header lies now. A pack may have moved it since
  // read_header (the index record then leads elsewhere, to the same
  // message); kJamMessageChanged when the record leads to no header or to
  // another message's.
  uint16_t find_loaded_header(const jam::JamIndexRecord& record);
  // True when the fixed part in scratch is the loaded message's: the same
  // signature, number, text length, subfield length and date.
  bool scratch_is_loaded_message() const;
  // scratch := what is stored, with the fields the setters changed since
  // read_header taken from header_buffer (attributes bit by bit), so that
  // an update never writes back fields it did not change: the text offset
  // a pack moved, another program's attribute bits.
  void merge_changes_into_stored();
  // Writes scratch as the fixed part of the header at `offset`, which
  // becomes the loaded one.
  uint16_t store_fixed_part(uint32_t offset);

  // Loads the header at `offset` into header_buffer; the number of bytes
  // held. 0 (with last_error set) when the header is missing or damaged.
  size_t load_header(uint32_t offset);
  // Reads the header window from ".jhr" offset `offset` on.
  uint16_t load_header_window(uint32_t offset);
  // The index record of `number` and the header it leads to, both from
  // windows read under one value of mod_counter: the bytes of the header
  // held, 0 when it could not be had or the record leads to none.
  // `indexed` is false when the index record itself could not be had.
  size_t load_indexed_header(int32_t number, size_t lead, jam::JamIndexRecord* record,
                             bool* indexed);
  bool header_window_holds(uint32_t offset, size_t length) const;
  // Reads the text window around text_pos (see get_char), following the
  // text where a pack has moved it since the header was read.
  void load_text_window();
  void read_text_window();
  // Finds the loaded message again, reading its index record and fixed
  // part between two equal values of mod_counter, and moves the text
  // positions to where its text lies now. False when its number no longer
  // leads to it.
  bool follow_moved_text();
  // Coherent windows (see Readers beside a pack).
  enum WindowKind : uint8_t { kIndexWindow = 1, kHeaderWindow = 2, kTextWindow = 4 };
  bool read_mod_counter(uint32_t* value);
  template <typename Load>
  uint16_t load_window(uint8_t kind, Load load);
  void adopt_epoch(uint32_t epoch, uint8_t keep);
  bool text_window_holds_pos() const;
  // True while characters of the text are left to read.
  bool text_remains() const { return text_pos >= text_first && text_pos <= text_end; }
  // Our own write of `length` bytes at `offset` of ".jhr", copied into the
  // header window where the two overlap.
  void patch_header_window(uint32_t offset, const uint8_t* bytes, size_t length);
  // Empties every window but those named in `keep`.
  void drop_windows(uint8_t keep = 0);
  // The highest number as last seen; asks ".jdx" again only when `number`
  // lies past it, so that a walk does not stat the index at every step.
  int32_t highest_number_for(int32_t number);
  // Empties header_buffer and the decoded fields.
  void clear_header(bool deleted);
  // Zeros header_buffer from `from` on. Only the bytes below header_dirty
  // can be other than zero, so a header of a few hundred bytes is cleared
  // without touching the whole buffer.
  void zero_header_from(size_t from);
  void mark_header_used(size_t end) { header_dirty = std::max(header_dirty, end); }
  // Walks the subfields of the loaded header, calling `visit` (kind, text)
  // for each one that lies wholly within the `held` bytes of header_buffer
  // and within its subfield_len.
  template <typename Visit>
  void walk_subfields(size_t held, Visit visit) const;
  void decode_subfields(size_t held);

  // Building (jam_write.cpp).
  bool add_subfield(uint16_t kind, const std::string& text);
  // add_subfield for the kinds JAM limits to 255 bytes; a longer text is
  // refused (kludge_error).
  void add_limited_subfield(uint16_t kind, const std::string& text);
  std::vector<std::pair<uint16_t, std::string>> header_subfields();
  void make_room_for(size_t needed);
  void fill_fixed_header();
  // Appends the built text to ".jdt", whose size is `size` (under the
  // lock); its offset there.
  uint16_t store_text(int64_t size, uint32_t* txt_offset);
  void discard_built_text();
  void roll_back_append(int64_t text_size, int64_t header_size, int64_t index_records);
  uint16_t index_unindexed_tail(int64_t* index_records, int64_t header_size, int64_t text_size);

  // Last-read records (jam_lastread.cpp).
  int32_t find_last_read(BlockFile& file, int32_t user);

  BlockFile header_file;
  BlockFile text_file;
  BlockFile index_file;
  std::string base_path;

  NetAddress dest_address;
  NetAddress orig_address;
  // The last address text read for each side, with its value: the mail of
  // one area comes from and goes to few addresses (gated mail: the
  // gateway's and ours), and parsing the two texts is a fifth of reading
  // a header.
  struct ParsedAddress {
    std::string text;
    NetAddress address;
  };
  ParsedAddress parsed_orig;
  ParsedAddress parsed_dest;
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string date_text;
  std::string time_text;

  // The number the object stands on, and the number and ".jhr" offset of
  // the header held in header_buffer (0 and kNoHeader when none is held).
  int32_t current_number = 0;
  int32_t header_number = 0;
  uint32_t header_offset = jam::kNoHeader;
  // The bytes of header_buffer that read_header loaded (0: none).
  size_t header_held = 0;
  // The fixed part as it was loaded, to tell what the setters changed.
  std::array<uint8_t, jam::message_header::kFixedSize> loaded_fixed{};
  // The mod_counter every window held was read under, and the one the
  // loaded header was read under.
  uint32_t window_epoch = 0;
  uint32_t header_epoch = 0;

  std::string search_name;
  std::string search_handle;
  uint32_t search_name_crc = 0;
  uint32_t search_handle_crc = 0;

  // Reading: ".jdt" offsets of the next character and of the first and
  // last character of the text made readable by start_text. txtoffset and
  // txtlen are unsigned 32-bit, so a text may lie anywhere in 4 GiB: these
  // are 64-bit, and the interface's 32-bit text position is the offset's
  // 32 bits.
  int64_t text_pos = 0;
  int64_t text_first = 0;
  int64_t text_end = -1;
  // Where the text lay when start_text found it, and how far it has moved
  // since: text positions given out stay those of the first place.
  int64_t text_origin = 0;
  int64_t text_shift = 0;
  bool text_incomplete_ = false;
  // Set by a get_char that found no character left: as in every format,
  // that, and not the last character itself, ends the text.
  bool text_used_up_ = false;
  // The text window: ".jdt" offset of its first byte and bytes held. While
  // a message is built, its text is in built_text instead.
  int64_t text_start = 0;
  uint32_t text_count = 0;

  // Building: the text put so far, and the first error met in putting it
  // (too long, or no memory: the message is then refused).
  std::vector<uint8_t> built_text;
  uint16_t build_error = 0;
  // kJamKludgeTooLong once put_kludge met a kludge longer than its subfield
  // may be; write_message then refuses the message.
  uint16_t kludge_error = 0;

  uint8_t mail_type = kMailLocal;
  uint32_t lock_count = 0;
  // Under the lock: false once the base header image holds a change not
  // yet written to ".jhr".
  bool base_header_stored = true;
  // Where ".jhr" ended after our last message, and the mod_counter then:
  // while both still hold, its last header is ours and indexed.
  int64_t known_tail_end = -1;
  uint32_t known_tail_epoch = 0;
  int32_t index_start = 0;
  uint32_t index_count = 0;
  // The header window: ".jhr" offset of its first byte and bytes held.
  uint32_t header_window_start = 0;
  uint32_t header_window_count = 0;
  // The records of ".jdx" when it was last measured; -1 when it must be
  // measured again.
  int64_t known_index_records = -1;
  uint16_t last_error_ = 0;

  std::vector<uint8_t> base_header;
  std::vector<uint8_t> header_buffer;
  size_t header_dirty = jam::message_header::kBufferSize;
  std::vector<uint8_t> index_window;
  std::vector<uint8_t> text_window;
  std::vector<uint8_t> header_window;
  std::vector<uint8_t> last_read_buffer;
  std::vector<uint8_t> scratch;  // a base header or fixed part reread under the lock
};

// A subfield whose head or data reaches past the bytes held ends the walk.
template <typename Visit>
inline void JamBase::walk_subfields(size_t held, Visit visit) const {
  const size_t limit =
      std::min<size_t>({held - jam::message_header::kFixedSize, jam::message_header::kMaxSubfieldBytes,
                        header_field(jam::message_header::kSubfieldLen)});
  size_t p = 0;
  while (p + jam::subfield::kHeadSize <= limit) {
    const uint8_t* head = &header_buffer[jam::message_header::kFixedSize + p];
    const uint16_t kind = decode_fixed16(head + jam::subfield::kLoId);
    const uint32_t length = decode_fixed32(head + jam::subfield::kDatLen);
    if (length > limit - p - jam::subfield::kHeadSize) break;  // reaches past what is held
    visit(kind, std::string_view(reinterpret_cast<const char*>(head + jam::subfield::kHeadSize), length));
    p += jam::subfield::kHeadSize + length;
  }
}

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_JAM_JAM_BASE_H_
