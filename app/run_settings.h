// SPDX-License-Identifier: MIT
// The notifier's run settings: the few process-wide values that the command
// line and the configuration set and the scan and the extraction read, and
// the way a fatal condition ends the run.
#ifndef MORVALEN_APP_RUN_SETTINGS_H_
#define MORVALEN_APP_RUN_SETTINGS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/file_numbers.h"
#include "msgbase/core/engine.h"

namespace morvalen::notifier {

inline constexpr const char* kVersionText = "1.0";
inline constexpr const char* kDefaultConfigPath = "Morvalen.CFG";

// One AREA line of the configuration.
struct RecipientLine {
  std::string name;     // upper-cased; never empty
  std::string address;  // the accepted sender address, as written; may be empty
};

// A recipient's directory as the run found it the first time it delivered
// there: its path as the file system spells it, and its file numbers.
struct RecipientDirectory {
  std::string path;
  FileNumbers numbers;
};

// The values of the whole run. What belongs to one message (its recipient,
// the sender found in its text) lives with the extraction of that message.
struct RunSettings {
  std::string config_path = kDefaultConfigPath;
  bool debug_mode = false;
  bool read_all = false;
  std::string area_id;
  // The AREA lines naming a recipient, in the order of the file, as loaded
  // at the start of the run.
  std::vector<RecipientLine> recipients;
  // The open message area during the scan: its format's engine.
  std::unique_ptr<Engine> area_base;
  // What the run has learned of each recipient's directory, by recipient.
  std::map<std::string, RecipientDirectory> recipient_directories;
};

// The area `area_id` names, opened through its format's engine; null when
// the identifier names no format or the base cannot be opened.
std::unique_ptr<Engine> open_area_engine(const std::string& area_id);

// Closes the area and lets the engine go; nothing when there is none.
void close_area_engine(std::unique_ptr<Engine>& engine);

// The one instance of the process.
RunSettings& run_settings();

// Back to the initial values (closing nothing); for a fresh run in tests.
void reset_run_settings();

// Thrown by end_process and caught only by run_notifier, which turns it into
// the process exit code. Unwinding closes the files that are still open,
// as the end of a DOS process did.
struct ProcessExit {
  int code;
};

[[noreturn]] void end_process(int code);

// Exit codes of the process besides the I/O error numbers.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitAreaNotOpened = 4;
inline constexpr const char* kAreaNotOpenedText = "Unable to open input message base";
inline constexpr int kExitConfigError = 99;

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_RUN_SETTINGS_H_
