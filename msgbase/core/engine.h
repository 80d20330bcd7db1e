// SPDX-License-Identifier: MIT
// The engine: the narrow seam each format implements once, and everything
// above the formats works through (the interface's 86 operations in
// msgbase/core/engine_base.h, the facade, the tools).
//
//   Engine    one open base: open and close, a cursor, append of a whole
//             message, update of header fields, remove, the base lock,
//             last-read, counts.
//   Cursor    a walk over the base's messages in ascending order of their
//             keys (stored numbers), stable under deletes: it is positioned
//             by a key, moves forward and back, gives the header of the
//             message it stands on cheaply and the whole text in one read,
//             and stops on damage with a status instead of in silence.
//
// Keys. A message's key is the number the base stores for it (message.h):
// it stays while the message lives, whatever is appended or deleted around
// it. A pack that renumbers changes keys: Ezycom's always (a number is a
// record of the header file, and a pack closes the records up), Hudson's
// and *.MSG's with --renumber. An engine that meets such a pack while it
// changes a message it read finds the message where the pack put it (the
// format's engine says how far); a key kept across a pack otherwise names
// whatever message has that number now. Hold the base lock from reading
// keys to changing by them to keep packs out.
//
// What the formats share (where lines end, which are control lines, the
// trailer, the display line rule, the calendar) lives beside this, in
// message_text.h and date_time.h; a format states where its own rules
// differ through FormatRules, not by a copy of shared code.
//
// Ownership and threads. An Engine owns its files; a Cursor refers to its
// Engine, which must outlive it. Views a cursor gives are valid until it
// moves or reads again. One Engine and its cursors belong to one thread at
// a time; distinct Engines, also on one base, may be used from distinct
// threads (they exclude each other through the format's locks, as two
// programs do).
#ifndef MORVALEN_MSGBASE_CORE_ENGINE_H_
#define MORVALEN_MSGBASE_CORE_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/message.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/status.h"

namespace morvalen {

enum class OpenMode : uint8_t { kReadOnly, kReadWrite };

// Kind of area, which decides where some formats list new mail for export.
enum class AreaKind : uint8_t { kLocal = 0, kEcho = 1, kNet = 2 };

// A message's text as the format stores it.
struct StoredText {
  // Control lines the format keeps apart from its text (JAM's header
  // subfields, Squish's control area), in their stored order, as a text
  // would hold them, without 0x01: "MSGID: 2:250/1 1a2b", "SEEN-BY: 250/1".
  std::vector<std::string> apart;
  // The stored text bytes, exactly what the interface's get_char gives one
  // by one. Valid until the cursor moves or reads again.
  std::string_view bytes;
  // The base's files did not hold the whole text (a damaged base), or it
  // is longer than kMaxTextBytes.
  bool incomplete = false;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Stands on the first message whose key is at least `key`; on none when
  // there is no such message.
  virtual void seek(MessageKey key) = 0;
  // Stands on the last message whose key is at most `key`.
  virtual void seek_back(MessageKey key) = 0;
  virtual void next() = 0;
  virtual void prev() = 0;
  // True while the cursor stands on a message.
  virtual bool valid() const = 0;
  // The header of that message: what the format's header record holds,
  // read without the text. The format's walk may stand on messages that
  // are marked deleted (header().deleted); callers that want live mail pass
  // over them.
  virtual const Header& header() = 0;
  // The message's text, in one pass over its files.
  virtual Status read_text(StoredText* text) = 0;
  // The same without the lines kept apart: `text->apart` is not filled
  // (left as it was), for a reader of the bytes alone (the interface's
  // start_text). A format whose apart lines cost reading saves that.
  virtual Status read_bytes(StoredText* text) { return read_text(text); }
  // Why the walk stopped when it stopped on damage (numbers that do not
  // ascend, a record that cannot be read); ok otherwise.
  virtual Status status() const = 0;

 protected:
  Cursor() = default;
};

// What a format's interface operations do where the formats' own rules
// differ; read by EngineBase. Each format states its own.
struct FormatRules {
  // When end_of_text turns true (DisplayLineReader::End).
  DisplayLineReader::End text_end = DisplayLineReader::End::kAfterEmptyRead;
  // get_line called when the text has ended sets last_line_wrapped (the
  // format's own get_line) or leaves it as it was (the interface's default).
  bool line_at_end_marks_wrapped = false;
  // read_header also makes the text readable from its first character.
  bool header_read_starts_text = false;
  // The format keeps a cost field.
  bool has_cost = true;
  // The format keeps an export state for set_echoed/is_echoed; without one
  // is_echoed answers `echoed_without_state`.
  bool has_echoed_state = false;
  bool echoed_without_state = true;
  // The time text get_time gives: "HH:MM", " H:MM" (a space for the
  // leading zero of the hour), or "HH:MM:SS".
  enum class TimeText : uint8_t { kHourMinute, kSpacedHourMinute, kWithSeconds };
  TimeText time_text = TimeText::kHourMinute;
  // start_new_message dates the message being built with the present time.
  bool new_message_dated_now = false;
  // The addressed-to search passes over messages marked deleted; false
  // where deleting keeps the recipient and the format's search finds them.
  bool search_passes_deleted = true;
  // A match of the addressed-to search is current with its header loaded,
  // as after read_header.
  bool search_loads_header = false;
  // remove only marks the message deleted, so a cursor on it still stands
  // on it afterwards (and may have moved with it, see follow_cursor in
  // engine_base.cpp); false where remove may take the message away.
  bool remove_marks_deleted = false;
  // What lock_base answers when the interface holds the lock already:
  // it counts nested calls (kCounted, one unlock_base per lock_base), it
  // answers true and one unlock_base releases (kHeld), or it answers false
  // (kRefused).
  enum class SecondLock : uint8_t { kCounted, kHeld, kRefused };
  SecondLock second_lock = SecondLock::kCounted;
  // How finely the format's fields keep the seconds of `written`: every
  // second (1), even seconds (2, the DOS packed times), or none (0: they
  // are stored as 0). A copy into the format keeps time_as_kept() of a
  // message's time; what differs from it is lost.
  uint8_t seconds_step = 1;
  // get_stored_number, get_location and get_message_number answer for the
  // message the walk stands on, before read_header (Squish gives them from
  // its index); -1, -1 and 0 when it stands on none.
  bool numbers_from_cursor = false;
};

// `written` as a format with these rules stores it.
inline DateTime time_as_kept(const FormatRules& rules, DateTime written) {
  written.second = rules.seconds_step == 0
                       ? uint16_t{0}
                       : static_cast<uint16_t>(written.second - written.second % rules.seconds_step);
  return written;
}

class Engine {
 public:
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  virtual const FormatRules& rules() const = 0;

  // The base's path part of the area identifier, given once before open.
  virtual void set_path(const std::string& path) = 0;
  // Opens an existing base. A read-only engine never creates, changes or
  // locks for writing any file of the base.
  virtual Status open(OpenMode mode) = 0;
  virtual Status close() = 0;
  // Creates an empty base (Squish keeps the two limits; 0 is no limit).
  virtual Status create(uint32_t max_messages, uint32_t keep_days) = 0;
  // True when the base's main file (for *.MSG its directory) exists.
  virtual bool exists() = 0;

  // A walk over the base, on no message until it is positioned.
  virtual std::unique_ptr<Cursor> cursor() = 0;

  // Stores a whole message under the base lock and gives its key. Where the
  // format keeps each part (control lines in a text, in subfields or in a
  // control area; the trailer after the body) is the format's rule. The
  // message's key, shown number and `deleted` are ignored.
  virtual Status append(const MessageValue& message, MessageKey* key) = 0;
  // Changes header fields of the stored message `key` under the base lock.
  // A field the format cannot change in place is refused (kInvalid, naming
  // the field in the path) and nothing is written. A message that is gone
  // (or that a pack moved where it cannot be found again) is kNotFound and
  // nothing is written.
  virtual Status update(MessageKey key, const HeaderChange& change) = 0;
  // Deletes the message, or marks it deleted, by the format's rule.
  virtual Status remove(MessageKey key) = 0;

  // The base-wide lock writers hold while they change the base, for a
  // caller that makes several changes as one (a purge, a batch of
  // appends); append, update and remove take it themselves otherwise.
  // Counted: as many unlocks as locks. Formats without such a lock succeed
  // and do nothing.
  virtual Status lock() = 0;
  virtual Status unlock() = 0;

  // The number of messages by the format's count, and the highest key.
  virtual int64_t count() = 0;
  virtual MessageKey highest() = 0;

  virtual Status last_read(int32_t user, MessageKey* key) = 0;
  virtual Status set_last_read(int32_t user, MessageKey key) = 0;

  // The kind of area for what append stores (export lists, INTL lines).
  virtual void set_area_kind(AreaKind kind) = 0;
  // The board within a shared base (Hudson, Ezycom); 0 where there is none.
  virtual uint16_t board() const { return 0; }

  // A walk over unreceived mail addressed to `name` or `handle` (letter
  // case ignored), through the format's own index where it has one; null
  // where it has none, and the caller walks every header.
  virtual std::unique_ptr<Cursor> addressed_to(const std::string& name,
                                               const std::string& handle) {
    (void)name;
    (void)handle;
    return nullptr;
  }

  // A walk over the messages that may carry the MSGID `msgid` (every one
  // that does, and perhaps others: the caller reads and compares), through
  // the format's own hashes where it keeps them; null where it keeps none,
  // and the caller walks every message.
  virtual std::unique_ptr<Cursor> find_msgid(const std::string& msgid) {
    (void)msgid;
    return nullptr;
  }

 protected:
  Engine() = default;
};

// Holds an engine's base lock for one change or one mail: taken on
// construction, released on destruction when it was had (formats without
// a base lock have nothing to hold, and their engines say so by
// succeeding).
class EngineLockHold {
 public:
  explicit EngineLockHold(Engine& engine) : engine_(engine), status_(engine.lock()) {}
  ~EngineLockHold() {
    if (status_.ok()) (void)engine_.unlock();
  }
  EngineLockHold(const EngineLockHold&) = delete;
  EngineLockHold& operator=(const EngineLockHold&) = delete;
  // ok when the lock is held, else why not.
  const Status& status() const { return status_; }

 private:
  Engine& engine_;
  Status status_;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_ENGINE_H_
