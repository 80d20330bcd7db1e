// SPDX-License-Identifier: MIT
// EzycomEngine: one area of an Ezycom message base through the engine seam
// (msgbase/core/engine.h), on the records of ezycom_records.h.
//
// Keys. A message's key is its 1-based record number in the area's header
// file. Deleting only marks a record, so keys stay while the area lives;
// a pack (ezycom_pack.h) drops the deleted records and closes the numbers
// up, as every Ezycom packer does, and so changes keys. The engine reads
// a key in the numbering of the header file it has open. When it finds
// that a pack has replaced that file (when it changes the area under the
// writers' lock, when a cursor seeks, or when a cursor moves on after its
// text read met the replaced file), it follows the pack: it reopens the
// area and moves every cursor, and the key of the change it is making, to
// where the pack put the message (the live records at or below it in the
// replaced file, which it still has open; the record found there must be
// the message, else the one unique match below). So a message read
// through this engine and changed through it is changed wherever a pack
// moved it meanwhile; a key kept by the caller across a pack the engine
// has already followed names the message now at that number. Hold the
// lock (lock()) from reading keys to changing by them to keep packs out.
//
// A cursor whose message a pack dropped stands on no message (status says
// why: kNotFound, kErrorMessageGone) between the messages before and after
// it: next() goes on with the one after, prev() with the one before.
//
// Writers' lock. Ezycom writers serialise by holding the area's text file
// open deny-write: they append under it, and a pack holds it for its whole
// run. Unlike the format's own rules, updates and removes take it too (a
// pack moves what they would write to); taking it finishes a pack that a
// kill stopped after its commit. The area's count in msgcount.bbs, shared
// by all areas and all Ezycom programs, is changed under the 2-byte lock
// of its word.
//
// Reading is one pass: a header read whole from its record, a text read
// from a window of the text file the cursor keeps (one read serves the
// texts that follow each other there); the text is the view up to its
// closing NUL. A text read after a pack replaced the header file is
// refused (kErrorAreaPacked): the pack moves texts to where only the new
// header file points.
//
// Threads: as every Engine (one thread at a time per engine and its
// cursors); the module settings of ezycom_settings.h are read, never
// written.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_ENGINE_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"
#include "msgbase/core/file_access.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/ezycom/ezycom_settings.h"

namespace morvalen {

namespace ezycom {

// A header record and the engine's Header, both ways. Names and subject are
// cut to their fields, reply links to their low 16 bits; `echoed` is the
// export bit of the kind of area (none in a local area).
uint8_t export_bit(AreaKind kind);
void read_fields(const EzycomHeader& record, int64_t number, AreaKind kind, Header* header);
void write_fields(const Header& header, AreaKind kind, EzycomHeader* record);
// The field of `change` the record cannot take, or null: a reply link
// outside 0 to 65535, `echoed` in a local area.
const char* refused_field(const HeaderChange& change, AreaKind kind);
// Changes the fields `change` names, the attributes bit by bit.
void apply_change(const HeaderChange& change, AreaKind kind, EzycomHeader* record);

}  // namespace ezycom

class EzycomCursor;

class EzycomEngine final : public Engine {
 public:
  EzycomEngine();
  ~EzycomEngine() override;

  const FormatRules& rules() const override;
  // The area number in the first four characters (five digits: an area of
  // the 1.10 layout), then the base directory ("0007C:\EZY\" is area 7 of
  // C:\EZY\). Areas outside those of the layout (ezycom_layout.h) open,
  // create and store nothing (kErrorBadArea).
  void set_path(const std::string& path) override;
  // A read-write open creates a missing area (both of its files missing)
  // empty, unless its files are there under the other layout's names
  // (kErrorOtherLayout, the file found in the path); a header file that is
  // not an Ezycom header file is refused (kErrorNotEzycom).
  Status open(OpenMode mode) override;
  Status close() override;
  Status create(uint32_t max_messages, uint32_t keep_days) override;
  bool exists() override;
  std::unique_ptr<Cursor> cursor() override;
  // The text as stored: control lines, body, trailer, a CR when the text
  // does not end a line, then one NUL. Reply links keep their low 16 bits.
  // The date keeps seconds in two-second steps (an odd second is stored as
  // the one before); a year the DOS date cannot hold (before 1980, after
  // 2107) is stored as no date (0).
  Status append(const MessageValue& message, MessageKey* key) override;
  // Refused, writing nothing (kInvalid, the field in the path): reply links
  // above 65535, `echoed` in a local area (which keeps no export bit).
  Status update(MessageKey key, const HeaderChange& change) override;
  Status remove(MessageKey key) override;
  Status lock() override;
  // kInvalid (kErrorNotLocked) when no lock is held.
  Status unlock() override;
  // Records in the open header file, deleted ones included; the highest
  // number is the count of records in the file the area's name leads to.
  int64_t count() override;
  MessageKey highest() override;
  // The combined last-read file (ezycom_settings.h), whose word keeps the
  // number plus one: 0 for a user who has none (no word, or a word of 0),
  // which a missing file means for every user. set_last_read never creates
  // the file: a missing one is kNotFound; a key outside 0 to 65534, or a
  // user below 0, is kInvalid (kErrorFieldNotKept). Nothing is written then.
  Status last_read(int32_t user, MessageKey* key) override;
  Status set_last_read(int32_t user, MessageKey key) override;
  void set_area_kind(AreaKind kind) override { kind_ = kind; }
  uint16_t board() const override { return area_; }

  uint16_t area_number() const { return area_; }
  const std::string& base_dir() const { return base_dir_; }
  std::string area_dir() const;
  // The area's layout and what told it (ezycom_layout.h).
  const ezycom::AreaLocation& location() const { return location_; }

 private:
  friend class EzycomCursor;

  // Where the lock, a pack or an update can send a key.
  struct Moved {
    int64_t number = 0;  // the new number, or the live record before a dropped one
    bool survived = false;
  };

  bool read_only() const { return mode_ == OpenMode::kReadOnly; }
  std::string header_path() const;
  std::string text_path() const;
  Status bad_area() const;
  Status refuse_change() const;
  Status open_files();
  // Refuses a header file whose first records no Ezycom writer could have
  // written.
  Status check_header_file();
  int64_t record_count() const;
  // Record `number` (1-based) of the open header file; false when there is
  // no such whole record.
  Status read_record(int64_t number, ezycom::EzycomHeader::Image* image, bool* found);

  // The writers' lock (ezycom_follow.cpp).
  Status take_writer_lock();
  Status release_writer_lock();
  // Follows a pack that replaced the header file since the engine opened
  // it: reopens the area and moves the cursors and `*key` (may be null)
  // along. `replaced_noticed_` or the full test of the open file decide.
  Status follow_if_replaced(MessageKey* key);
  Status follow(MessageKey* key);
  // The new place of old record `number`, whose image in the replaced file
  // is `image` (null: not known), given the live records at or below each
  // old number (`live_up_to`).
  Moved moved_place(int64_t number, const ezycom::EzycomHeader::Image* image,
                    const std::vector<uint32_t>& live_up_to);
  // The live records at or below each number up to `last` in the open
  // header file: entry n for number n.
  Status live_records_up_to(int64_t last, std::vector<uint32_t>* live_up_to);
  // True when the header file open for reading is no longer the area's
  // (one fstat: a pack renaming the new file over it took its name).
  bool header_file_replaced_quickly();
  // Finds `key` after following a pack and reads its record; kNotFound
  // (kErrorMessageGone) when a pack dropped it, kNotFound when there is no
  // such live message.
  Status find_for_change(MessageKey* key, ezycom::EzycomHeader::Image* image);
  // Writes a changed record and tells the cursors standing on it.
  Status write_record(int64_t number, const ezycom::EzycomHeader::Image& image);
  Status change_record(MessageKey key, const HeaderChange* change, bool remove);

  // append's steps (ezycom_write.cpp).
  Status append_text_and_header(const std::string& text, ezycom::EzycomHeader* header,
                                int64_t* number);
  void update_summary_files(const ezycom::EzycomHeader& header, int64_t number);
  void increase_area_count();

  void forget_cursor(EzycomCursor* cursor);

  FormatRules rules_;
  std::string path_;
  ezycom::AreaLocation location_ = ezycom::locate_area("");
  std::string base_dir_;
  uint16_t area_ = 0;
  OpenMode mode_ = OpenMode::kReadWrite;
  AreaKind kind_ = AreaKind::kLocal;

  BlockFile header_file_;     // msghNNN.bbs, deny-none, records of 186 bytes
  BlockFile text_file_;       // msgtNNN.bbs, deny-none, for reading texts
  BlockFile writer_lock_;     // msgtNNN.bbs, deny-write, while the writers' lock is held
  std::string header_found_;  // the header file's name as it existed when opened
  uint32_t links_at_open_ = 0;
  int lock_depth_ = 0;
  // A text read met the replaced header file: the next move follows.
  bool replaced_noticed_ = false;
  std::vector<EzycomCursor*> cursors_;
};

// A walk over the records of the engine's open header file, deleted ones
// included (header().deleted). Each move reads the record it lands on.
class EzycomCursor final : public Cursor {
 public:
  explicit EzycomCursor(EzycomEngine& engine);
  ~EzycomCursor() override;

  void seek(MessageKey key) override;
  void seek_back(MessageKey key) override;
  void next() override;
  void prev() override;
  bool valid() const override { return state_ == State::kOn; }
  const Header& header() override;
  Status read_text(StoredText* text) override;
  Status status() const override { return status_; }

 private:
  friend class EzycomEngine;
  enum class State : uint8_t { kNone, kOn, kGone };

  // Stands on record `number`, or on none when there is no such record.
  void land(int64_t number);
  // Follows a pack a text read noticed before moving (`look`: or one a
  // look at the open header file finds); false, standing on none with the
  // reason in status(), when the area could not be opened again.
  bool follow_first(bool look);
  // The engine followed a pack, or rewrote the record this cursor holds.
  void moved(int64_t number, bool survived);
  void record_written(int64_t number, const ezycom::EzycomHeader::Image& image);
  void forget_texts();
  // The text of [start, start + length) from the window, refilled at
  // `start` when it does not hold it; false on a read error.
  Status text_bytes(int64_t start, int64_t length, std::string_view* bytes, bool* cut);

  EzycomEngine& engine_;
  State state_ = State::kNone;
  int64_t number_ = 0;  // the record stood on; when kGone, the live one before
  ezycom::EzycomHeader record_;
  Header header_;
  bool header_made_ = false;
  Status status_;
  // A stretch of the text file read in one go, and texts too long for it.
  std::vector<char> window_;
  int64_t window_start_ = 0;
  size_t window_bytes_ = 0;
  // The records of the header file counted just before the window was
  // read: the window serves only their texts (see text_bytes).
  int64_t window_records_ = 0;
  std::string long_text_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_ENGINE_H_
