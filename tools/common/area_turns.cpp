// SPDX-License-Identifier: MIT
#include "tools/common/area_turns.h"

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/crc32.h"
#include "msgbase/core/text.h"

namespace morvalen::common {
namespace {

constexpr const char* kFallbackLockDirectory = "/tmp/";

}  // namespace

AreaLockPlace area_lock_place(const std::string& area_id) {
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return {};
  std::vector<std::string> files = format->base_file_names(area_path_of(area_id));
  const std::string named = files.empty() ? std::string() : files.front();
  // The first of the base's files as the file system spells it: the same
  // file however a configuration spells its path. A base that is a
  // directory of its own (*.MSG) is that directory as the file system
  // spells it, with the format's file in it as the format names it: that
  // file need not exist, and looking for other spellings of a missing name
  // would list a directory that holds every message.
  const std::string first =
      format->base_is_directory
          ? in_directory(platform::resolve_path(parent_directory(named)), named.substr(parent_directory(named).size()))
          : platform::resolve_path(named);
  const std::string directory = parent_directory(first);
  const std::string key = first.substr(directory.size());
  // Never byte 0, which a run in that same directory locks as its working
  // directory's lock should the two files be one.
  return {directory + kAreaLockFileName, 1 + crc32_of(key) % 0x7FFFFFFEu};
}

std::string fallback_area_lock_path(const std::string& directory) {
  platform::PathInfo info;
  if (platform::path_info(directory.empty() ? "." : directory, &info) != platform::kOk) return {};
  return std::string(kFallbackLockDirectory) + "morvalen-area-" + std::to_string(info.device) + "-" +
         std::to_string(info.inode) + ".lck";
}

TurnRequest::TurnRequest(const std::string& area_id) {
  const AreaLockPlace place = area_lock_place(area_id);
  if (place.path.empty()) return;
  // Both places where they exist: a run uses the fallback when it could not
  // take the file in the base's directory, which may exist all the same
  // (made by another user, say).
  for (const std::string& path : {place.path, fallback_area_lock_path(parent_directory(place.path))}) {
    if (path.empty() || !platform::exists_as_spelled(path)) continue;
    platform::Handle handle = platform::kNoHandle;
    if (platform::open_file(path, platform::kAccessRead | platform::kShareDenyNone, &handle) != platform::kOk) {
      continue;
    }
    if (platform::lock_bytes_shared(handle, waiting_byte(place.offset), 1) == platform::kOk) {
      handles_.push_back(handle);
    } else {
      platform::close_file(handle);
    }
  }
}

TurnRequest::~TurnRequest() {
  // Closing the open releases its lock.
  for (platform::Handle handle : handles_) platform::close_file(handle);
}

bool turn_requested(platform::Handle area_lock, uint32_t area_byte) {
  bool locked = false;
  return platform::region_locked_elsewhere(area_lock, waiting_byte(area_byte), 1, &locked) == platform::kOk &&
         locked;
}

}  // namespace morvalen::common
