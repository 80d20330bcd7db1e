// SPDX-License-Identifier: MIT
// The new-mail scan: from the message the marker file names to the end of
// the configured area, every message not deleted, addressed to a configured
// recipient and not yet received is handed to the extraction.
//
// The marker "LASTREAD.MV!" holds on its first line the stored number of
// the last message the scan visited that is still in the area, and on its
// second line that message's identity. The next run starts there again.
// Writers such as *.MSG tossers number a new message one above the highest
// message present, so once the notifier has deleted the last messages the
// new ones take numbers below the one it saw last: a marker that named a
// deleted message would let every later run pass them over. When the
// message under the marker's number is gone or is another message, the
// run therefore starts from the lowest message. A marker of one line, as
// written by hand, is taken as its number alone.
#ifndef MORVALEN_APP_SCAN_H_
#define MORVALEN_APP_SCAN_H_

#include <cstdint>
#include <string>

namespace morvalen::notifier {

inline constexpr const char* kMarkerFileName = "LASTREAD.MV!";
// A marker holding this number means there is nothing to do.
inline constexpr int32_t kNothingToDo = 99999999;
// Where a scan from the lowest message starts.
inline constexpr int32_t kLowestNumber = 1;

// Where the scan resumes: a stored number and the identity of the message
// expected there (empty: the number alone counts).
// The second line of a marker that names no message: the run deleted every
// message it visited, or the message it kept last was gone from its number
// when the run ended (a pack closing up the numbers moved it). Either way a
// message found below the marker's number later may never have been
// visited, so the next run then starts from the lowest message.
inline constexpr char kNothingLeftBelow[] = "-";

struct Marker {
  int32_t number = 0;
  std::string identity;
  friend bool operator==(const Marker&, const Marker&) = default;
};

// Where the scan starts: the marker's number (0 when it is not a number),
// 1 without a marker file, 1 whenever read_all is set.
int32_t start_number();

// The marker file as written: its number (as start_number) and its second
// line; no identity without a marker file or with read_all.
Marker read_marker();

// Replaces the marker file with the number and, when there is one, the
// identity on a second line.
void store_marker(const Marker& marker);

struct ScanResult {
  // The marker for the next run: the last message visited that is still
  // in the area (or, when every visited message was deleted, the last one
  // visited); number 0 when there was none. After a stop, the message the
  // run stopped at.
  Marker next;
  // The walk stopped at a message it could not hand over.
  bool stopped = false;
};

// Walks run_settings().area_base from `start` to its end, showing a
// progress line per message and extracting what is due.
ScanResult scan_messages(int32_t start);

// The whole scan: marker, opening the area (exit code 4 when it cannot be
// opened), the walk, the marker again, and closing the area. A walk that
// stopped at a message ends the run with kExitNotHandedOver once the marker
// names that message.
void scan_new_mail();

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_SCAN_H_
