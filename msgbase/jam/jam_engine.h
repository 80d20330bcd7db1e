// SPDX-License-Identifier: MIT
// JamEngine: the engine (msgbase/core/engine.h) of a JAM message base, on
// the records of jam_records.h.
//
// Keys. A message's key is its index position plus base_msg_num, as every
// JAM program counts, whatever msg_num its header holds; base_msg_num is
// taken as unsigned and keys are 64-bit, so a base numbered near the top
// of the 32-bit range walks on without overflow. Deleting keeps every key:
// the header is marked deleted and its index record becomes
// 0xFFFFFFFF/0xFFFFFFFF. A cursor stands on such a record too, as a
// message marked deleted with nothing else.
//
// Reading. A cursor reads a header through two windows the engine keeps
// for all its cursors (500 index records, 64 KiB of ".jhr") and a text
// through a window of its own (128 KiB of ".jdt", or the whole text where
// it is longer), so that a walk costs a file read per few hundred messages
// rather than several per message. The header's control lines (its
// subfields) are given with the text, in their stored order, as a text
// would hold them. Texts are views into the cursor's window.
//
// Sharing. The files stay open deny-none from open to close. Writers
// serialise through a one-byte lock at offset 0 of ".jhr", counted for
// nesting; the base header is reread when the lock is taken and written
// back before it is released. Readers take no lock. A window may hold
// what another program has changed since; appended messages lie past
// every window and are always seen. Windows are dropped when the lock
// shows that another program has changed the base (mod_counter).
//
// Readers beside a pack. A pack moves headers and texts while readers may
// be in the middle of a walk. It raises mod_counter before and after each
// switch of the index to the moved bytes, and covers bytes the old index
// led to only after that. So every window is read between two reads of
// mod_counter that agree, and the index and header windows held belong to
// one value of it; a window read under another value drops the others. A
// header remembers the value it was read under; a text read under a later
// one may have moved, and the cursor finds the message again and reads
// its text where it lies now (a pack moves a message byte for byte).
//
// Updates find their message again under the lock (a pack may have moved
// its header) and write only what they change over what is stored then,
// so that another program's attribute bits and a packer's text offset
// stay. A header a cursor of this engine has read is recognised by its
// number, text length, subfield length and date: where the index record
// now leads to another header, the update is refused and nothing written.
//
// Files: jam_engine.cpp (opening, the lock, reading, updating),
// jam_write.cpp (storing messages, creating a base), jam_lastread.cpp
// (last-read records, the searches by the index's name hash and by the
// header's MSGID hash).
#ifndef MORVALEN_MSGBASE_JAM_JAM_ENGINE_H_
#define MORVALEN_MSGBASE_JAM_JAM_ENGINE_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/file_access.h"
#include "msgbase/jam/jam_records.h"

namespace morvalen {

// Error numbers of the JAM engine beyond the DOS ones. append also gives
// kErrorTextTooLong (message_base.h) for a text that would reach past
// 4 GiB of ".jdt", where its 32-bit offset and length cannot point.
inline constexpr uint16_t kJamShortRead = 100;       // ".jhr" shorter than its base header
inline constexpr uint16_t kJamDamagedRecord = 150;   // an offset or length on disk out of range
inline constexpr uint16_t kJamKludgeTooLong = 151;   // append: a control line over 255 bytes
// update, remove: the key no longer leads to the message that was read
// (it was deleted, or its record changed, since); nothing written.
inline constexpr uint16_t kJamMessageChanged = 152;
inline constexpr uint16_t kJamNotJam = 153;          // ".jhr" does not begin with "JAM" and a NUL
inline constexpr uint16_t kJamCannotChange = 154;    // update: a field JAM cannot change in place
inline constexpr uint16_t kJamLockFailed = 5;        // the base lock could not be had
inline constexpr uint16_t kJamNoMemory = 500;        // a work buffer could not be had

namespace jam {

// The bytes of one message header as a cursor holds them: the fixed part
// and at most kMaxSubfieldBytes of subfields, copied out of the engine's
// header window so that the cursor keeps them while other cursors read.
struct HeldHeader {
  std::array<uint8_t, message_header::kBufferSize> bytes{};
  size_t held = 0;            // bytes of `bytes` read from ".jhr"
  uint32_t offset = kNoHeader;
  uint32_t epoch = 0;         // the mod_counter it was read under
  bool emptied = false;       // the index record is empty: a deleted message
  bool damaged = false;       // the record leads to no readable header

  uint32_t field(size_t at) const;
  // The subfields wholly within the held bytes and subfield_len, in their
  // stored order; a subfield reaching past them ends the walk.
  template <typename Visit>
  void each_subfield(Visit visit) const;
};

// What tells one stored message from another whatever a pack moved: its
// number, text length, subfield length and date.
struct HeaderIdentity {
  uint32_t msg_num = 0;
  uint32_t txt_len = 0;
  uint32_t subfield_len = 0;
  uint32_t date_written = 0;
  friend bool operator==(const HeaderIdentity&, const HeaderIdentity&) = default;
};
HeaderIdentity identity_of(const uint8_t* fixed);

// Dates of JAM's Unix seconds, remembering the calendar date of the last
// day asked for.
class DayCache {
 public:
  DateTime date_time(uint32_t seconds);

 private:
  uint32_t day_ = UINT32_MAX;
  DateTime date_;
};

// The attribute bits of `attributes` over `carried`: every bit JAM keeps for
// an attribute is set or cleared as `attributes` says, the rest of
// `carried` (another program's bits, the area type) stays.
uint32_t bits_of_attributes(Attributes attributes, uint32_t carried);

}  // namespace jam

class JamCursor;

class JamEngine final : public Engine {
 public:
  static constexpr size_t kIndexWindowRecords = 512;
  static constexpr size_t kHeaderWindowBytes = 64 * 1024;
  // A cursor's text window; longer texts are read whole on their own.
  static constexpr size_t kTextWindowBytes = 128 * 1024;

  JamEngine();
  ~JamEngine() override;

  const FormatRules& rules() const override;
  void set_path(const std::string& path) override;
  Status open(OpenMode mode) override;
  Status close() override;
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;
  std::unique_ptr<Cursor> cursor() override;
  Status append(const MessageValue& message, MessageKey* key) override;
  Status update(MessageKey key, const HeaderChange& change) override;
  Status remove(MessageKey key) override;
  Status lock() override;
  Status unlock() override;
  int64_t count() override;
  MessageKey highest() override;
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind kind) override { area_kind_ = kind; }
  // Through the recipient hashes of ".jdx": only candidates' headers are
  // read.
  std::unique_ptr<Cursor> addressed_to(const std::string& name, const std::string& handle) override;
  // Through the MSGID hashes of the headers, without a text read.
  std::unique_ptr<Cursor> find_msgid(const std::string& msgid) override;

 private:
  friend class JamCursor;

  std::string file_name(const char* extension) const { return base_path_ + extension; }
  bool read_only() const { return mode_ == OpenMode::kReadOnly; }
  Status failure(uint16_t number) const;
  Status damaged(uint16_t number) const;

  // ---- the base header ----
  int64_t base_number() const { return base_field(jam::base_header::kBaseMsgNum); }
  uint32_t base_field(size_t offset) const;
  void set_base_field(size_t offset, uint32_t value);
  // Under the lock: writes the base header image to ".jhr" now.
  uint16_t store_base_header();
  bool read_mod_counter(uint32_t* value);
  // Rereads the base header where no lock holds it (another writer's
  // counts); false when it cannot be read.
  bool refresh_base_header();

  // ---- the windows (see Readers beside a pack) ----
  enum WindowKind : uint8_t { kIndexWindow = 1, kHeaderWindow = 2 };
  template <typename Load>
  uint16_t load_window(uint8_t kind, Load load);
  void adopt_epoch(uint32_t epoch, uint8_t keep);
  void drop_windows(uint8_t keep = 0);
  // The records of ".jdx" as last measured, measured again when `slot`
  // lies past them (another program may have appended since).
  int64_t records_for(int64_t slot);
  int64_t measure_records();
  // The index record of `slot` through the index window; `backward` loads
  // the window to end at it. An error when the record cannot be read.
  uint16_t index_record(int64_t slot, bool backward, jam::JamIndexRecord* record);
  bool header_window_holds(uint32_t offset, size_t length) const;
  uint16_t load_header_window(uint32_t offset, bool backward);
  // The header at `offset` into `held` from the header window.
  void copy_header(uint32_t offset, bool backward, jam::HeldHeader* held);
  // The record of `slot` and the header it leads to, read under one value
  // of mod_counter, into `held`. An error only when the index cannot be
  // read; a header that cannot be had marks `held` damaged.
  uint16_t load_slot(int64_t slot, bool backward, jam::JamIndexRecord* record, jam::HeldHeader* held);
  // Our own write of `length` bytes at `offset` of ".jhr", copied into the
  // header window where the two overlap.
  void patch_header_window(uint32_t offset, const uint8_t* bytes, size_t length);
  void patch_index_window(int64_t slot, const jam::JamIndexRecord& record);
  // Finds the message of `slot` again straight from the files, reading its
  // record and fixed part between two equal values of mod_counter: where
  // it lies now when it is still the message `held` holds (which then
  // takes its place and the value). False when it is gone or changed.
  bool follow_moved(int64_t slot, jam::HeldHeader* held);

  // ---- what cursors read, for updates ----
  void remember_read(int64_t key, const jam::HeldHeader& held);
  const jam::HeaderIdentity* remembered(int64_t key) const;

  // ---- changes (under the lock) ----
  // The index record of `key` and its stored header (fixed part and
  // subfields) into `held`, fresh from the files; kNotFound when the key
  // has no live message, or no longer the one a cursor read.
  Status find_stored(MessageKey key, int64_t* slot, jam::JamIndexRecord* record,
                     jam::HeldHeader* held);
  uint16_t write_fixed_part(uint32_t offset, const uint8_t* fixed);
  uint16_t write_index_record(int64_t slot, const jam::JamIndexRecord& record);
  uint16_t read_index_record_now(int64_t slot, jam::JamIndexRecord* record);

  // ---- storing (jam_write.cpp) ----
  uint16_t index_unindexed_tail(int64_t* index_records, int64_t header_size, int64_t text_size);
  void roll_back_append(int64_t text_size, int64_t header_size, int64_t index_records);

  // ---- last-read records (jam_lastread.cpp) ----
  uint16_t open_last_read(BlockFile* file);
  int64_t find_last_read(BlockFile& file, int32_t user, uint16_t* error);

  std::string base_path_;
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind area_kind_ = AreaKind::kLocal;
  BlockFile header_file_;
  BlockFile text_file_;
  BlockFile index_file_;

  std::array<uint8_t, jam::base_header::kSize> base_header_{};
  uint32_t lock_count_ = 0;
  // Counts the times the lock was taken (not re-entered): what was learned
  // under one holding is not trusted under the next.
  uint64_t lock_serial_ = 0;
  // The message the last find_stored found, while the holding of the lock
  // it was found under lasts: the next change of the same message then
  // needs not look for it again (the notifier marks a mail received, then
  // deletes it), as no other writer can have moved it meanwhile.
  struct FoundUnderLock {
    MessageKey key = 0;  // 0: nothing kept
    uint64_t lock_serial = 0;
    int64_t slot = 0;
    jam::JamIndexRecord record;
    jam::HeldHeader held;
  };
  FoundUnderLock found_;
  // Under the lock: false once the base header image holds a change not
  // yet written to ".jhr".
  bool base_header_stored_ = true;
  // Where ".jhr" ended after our last message, and the mod_counter then:
  // while both still hold, its last header is ours and indexed.
  int64_t known_tail_end_ = -1;
  uint32_t known_tail_epoch_ = 0;

  // The mod_counter the windows were read under.
  uint32_t window_epoch_ = 0;
  std::vector<uint8_t> index_window_;
  int64_t index_start_ = 0;
  uint32_t index_count_ = 0;
  std::vector<uint8_t> header_window_;
  uint32_t header_window_start_ = 0;
  uint32_t header_window_count_ = 0;
  // The records of ".jdx" when it was last measured; -1 when it must be
  // measured again.
  int64_t known_records_ = -1;

  // The headers cursors read last, to tell under the lock whether a key
  // still leads to them.
  struct RecentRead {
    int64_t key = 0;
    jam::HeaderIdentity identity;
  };
  std::array<RecentRead, 8> recent_{};
  size_t recent_next_ = 0;
};

// A walk over a JAM base: every index record (those emptied stand as
// deleted messages), or only the candidates of a search.
class JamCursor final : public Cursor {
 public:
  struct Filter {
    enum class Kind : uint8_t { kAll, kAddressed, kMsgid };
    Kind kind = Kind::kAll;
    // kAddressed: the recipient hashes of the name and handle, and the two
    // names as a recipient must read (letter case ignored); an empty
    // handle matches nothing. kMsgid: the MSGID, and the hashes a writer
    // may have stored of it.
    uint32_t crcs[2] = {0, 0};
    std::string name;
    std::string handle;
  };

  JamCursor(JamEngine& engine, Filter filter);

  void seek(MessageKey key) override;
  void seek_back(MessageKey key) override;
  void next() override;
  void prev() override;
  // True while the cursor stands on a message. One that stands past the
  // last looks again whether another program has appended since.
  bool valid() const override;
  const Header& header() override;
  Status read_text(StoredText* text) override;
  Status read_bytes(StoredText* text) override;
  Status status() const override { return status_; }

 private:
  // Stands on `slot`, or on the first slot from it in the direction of
  // `step` (+1 or -1) the filter takes.
  void settle(int64_t slot, int step);
  bool index_may_match(const jam::JamIndexRecord& record) const;
  bool header_matches() const;
  bool recipient_matches() const;
  void decode_header();
  // The control lines of the held header's subfields, into `apart`,
  // reusing its strings.
  void control_lines(std::vector<std::string>* apart) const;
  Status read(StoredText* text, bool with_apart);
  // The text of the held header: a view into the text window or into
  // long_text_; `incomplete` when the files did not hold all of it.
  Status text_bytes(std::string_view* bytes, bool* incomplete);
  // Reads `want` bytes from `offset` of ".jdt" into the window or
  // long_text_; the mod_counter read after them in `after`.
  uint16_t read_text_at(uint32_t offset, size_t want, std::string_view* bytes, uint32_t* after);

  JamEngine& engine_;
  Filter filter_;
  int64_t slot_ = -1;          // -1: before the first; the record count: past the last
  bool on_message_ = false;
  Status status_;
  jam::JamIndexRecord record_;
  jam::HeldHeader held_;
  bool decoded_ = false;
  Header header_;
  // The last address text read for each side, with its value: the mail of
  // one area comes from and goes to few addresses, and parsing them is a
  // fair part of reading a header.
  struct ParsedAddress {
    std::string text;
    NetAddress address;
  };
  ParsedAddress parsed_orig_;
  ParsedAddress parsed_dest_;
  jam::DayCache days_;
  // The text window: ".jdt" offset of its first byte, bytes held, and the
  // mod_counter they were read under.
  std::vector<uint8_t> text_window_;
  int64_t text_window_start_ = 0;
  size_t text_window_count_ = 0;
  uint32_t text_window_epoch_ = 0;
  std::string long_text_;
};

// Where JAM keeps a control line (without 0x01) of a message it stores
// (jam_write.cpp): the subfield kind and its value; false for the lines
// the address subfields carry (INTL, FMPT, TOPT), which are not kept.
struct JamControlSubfield {
  uint16_t kind;
  std::string value;
};
bool jam_subfield_of_control_line(std::string_view line, JamControlSubfield* subfield);

template <typename Visit>
inline void jam::HeldHeader::each_subfield(Visit visit) const {
  if (held < message_header::kFixedSize) return;
  const size_t limit = std::min<size_t>(
      {held - message_header::kFixedSize, message_header::kMaxSubfieldBytes, field(message_header::kSubfieldLen)});
  size_t p = 0;
  while (p + subfield::kHeadSize <= limit) {
    const uint8_t* head = &bytes[message_header::kFixedSize + p];
    const uint16_t kind = static_cast<uint16_t>(head[0] | head[1] << 8);
    const uint32_t length = static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                            static_cast<uint32_t>(head[6]) << 16 | static_cast<uint32_t>(head[7]) << 24;
    if (length > limit - p - subfield::kHeadSize) break;  // reaches past what is held
    visit(kind, std::string_view(reinterpret_cast<const char*>(head + subfield::kHeadSize), length));
    p += subfield::kHeadSize + length;
  }
}

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_JAM_JAM_ENGINE_H_
