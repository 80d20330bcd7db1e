#include "app/scan.h"

#include "app/config.h"
#include "app/extract.h"
#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"

namespace morvalen::notifier {

int32_t start_number() {
  if (run_settings().read_all) return 1;
  if (!is_file_present(kMarkerFileName)) return 1;
  return text_to_long(read_file_line(kMarkerFileName, 1));
}

void store_marker(int32_t number) {
  erase_file(kMarkerFileName);
  append_line(kMarkerFileName, long_to_text(number));
}

int32_t scan_messages(int32_t start) {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  int32_t last_stored = 0;
  for (base.seek_first(start); base.seek_found(); base.seek_next()) {
    base.read_header();
    settings.recipient_name = upcase_text(clean_line(base.get_to()));
    // The marker keeps the number seek_first compares against; people are
    // shown the message number, which differs in Squish once a message has
    // been deleted.
    last_stored = base.get_stored_number();
    console_write("Msg: " + long_to_text(base.get_message_number()) + "\r");
    // Mail that a sysop or another program deleted is not new mail.
    if (base.is_deleted()) continue;
    if (is_configured_recipient(settings.recipient_name) && !base.is_received()) extract_message();
  }
  return last_stored;
}

void scan_new_mail() {
  RunSettings& settings = run_settings();
  int32_t start = start_number();
  if (start == kNothingToDo) {
    console_write_line("No new messages...");
    return;
  }
  if (!open_area(settings.area_id, settings.area_base)) {
    console_write_line("Unable to open input message base");
    end_process(kExitAreaNotOpened);
  }
  int32_t last_stored = scan_messages(start);
  if (last_stored == 0) {
    console_write_line("No new mail...");
  } else {
    store_marker(last_stored);
    console_write_line("Done.");
  }
  close_area(settings.area_base);
}

}  // namespace morvalen::notifier
