// SPDX-License-Identifier: MIT
#include "app/scan.h"

#include <cstdint>

#include "app/config.h"
#include "app/extract.h"
#include "app/message_identity.h"
#include "app/notifier_text.h"
#include "app/run_lock.h"
#include "app/run_settings.h"
#include "app/text_file.h"
#include "msgbase/areas/format_catalog.h"

namespace morvalen::notifier {
namespace {

// True when the message under the marker's number is the one the marker
// names. A one-line marker names a number only, as it always did.
bool marked_message_is_there(MessageBase& base, const Marker& marker) {
  if (marker.identity.empty()) return true;
  if (marker.identity == kNothingLeftBelow) {
    // A pack that closes up numbers (Ezycom always, Hudson and *.MSG when
    // asked to) moves the mail left after the run below its marker.
    base.seek_first(kLowestNumber);
    return !base.seek_found() || (base.read_header(), base.get_stored_number() >= marker.number);
  }
  base.seek_first(marker.number);
  if (!base.seek_found()) return false;
  base.read_header();
  return base.get_stored_number() == marker.number && message_identity(base) == marker.identity;
}

}  // namespace

int32_t start_number() {
  if (run_settings().read_all) return 1;
  if (!is_file_present(kMarkerFileName)) return 1;
  return text_to_long(read_file_line(kMarkerFileName, 1));
}

Marker read_marker() {
  Marker marker;
  marker.number = start_number();
  if (run_settings().read_all || !is_file_present(kMarkerFileName)) return marker;
  marker.identity = clean_line(read_file_line(kMarkerFileName, 2));
  return marker;
}

void store_marker(const Marker& marker) {
  erase_file(kMarkerFileName);
  append_line(kMarkerFileName, long_to_text(marker.number));
  if (!marker.identity.empty()) append_line(kMarkerFileName, marker.identity);
}

ScanResult scan_messages(int32_t start) {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  const MessageFormat* format = format_of_area(settings.area_id);
  const bool format_locks = format != nullptr && format->base_lock;
  // The identity reads the start of a text, so it is taken where the text
  // is read anyway (mail that is extracted), and otherwise only at the end,
  // for the last message kept.
  Marker last_visited;
  Marker last_kept;
  for (base.seek_first(start); base.seek_found();) {
    base.read_header();
    const std::string recipient = upcase_text(clean_line(base.get_to()));
    // The marker keeps the number seek_first compares against; people are
    // shown the message number, which differs in Squish once a message has
    // been deleted.
    const int32_t number = base.get_stored_number();
    console_write("Msg: " + long_to_text(base.get_message_number()));
    console_return();
    last_visited = {number, ""};
    // Mail that a sysop or another program deleted is not new mail.
    if (base.is_deleted() || !is_configured_recipient(recipient) || base.is_received()) {
      last_kept = last_visited;
      base.seek_next();
      continue;
    }
    const Extraction done = extract_message(base, format_locks, number);
    last_visited.identity = done.identity;
    if (done.outcome == Extraction::Outcome::kStopped) return {last_visited, true};
    if (done.outcome != Extraction::Outcome::kDeleted) last_kept = last_visited;
    // The extraction looked the message up again: go on from its number.
    if (number == INT32_MAX) break;
    base.seek_first(number + 1);
  }
  if (last_kept.number == 0) {
    // Every message visited went; none may be found below it later but
    // by a renumbering.
    if (last_visited.number != 0) last_visited.identity = std::string(kNothingLeftBelow);
    return {last_visited, false};
  }
  if (last_kept.identity.empty()) {
    last_kept.identity = seek_stored_number(base, last_kept.number) ? message_identity(base)
                                                                    : kNothingLeftBelow;
  }
  return {last_kept, false};
}

void scan_new_mail() {
  RunSettings& settings = run_settings();
  Marker marker = read_marker();
  if (marker.number == kNothingToDo) {
    console_write_line("No new messages...");
    return;
  }
  if (!open_area(settings.area_id, settings.area_base)) {
    console_write_line(kAreaNotOpenedText);
    end_process(kExitAreaNotOpened);
  }
  take_area_lock(settings.area_id);
  const std::vector<std::string> records = tidy_work_files();
  int32_t start = marked_message_is_there(*settings.area_base, marker) ? marker.number : kLowestNumber;
  const ScanResult result = scan_messages(start);
  if (result.next.number == 0) {
    console_write_line("No new mail...");
  } else {
    store_marker(result.next);
    if (!result.stopped) console_write_line("Done.");
  }
  close_area(settings.area_base);
  if (result.stopped) end_process(kExitNotHandedOver);
  // Every message a killed run may have delivered has now been visited.
  remove_work_files(records);
}

}  // namespace morvalen::notifier
