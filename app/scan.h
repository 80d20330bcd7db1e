// The new-mail scan: from the message the marker file names to the end of
// the configured area, every message not deleted, addressed to a configured
// recipient and not yet received is handed to the extraction. The marker
// "LASTREAD.MV!" then records the last message visited; the next run starts
// there again.
#ifndef MORVALEN_APP_SCAN_H_
#define MORVALEN_APP_SCAN_H_

#include <cstdint>

namespace morvalen::notifier {

inline constexpr const char* kMarkerFileName = "LASTREAD.MV!";
// A marker holding this number means there is nothing to do.
inline constexpr int32_t kNothingToDo = 99999999;

// Where the scan starts: the marker's number (0 when it is not a number),
// 1 without a marker file, 1 whenever read_all is set.
int32_t start_number();

// Replaces the marker file with one line holding `number`.
void store_marker(int32_t number);

// Walks run_settings().area_base from `start` to its end, showing a
// progress line per message and extracting what is due. Returns the stored
// number (the numbering seek_first uses) of the last message visited, or 0
// when there was none.
int32_t scan_messages(int32_t start);

// The whole scan: marker, opening the area (exit code 4 when it cannot be
// opened), the walk, the marker again, and closing the area.
void scan_new_mail();

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_SCAN_H_
