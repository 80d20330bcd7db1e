// SPDX-License-Identifier: MIT
// The message-area formats the end-to-end tests run the notifier on. Each
// format is one entry of a table: a function that writes the test's mails
// into a new area of that format and gives its area identifier, and one
// that tells what the area holds afterwards. *.MSG areas are written and
// read byte by byte here; the other formats are written through the
// library's create_base and write_message and read back through the
// interface.
#ifndef MORVALEN_TESTS_E2E_AREA_FORMATS_H_
#define MORVALEN_TESTS_E2E_AREA_FORMATS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace morvalen::e2e {

// One mail of a test area; messages are numbered 1, 2, ... in order.
struct Mail {
  std::string to;
  std::string text;  // lines end with CR
  bool received = false;
  std::string from = "Internet Gate";
  std::string subject = "Gated mail";
};

// What an area holds after a run: its live messages in ascending order.
struct StoredMail {
  int32_t number = 0;  // the stored number
  std::string to;
  bool received = false;
  friend bool operator==(const StoredMail&, const StoredMail&) = default;
};

// For GoogleTest's messages.
void PrintTo(const StoredMail& mail, std::ostream* out);

struct AreaFormat {
  const char* name;
  // Writes `mails` into a new area below `work_dir` (an absolute path) and
  // returns its area identifier.
  std::string (*write_area)(const std::string& work_dir, const std::vector<Mail>& mails);
  std::vector<StoredMail> (*read_area)(const std::string& area_id);
  // The identifier of an area of this format whose files are missing.
  std::string (*missing_area)(const std::string& work_dir);
  // The message number shown to people is the position in the base, which
  // moves down when an earlier message is deleted (Squish).
  bool shows_position = false;
  // A deleted message stays in the base, flagged, and the scan still
  // visits it (JAM, Ezycom).
  bool visits_deleted = false;
};

void PrintTo(const AreaFormat& format, std::ostream* out);

// Adds `mails` to an existing area through the library's writer of the
// format, which numbers them as that format's writers do.
void post_through_library(const std::string& area_id, const std::vector<Mail>& mails);

// Deletes message `number` through the library, as a sysop's tool would.
void delete_through_library(const std::string& area_id, int32_t number);

// Every format that has landed.
const std::vector<AreaFormat>& area_formats();

// The area identifier of a *.MSG area, for the tests that need any area.
std::string write_msg_area(const std::string& work_dir, const std::vector<Mail>& mails);

}  // namespace morvalen::e2e

#endif  // MORVALEN_TESTS_E2E_AREA_FORMATS_H_
