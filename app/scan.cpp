// SPDX-License-Identifier: MIT
#include "app/scan.h"

#include <cstdint>
#include <memory>

#include "app/config.h"
#include "app/extract.h"
#include "app/message_identity.h"
#include "app/notifier_text.h"
#include "app/run_lock.h"
#include "app/run_settings.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

// True when the message under the marker's number is the one the marker
// names. A one-line marker names a number only, as it always did.
bool marked_message_is_there(Engine& engine, const Marker& marker) {
  if (marker.identity.empty()) return true;
  std::unique_ptr<Cursor> cursor = engine.cursor();
  if (marker.identity == kNothingLeftBelow) {
    // A pack that closes up numbers (Ezycom always, Hudson and *.MSG when
    // asked to) moves the mail left after the run below its marker.
    cursor->seek(kLowestNumber);
    return !cursor->valid() || cursor->header().key >= marker.number;
  }
  cursor->seek(marker.number);
  if (!cursor->valid() || cursor->header().key != marker.number) return false;
  return message_identity(*cursor, engine.rules()) == marker.identity;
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
  Engine& engine = *run_settings().area_base;
  // The identity reads the text, so it is taken where the text is read
  // anyway (mail that is extracted), and otherwise only at the end, for
  // the last message kept.
  Marker last_visited;
  Marker last_kept;
  std::unique_ptr<Cursor> cursor = engine.cursor();
  for (cursor->seek(start); cursor->valid();) {
    const Header& header = cursor->header();
    const std::string recipient = upcase_text(clean_line(header.to));
    // The marker keeps the key, the number seeking compares against;
    // people are shown the message number, which differs in Squish once a
    // message has been deleted.
    const int32_t number = static_cast<int32_t>(header.key);
    const int64_t shown = header.shown;
    console_write("Msg: " + long_to_text(static_cast<int32_t>(shown)));
    console_return();
    last_visited = {number, ""};
    // Mail that a sysop or another program deleted is not new mail.
    if (header.deleted || !is_configured_recipient(recipient) || header.attributes.has(Attribute::received)) {
      last_kept = last_visited;
      cursor->next();
      continue;
    }
    const Extraction done = extract_message(engine, number, shown);
    // The base lock is free between two mails: a pack or another writer
    // of ours waiting for it gets its turn here.
    give_a_requested_turn();
    last_visited.identity = done.identity;
    if (done.outcome == Extraction::Outcome::kStopped) return {last_visited, true};
    if (done.outcome != Extraction::Outcome::kDeleted) last_kept = last_visited;
    // The extraction changed the base: the walk goes on from the number.
    if (number == INT32_MAX) break;
    cursor->seek(number + 1);
  }
  if (last_kept.number == 0) {
    // Every message visited went; none may be found below it later but
    // by a renumbering.
    if (last_visited.number != 0) last_visited.identity = std::string(kNothingLeftBelow);
    return {last_visited, false};
  }
  if (last_kept.identity.empty()) {
    cursor->seek(last_kept.number);
    last_kept.identity = cursor->valid() && cursor->header().key == last_kept.number
                             ? message_identity(*cursor, engine.rules())
                             : std::string(kNothingLeftBelow);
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
  settings.area_base = open_area_engine(settings.area_id);
  if (settings.area_base == nullptr) {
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
  // Every message a killed run may have delivered has now been visited,
  // or is still waiting in the area.
  if (!result.stopped) remove_work_files(*settings.area_base, records);
  close_area_engine(settings.area_base);
  if (result.stopped) end_process(kExitNotHandedOver);
}

}  // namespace morvalen::notifier
