// SPDX-License-Identifier: MIT
#include "app/scan.h"

#include "app/config.h"
#include "app/extract.h"
#include "app/message_identity.h"
#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

// True when the message under the marker's number is the one the marker
// names. A one-line marker names a number only, as it always did.
bool marked_message_is_there(MessageBase& base, const Marker& marker) {
  if (marker.identity.empty()) return true;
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

Marker scan_messages(int32_t start) {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  // The identity reads the start of a text, so it is taken only where it
  // is needed: for mail about to be extracted (and perhaps deleted), and
  // at the end for the last message kept, found again by its location.
  Marker last_visited;
  int32_t last_kept_number = 0;
  int32_t last_kept_location = 0;
  for (base.seek_first(start); base.seek_found(); base.seek_next()) {
    base.read_header();
    settings.recipient_name = upcase_text(clean_line(base.get_to()));
    // The marker keeps the number seek_first compares against; people are
    // shown the message number, which differs in Squish once a message has
    // been deleted.
    const int32_t number = base.get_stored_number();
    const int32_t location = base.get_location();
    console_write("Msg: " + long_to_text(base.get_message_number()));
    console_return();
    bool deleted = false;
    last_visited = {number, ""};
    // Mail that a sysop or another program deleted is not new mail.
    if (!base.is_deleted() && is_configured_recipient(settings.recipient_name) && !base.is_received()) {
      last_visited.identity = message_identity(base);
      deleted = extract_message(last_visited.identity);
    }
    if (!deleted) {
      last_kept_number = number;
      last_kept_location = location;
    }
  }
  if (last_kept_number == 0) return last_visited;
  base.set_location(last_kept_location);
  base.read_header();
  // Should the base not find the message again, the number alone is still
  // the marker it always was.
  if (base.get_stored_number() != last_kept_number) return {last_kept_number, ""};
  return {last_kept_number, message_identity(base)};
}

void scan_new_mail() {
  RunSettings& settings = run_settings();
  Marker marker = read_marker();
  if (marker.number == kNothingToDo) {
    console_write_line("No new messages...");
    return;
  }
  if (!open_area(settings.area_id, settings.area_base)) {
    console_write_line("Unable to open input message base");
    end_process(kExitAreaNotOpened);
  }
  // Half-written work files of a killed run are of no use; those that were
  // delivered stay until the scan meets their messages.
  remove_work_files(/*only_unfinished=*/true);
  int32_t start = marked_message_is_there(*settings.area_base, marker) ? marker.number : kLowestNumber;
  Marker next = scan_messages(start);
  if (next.number == 0) {
    console_write_line("No new mail...");
  } else {
    store_marker(next);
    console_write_line("Done.");
  }
  close_area(settings.area_base);
  // Every message a killed run may have delivered has now been visited.
  remove_work_files(/*only_unfinished=*/false);
}

}  // namespace morvalen::notifier
