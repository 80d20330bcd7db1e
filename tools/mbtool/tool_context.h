// SPDX-License-Identifier: MIT
// What every mbtool command shares: the failure exception, output helpers,
// and opening an area through the area opener with its error number kept.
#ifndef MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_
#define MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_

#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <morvalen/morvalen.h>

#include "msgbase/areas/area.h"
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

// An open area, closed when the object goes away.
class OpenArea {
 public:
  // Opens an existing base (a ToolFailure when it is missing or cannot be
  // opened, with the error number).
  static OpenArea existing(const std::string& area_id);
  // Opens the base, creating it first when it does not exist yet.
  static OpenArea or_create(const std::string& area_id);

  OpenArea(OpenArea&&) = default;

  MessageBase& base() { return area_.base(); }
  MessageBase* operator->() { return &area_.base(); }
  Area& area() { return area_; }
  const std::string& id() const { return area_id_; }
  // Closes the base now, as a failure when close_base reports one.
  void close();

 private:
  OpenArea(std::string area_id, Area area)
      : area_id_(std::move(area_id)), area_(std::move(area)) {}
  static OpenArea open(const std::string& area_id);

  std::string area_id_;
  Area area_;
  bool closed_ = false;
};


// Walks the base from its first message in ascending order, loading each
// header (and the text when `with_text`) for `visit`. A damaged base whose
// numbers stop ascending ends the walk with a ToolFailure instead of
// going round for ever.
// The walk ends before the first message numbered above `last_stored`.
void for_each_message(MessageBase& base, bool with_text,
                      const std::function<void(const MessageRecord&)>& visit,
                      int32_t last_stored = INT32_MAX);

// True when the two area identifiers name the same files: each format's
// files of its base, compared by device and inode (for a file that does not
// exist yet, its directory's and its name in any letter case), so that
// letter case, ".." and links do not hide that two spellings are one base.
// Formats whose areas share files (Hudson boards) may hold another area in
// the same files; same_area below tells those apart.
bool same_base_files(const std::string& area_a, const std::string& area_b);

// For two open areas in the same files: false when their first messages
// show them to be different areas (another board, another first number,
// or only one of them holding any message).
bool same_area_in_files(MessageBase& a, MessageBase& b);


}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_TOOL_CONTEXT_H_
