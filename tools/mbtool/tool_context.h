// SPDX-License-Identifier: MIT
// What every mbtool command shares: the failure exception, output helpers,
// and the two ways a command opens a base: through the library's facade
// (morvalen/morvalen.h) for what it says, or through the format's engine
// (msgbase/core/engine.h, from the format catalog) for what only the
// engine says (the stored text and header as they are, reply links, the
// base lock around many changes). Either is opened read-only by the
// commands that only read.
#ifndef MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_
#define MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <morvalen/morvalen.h>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/engine.h"
#include "tools/common/area_turns.h"
#include "tools/mbtool/message_record.h"

namespace morvalen::mbtool {

// A failure of the command (exit code 1); the text follows "mbtool: ".
class ToolFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes bytes to standard output unchanged.
void write_out(std::string_view bytes);

// Checks the area identifier's type letter; a usage error when it names no
// format.
void require_known_letter(const std::string& area_id);

// Creates the directories the base's files live in, where missing.
void make_base_directories(const std::string& area_id);

// An area opened through the facade, closed when the object goes away.
class OpenArea {
 public:
  // Opens an existing base (a ToolFailure when it is missing or cannot be
  // opened, with the error number).
  static OpenArea existing(const std::string& area_id, Access access);

  OpenArea(OpenArea&&) = default;

  Area& area() { return area_; }
  Area* operator->() { return &area_; }
  const std::string& id() const { return area_id_; }
  // Closes the base now, as a failure when closing reports one.
  void close();

 private:
  OpenArea(std::string area_id, Area area, std::unique_ptr<common::TurnRequest> turn)
      : area_id_(std::move(area_id)), area_(std::move(area)), turn_(std::move(turn)) {}

  std::string area_id_;
  Area area_;
  // Opened to write: a notifier run on the area gives this command turns.
  std::unique_ptr<common::TurnRequest> turn_;
  bool closed_ = false;
};

// A base opened through its format's engine, closed when the object goes
// away.
class OpenBase {
 public:
  // Opens an existing base (a ToolFailure when it is missing or cannot be
  // opened, with the error number).
  static OpenBase existing(const std::string& area_id, OpenMode mode);
  // Opens the base read-write, creating it first when it is not there.
  static OpenBase or_create(const std::string& area_id);

  OpenBase(OpenBase&&) = default;
  ~OpenBase();

  Engine& engine() { return *engine_; }
  Engine* operator->() { return engine_.get(); }
  const FormatRules& rules() const { return engine_->rules(); }
  const std::string& id() const { return area_id_; }
  // "error N (meaning)" of a status the engine gave.
  std::string describe(const Status& status) const;
  // Closes the base now, as a failure when closing reports one.
  void close();

 private:
  OpenBase(std::string area_id, std::unique_ptr<Engine> engine, std::unique_ptr<common::TurnRequest> turn)
      : area_id_(std::move(area_id)), engine_(std::move(engine)), turn_(std::move(turn)) {}

  std::string area_id_;
  std::unique_ptr<Engine> engine_;
  // Opened to write: a notifier run on the area gives this command turns.
  std::unique_ptr<common::TurnRequest> turn_;
  bool closed_ = false;
};

// Creates a new, empty base (the limits are Squish's: 0 is no limit). The
// directories it lives in are made where missing.
void create_base(const std::string& area_id, uint32_t max_messages, uint32_t keep_days);

// Walks the base from its first message in ascending order of keys, giving
// each message (and its text when `with_text`) to `visit`; deleted ones
// are given too, marked so. A damaged base whose keys stop ascending ends
// the walk with a ToolFailure instead of going round for ever. The walk
// ends before the first message whose key is above `last_key`.
void for_each_message(OpenBase& base, bool with_text,
                      const std::function<void(const MessageRecord&)>& visit,
                      MessageKey last_key = INT64_MAX);

// The key of the live message that list shows as `number` (a Squish
// position, elsewhere the stored number), or nullopt when there is none.
std::optional<MessageKey> key_of_number(Engine& engine, int64_t number);

// True when the two area identifiers name the same files: each format's
// files of its base, compared by device and inode (for a file that does not
// exist yet, its directory's and its name in any letter case), so that
// letter case, ".." and links do not hide that two spellings are one base.
// Formats whose areas share files (Hudson boards) may hold another area in
// the same files; same_area_in_files below tells those apart.
bool same_base_files(const std::string& area_a, const std::string& area_b);

// For two open bases in the same files: false when they show themselves
// to be different areas (another board, another first number, or only one
// of them holding any message).
bool same_area_in_files(Engine& a, Engine& b);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_
