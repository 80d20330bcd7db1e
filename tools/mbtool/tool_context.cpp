// SPDX-License-Identifier: MIT
#include "tools/mbtool/tool_context.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "platform/platform.h"
#include "tools/mbtool/area_lookup.h"
#include "tools/mbtool/cli_args.h"
#include "tools/mbtool/error_text.h"

namespace morvalen::mbtool {

void write_out(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void require_known_letter(const std::string& area_id) {
  if (format_name_of(area_id).empty()) {
    throw UsageError("bad area \"" + area_id +
                     "\": it must begin with a type letter " + type_letters());
  }
}

void make_base_directories(const std::string& area_id) {
  for (const std::string& directory : base_directories(area_id)) {
    if (directory.empty() || platform::directory_exists(directory)) continue;
    std::error_code error;
    std::filesystem::create_directories(platform::resolve_path(directory), error);
    if (error) {
      throw ToolFailure("cannot create the directory " + directory + ": " + error.message());
    }
  }
}

OpenArea OpenArea::open(const std::string& area_id) {
  Result<Area> area = Area::open(area_id, Access::read_write);
  if (!area) {
    throw ToolFailure("cannot open " + area_id + ": " + describe_error(area_id, area.error().number));
  }
  return OpenArea(area_id, std::move(area).value());
}

OpenArea OpenArea::existing(const std::string& area_id) {
  require_known_letter(area_id);
  // Said in mbtool's words: an Area never opens a missing base either. A
  // path that can name no base has the format's own reason.
  if (!base_present(area_id)) {
    if (const uint16_t error = area_path_error(area_id); error != 0) {
      throw ToolFailure("cannot open " + area_id + ": " + describe_error(area_id, error));
    }
    throw ToolFailure("cannot open " + area_id + ": no " + format_name_of(area_id) +
                      " base there, " + describe_error(area_id, 2));
  }
  return open(area_id);
}

OpenArea OpenArea::or_create(const std::string& area_id) {
  require_known_letter(area_id);
  if (!base_present(area_id)) {
    AreaHandle handle;
    if (!make_area_base(area_id, handle)) {
      throw ToolFailure("cannot create " + area_id + ": the " + format_name_of(area_id) +
                        " format is not built into this mbtool");
    }
    make_base_directories(area_id);
    if (uint16_t error = handle->create_base(0, 0); error != 0) {
      throw ToolFailure("cannot create " + area_id + ": " + describe_error(area_id, error));
    }
    dispose_area_base(handle);
  }
  return open(area_id);
}

void OpenArea::close() {
  if (closed_) return;
  closed_ = true;
  if (Result<void> closed = area_.close(); !closed) {
    throw ToolFailure("closing " + area_id_ + " failed: " +
                      describe_error(area_id_, closed.error().number));
  }
}

void for_each_message(MessageBase& base, bool with_text,
                      const std::function<void(const MessageRecord&)>& visit, int32_t last_stored) {
  int64_t previous = INT64_MIN;
  for (base.seek_first(1); base.seek_found(); base.seek_next()) {
    MessageRecord message = read_current_message(base, with_text);
    if (message.stored_number > last_stored) break;
    if (message.stored_number <= previous) {
      throw ToolFailure("message " + std::to_string(message.stored_number) + " follows message " +
                        std::to_string(previous) +
                        ": the base's numbers do not ascend (run mbtool check)");
    }
    previous = message.stored_number;
    visit(message);
  }
}

namespace {

struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;  // lower case; empty when the file itself was found
  auto operator<=>(const FileKey&) const = default;
};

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
      keys.insert({info.device, info.inode, ""});
      continue;
    }
    const size_t slash = resolved.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
    if (platform::path_info(directory, &info) != 0) return std::nullopt;
    keys.insert({info.device, info.inode, lower_case(resolved.substr(slash + 1))});
  }
  return keys;
}

}  // namespace

bool same_base_files(const std::string& area_a, const std::string& area_b) {
  const MessageFormat* a = format_of_area(area_a);
  if (a == nullptr || a != format_of_area(area_b)) return false;
  std::optional<std::set<FileKey>> keys_a = file_keys(area_a);
  std::optional<std::set<FileKey>> keys_b = file_keys(area_b);
  return keys_a && keys_b && !keys_a->empty() && *keys_a == *keys_b;
}

bool same_area_in_files(MessageBase& a, MessageBase& b) {
  a.seek_first(1);
  b.seek_first(1);
  const bool a_found = a.seek_found();
  const bool b_found = b.seek_found();
  if (a_found != b_found) return false;
  if (!a_found) return true;
  a.read_header();
  b.read_header();
  return a.get_sub_area() == b.get_sub_area() && a.get_stored_number() == b.get_stored_number();
}


}  // namespace morvalen::mbtool
