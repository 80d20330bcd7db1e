// SPDX-License-Identifier: MIT
// Packing a *.MSG directory: a deletion erases the file, so there is
// nothing to drop. Renumbering closes the numbers up from 1 (from 2 when
// 1.msg is a high-water mark: a message without text that echomail
// programs keep as their marker), one move of a file at a time, lowest
// first, so that a new name is always free and a message is never under
// two names or none; then the reply fields of every header and the
// LastRead entries follow the new numbers.
#include "msgbase/msgdir/msgdir_pack.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/error_text.h"
#include "msgbase/core/file_access.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_lock.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::msgdir {

namespace {

struct MessageFile {
  int32_t number;
  std::string name;
  int64_t size;
};

std::vector<MessageFile> message_files(const std::string& directory) {
  std::vector<MessageFile> files;
  platform::DirSearch search;
  for (uint16_t result = search.find_first(directory + kMessagePattern,
                                           platform::kAttrReadOnly | platform::kAttrArchive);
       result == 0; result = search.find_next()) {
    const std::string& name = search.entry().name;
    int32_t number = 0;
    if (!parse_number(name.substr(0, name.find('.')), &number)) continue;
    files.push_back({number, name, search.entry().size});
  }
  std::sort(files.begin(), files.end(),
            [](const MessageFile& a, const MessageFile& b) { return a.number < b.number; });
  return files;
}

// A number after renumbering: the new number of the message, 0 for one
// that is not there.
uint16_t renumbered(const std::map<int32_t, int32_t>& numbers, uint16_t old) {
  auto found = numbers.find(old);
  return found == numbers.end() ? 0 : static_cast<uint16_t>(found->second);
}

// A last-read number after renumbering: the new number of the highest
// message at or below it, so that it never passes a message not read.
uint16_t moved_last_read(const std::map<int32_t, int32_t>& numbers, uint16_t old) {
  auto above = numbers.upper_bound(old);
  if (above == numbers.begin()) return 0;
  return static_cast<uint16_t>(std::prev(above)->second);
}

// The reply links of one message, in place, each written alone: the
// attribute word between them is another program's to change meanwhile
// (the notifier marking the message received). A message deleted
// meanwhile is left alone: writing its links would make a file of them.
uint16_t renumber_links(const std::string& name, const std::map<int32_t, int32_t>& numbers) {
  BlockFile file;
  assign_file(file, name);
  open_mode = platform::kAccessReadWrite | platform::kShareDenyNone;
  if (!open_retry(file, 1)) return last_io_error == platform::kFileNotFound ? 0 : last_io_error;
  for (const size_t offset : {kReplyTo, kNextReply}) {
    uint8_t link[2];
    uint32_t got = 0;
    if (!read_retry_at(file, static_cast<int64_t>(offset), link, sizeof link, &got)) return last_io_error;
    if (got < sizeof link) return 0;  // no whole header: not a message to change
    const uint16_t moved = renumbered(numbers, decode_fixed16(link));
    if (moved == decode_fixed16(link)) continue;
    encode_fixed16(link, moved);
    if (!write_retry_at(file, static_cast<int64_t>(offset), link, sizeof link)) return last_io_error;
  }
  return 0;
}

bool renumber(const std::string& directory, std::vector<MessageFile>& files, bool dry_run,
              PackReport* report) {
  const bool high_water = !files.empty() && files.front().number == 1 &&
                          files.front().size <= static_cast<int64_t>(kHeaderSize) + 1;
  std::map<int32_t, int32_t> numbers;  // old to new
  int32_t next = high_water ? 2 : 1;
  for (const MessageFile& file : files) {
    if (file.number < 1 || file.number > kHighestNumber) continue;
    if (high_water && file.number == 1) continue;
    numbers[file.number] = next++;
  }
  bool changes = std::any_of(numbers.begin(), numbers.end(),
                             [](const auto& entry) { return entry.first != entry.second; });
  report->nothing_to_do = !changes;
  report->renumbered = changes;
  if (!changes || dry_run) return true;
  for (const MessageFile& file : files) {
    auto entry = numbers.find(file.number);
    if (entry == numbers.end() || entry->first == entry->second) continue;
    std::string target = directory + std::to_string(entry->second) + kMessageExtension;
    uint16_t error = platform::move_file(directory + file.name, target);
    // A message another program deleted meanwhile leaves its new number free.
    if (error == platform::kFileNotFound) continue;
    if (error != 0) {
      report->failure = directory + file.name + ": " + describe_file_error(error);
      return false;
    }
  }
  for (const auto& [old_number, new_number] : numbers) {
    if (uint16_t error = renumber_links(directory + std::to_string(new_number) + kMessageExtension,
                                        numbers);
        error != 0) {
      report->failure = directory + std::to_string(new_number) + kMessageExtension + ": " +
                        describe_file_error(error);
      return false;
    }
  }
  const std::string last_read_name = directory + kLastReadName;
  int32_t size = file_size(last_read_name);
  if (size >= 2 && !numbers.empty()) {
    std::vector<uint8_t> entries(static_cast<size_t>(size));
    if (uint16_t error = read_file_block(last_read_name, entries.data(), entries.size()); error != 0) {
      report->failure = last_read_name + ": " + describe_file_error(error);
      return false;
    }
    for (size_t at = 0; at + 2 <= entries.size(); at += 2) {
      encode_fixed16(&entries[at], moved_last_read(numbers, decode_fixed16(&entries[at])));
    }
    if (uint16_t error = write_file_block(last_read_name, entries.data(), entries.size()); error != 0) {
      report->failure = last_read_name + ": " + describe_file_error(error);
      return false;
    }
  }
  return true;
}

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  const std::string directory = directory_of(area_path);
  if (!platform::directory_exists(directory)) {
    report->failure = directory + ": directory missing";
    return false;
  }
  // Under the base lock from the check to the last change: none of our
  // other programs moves, deletes or marks a message by its number while
  // the numbers change. A dry run changes nothing and takes none.
  BaseLock lock;
  if (!options.dry_run) {
    if (uint16_t error = lock.lock(directory); error != 0) {
      report->failure = error == platform::kLockViolation
                            ? "another program holds the base lock of " + directory + "; try again"
                            : lock_file_in(directory) + ": " + describe_file_error(error);
      return false;
    }
  }
  // A damaged directory is left alone, as every format's packer leaves its
  // base: what is wrong is for people to see first.
  Findings findings;
  survey_base(area_path)->check(findings);
  if (!findings.problems().empty()) {
    report->failure = "the base fails its check (" + findings.problems().front() + "); run mbtool check";
    return false;
  }
  std::vector<MessageFile> files = message_files(directory);
  for (const MessageFile& file : files) {
    ++report->live_messages;
    report->bytes_before += file.size;
  }
  int32_t last_read = file_size(directory + kLastReadName);
  if (last_read > 0) report->bytes_before += last_read;
  report->bytes_after = report->bytes_before;
  report->nothing_to_do = true;
  return !options.renumber || renumber(directory, files, options.dry_run, report);
}

}  // namespace morvalen::msgdir
