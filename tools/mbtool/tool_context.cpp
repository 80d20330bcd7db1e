// SPDX-License-Identifier: MIT
#include "tools/mbtool/tool_context.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {

// Opens, creates, walks and compares message bases, turning error numbers into exceptions whose
// text a command can show: UsageError for a bad type letter, ToolFailure for the rest. Opening
// goes through a presence check, then a turn request when writing, then the open itself, and the
// returned object owns both handle and request. Cursor walks read the messages and take shown
// numbers back to keys. Whether two identifiers mean one area is judged first from file
// identities, without opening anything, and then from two open engines.
void write_out(std::string_view bytes) {
  // An empty view may have no buffer at all, which fwrite must not be given.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void require_known_letter(const std::string& area_id) {
  if (format_name_of(area_id).empty()) {
    throw UsageError("bad area \"" + area_id +
                     "\": it must begin with a type letter " + type_letters());
  }
}

void make_base_directories(const std::string& area_id) {
  for (const std::string& directory : base_directories(area_id)) {
    // An empty name means the path has no directory part, so there is nothing to create.
    if (directory.empty() || platform::directory_exists(directory)) continue;
    std::error_code error;
    // The error_code overload keeps a failure from surfacing as a filesystem_error, so callers see
    // only ToolFailure.
    std::filesystem::create_directories(platform::resolve_path(directory), error);
    if (error) {
      throw ToolFailure("cannot create the directory " + directory + ": " + error.message());
    }
  }
}

namespace {

// Said in mbtool's words before any open: a missing base (an Area never
// opens one either), or a path that can name no base, with the format's
// own reason.
void require_base_there(const std::string& area_id) {
  // The letter comes first because the later steps look up the format by it.
  require_known_letter(area_id);
  if (base_present(area_id)) return;
  if (const uint16_t error = area_path_error(area_id); error != 0) {
    throw ToolFailure("cannot open " + area_id + ": " + describe_error(area_id, error));
  }
  throw ToolFailure("cannot open " + area_id + ": no " + format_name_of(area_id) + " base there, " +
                    describe_error(area_id, 2));
}

}  // namespace

OpenArea OpenArea::existing(const std::string& area_id, Access access) {
  require_base_there(area_id);
  std::unique_ptr<common::TurnRequest> turn;
  // The request is made before the open and handed to the object, so it lasts as long as the area
  // is held; if the open fails, the unique_ptr drops it as the exception leaves.
  if (access == Access::read_write) turn = std::make_unique<common::TurnRequest>(area_id);
  Result<Area> area = Area::open(area_id, access);
  if (!area) {
    throw ToolFailure("cannot open " + area_id + ": " + describe_error(area_id, area.error().number));
  }
  return OpenArea(area_id, std::move(area).value(), std::move(turn));
}

void OpenArea::close() {
  if (closed_) return;
  // Set before the call, so that a close that fails and throws is not tried a second time.
  closed_ = true;
  if (Result<void> closed = area_.close(); !closed) {
    throw ToolFailure("closing " + area_id_ + " failed: " +
                      describe_error(area_id_, closed.error().number));
  }
}

OpenBase OpenBase::existing(const std::string& area_id, OpenMode mode) {
  require_base_there(area_id);
  std::unique_ptr<common::TurnRequest> turn;
  if (mode == OpenMode::kReadWrite) turn = std::make_unique<common::TurnRequest>(area_id);
  // Dereferencing the format relies on require_base_there having accepted the letter.
  std::unique_ptr<Engine> engine = make_engine(*format_of_area(area_id));
  engine->set_path(area_path_of(area_id));
  if (Status opened = engine->open(mode); !opened.ok()) {
    throw ToolFailure("cannot open " + area_id + ": " + describe_error(area_id, opened.number()));
  }
  return OpenBase(area_id, std::move(engine), std::move(turn));
}

OpenBase OpenBase::or_create(const std::string& area_id) {
  require_known_letter(area_id);
  // create_base does not itself look for an existing base, so this test is what keeps it from
  // being run on one.
  if (!base_present(area_id)) create_base(area_id, 0, 0);
  return existing(area_id, OpenMode::kReadWrite);
}

OpenBase::~OpenBase() {
  // A moved-from object has a null engine and must not close it. The status is dropped because
  // throwing from a destructor would end the program; a command that needs to know calls close()
  // first.
  if (engine_ != nullptr && !closed_) (void)engine_->close();
}

std::string OpenBase::describe(const Status& status) const {
  return describe_error(area_id_, status.number());
}

void OpenBase::close() {
  if (closed_) return;
  closed_ = true;
  if (Status closed = engine_->close(); !closed.ok()) {
    throw ToolFailure("closing " + area_id_ + " failed: " + describe(closed));
  }
}

void create_base(const std::string& area_id, uint32_t max_messages, uint32_t keep_days) {
  require_known_letter(area_id);
  std::unique_ptr<Engine> engine = make_engine(*format_of_area(area_id));
  engine->set_path(area_path_of(area_id));
  make_base_directories(area_id);
  if (Status created = engine->create(max_messages, keep_days); !created.ok()) {
    throw ToolFailure("cannot create " + area_id + ": " + describe_error(area_id, created.number()));
  }
  // A successful status is not enough: the files must also be found, or a later open would fail
  // with a less direct message.
  if (!base_present(area_id)) {
    throw ToolFailure("cannot create " + area_id + ": the base files did not appear, " +
                      describe_error(area_id, 3));
  }
}

void for_each_message(OpenBase& base, bool with_text,
                      const std::function<void(const MessageRecord&)>& visit, MessageKey last_key) {
  std::unique_ptr<Cursor> cursor = base->cursor();
  MessageRecord record;
  // Starting at the lowest value lets any real first key pass the ascending test.
  MessageKey previous = INT64_MIN;
  for (cursor->seek(1); cursor->valid(); cursor->next()) {
    const MessageKey key = cursor->header().key;
    // Tested before anything is read, so messages appended during the walk beyond the bound are
    // neither loaded nor visited.
    if (key > last_key) return;
    // A repeated key counts as damage too: keys 1, 2, 2 give two visits and then the failure.
    if (key <= previous) {
      throw ToolFailure("message " + std::to_string(key) + " follows message " + std::to_string(previous) +
                        ": the base's numbers do not ascend (run mbtool check)");
    }
    previous = key;
    // The same record is refilled at each step, so a visitor must copy whatever it wants to keep
    // after returning.
    read_record(*cursor, base.rules(), with_text, &record);
    visit(record);
  }
  // The cursor turns invalid both at the end and on a read error; only its status tells them
  // apart, and without this check a cut-short walk would look complete.
  if (Status stopped = cursor->status(); !stopped.ok()) {
    throw ToolFailure("the walk of " + base.id() + " stopped after message " + std::to_string(previous) +
                      ": " + base.describe(stopped) + " (run mbtool check)");
  }
}

std::optional<MessageKey> key_of_number(Engine& engine, int64_t number) {
  if (number <= 0) return std::nullopt;
  std::unique_ptr<Cursor> cursor = engine.cursor();
  // The shown number is the key in most formats: try it directly before
  // walking the base (Squish shows positions).
  cursor->seek(number);
  // The shown number is compared because the seek may land on another message. If keys 2 and 3
  // show as 1 and 2, a request for 2 that lands on key 2 finds 1 shown there and falls through to
  // the walk, which reaches key 3.
  if (cursor->valid() && cursor->header().shown == number && !cursor->header().deleted) {
    return cursor->header().key;
  }
  MessageKey previous = INT64_MIN;
  // Requiring ascending keys ends the loop on a damaged base; here that gives nullopt, not an
  // exception as in for_each_message.
  for (cursor->seek(1); cursor->valid() && cursor->header().key > previous; cursor->next()) {
    const Header& header = cursor->header();
    previous = header.key;
    if (header.shown == number && !header.deleted) return header.key;
  }
  return std::nullopt;
}

namespace {

// The defaulted comparison supplies both the ordering std::set needs and the equality by which
// whole sets are compared.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;  // lower case; empty when the file itself was found
  auto operator<=>(const FileKey&) const = default;
};

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The files of the area as keys; nullopt when one of them has no directory.
std::optional<std::set<FileKey>> file_keys(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return std::nullopt;
  std::set<FileKey> keys;
  for (const std::string& name : format->base_file_names(area_path_of(area_id))) {
    const std::string resolved = platform::resolve_path(name);
    platform::PathInfo info;
    if (platform::path_info(resolved, &info) == 0) {
      // Device and inode alone identify a file that exists, so two linked names give the same key.
      keys.insert({info.device, info.inode, ""});
      continue;
    }
    // "/mail/Base.x" gives the directory "/mail/" and the name "base.x". With no slash the
    // directory is ".", and npos + 1 wraps to 0, so the whole string is taken as the name.
    const size_t slash = resolved.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
    if (platform::path_info(directory, &info) != 0) return std::nullopt;
    keys.insert({info.device, info.inode, lower_case(resolved.substr(slash + 1))});
  }
  return keys;
}

}  // namespace

// False also covers what cannot be decided: an unknown format, a file whose directory is missing,
// or a format that lists no files. The empty-set test keeps two such lists from passing as equal.
bool same_base_files(const std::string& area_a, const std::string& area_b) {
  const MessageFormat* a = format_of_area(area_a);
  if (a == nullptr || a != format_of_area(area_b)) return false;
  std::optional<std::set<FileKey>> keys_a = file_keys(area_a);
  std::optional<std::set<FileKey>> keys_b = file_keys(area_b);
  return keys_a && keys_b && !keys_a->empty() && *keys_a == *keys_b;
}

// True means only that no difference was found: two empty bases with the same board number pass,
// and beyond the board only the first keys are compared.
bool same_area_in_files(Engine& a, Engine& b) {
  if (a.board() != b.board()) return false;
  std::unique_ptr<Cursor> first_a = a.cursor();
  std::unique_ptr<Cursor> first_b = b.cursor();
  first_a->seek(1);
  first_b->seek(1);
  if (first_a->valid() != first_b->valid()) return false;
  return !first_a->valid() || first_a->header().key == first_b->header().key;
}

}  // namespace morvalen::mbtool
