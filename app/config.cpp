// SPDX-License-Identifier: MIT
#include "app/config.h"

#include <functional>

#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

constexpr char kDoubleQuote = '"';

void report_missing_config() {
  std::string message = "Unable to open " + std::string(1, kDoubleQuote) + run_settings().config_path +
                        kDoubleQuote + " as a .CFG file!";
  write_log(message);
  console_write_line(message);
  end_process(kExitConfigError);
}

// Calls `visit` with every line of the configuration file that is neither
// empty nor a comment, and its line number (every line counts).
void for_each_config_line(const std::function<void(const std::string&, int)>& visit) {
  const std::string& path = run_settings().config_path;
  if (!is_file_present(path)) report_missing_config();
  TextFileReader reader;
  // A file that is present but cannot be opened is as good as missing.
  if (reader.open(path) != 0) report_missing_config();
  std::string line;
  int line_number = 0;
  while (reader.read_line(&line)) {
    ++line_number;
    if (line.empty() || line[0] == ';') continue;
    visit(line, line_number);
  }
  reader.close();
}

std::string keyword_of(const std::string& line) { return upcase_text(word_of(line, 1)); }

void report_unknown_keyword(const std::string& line, int line_number) {
  const std::string& path = run_settings().config_path;
  std::string error = "ERROR! Unknown Config Option in " + path + "! (Line " + long_to_text(line_number) + ")";
  std::string quoted = kDoubleQuote + line + kDoubleQuote;
  write_log(error);
  write_log(quoted);
  console_write_line(error);
  console_write_line(quoted);
  end_process(kExitConfigError);
}

}  // namespace

void load_config() {
  RunSettings& settings = run_settings();
  settings.read_all = false;
  settings.recipients.clear();
  bool area_seen = false;
  for_each_config_line([&](const std::string& line, int line_number) {
    std::string keyword = keyword_of(line);
    if (keyword == "MSGAREAID") {
      settings.area_id = word_of(line, 2).substr(0, kMaxAreaIdLength);
    } else if (keyword == "DEBUG") {
      settings.debug_mode = true;
    } else if (keyword == "AREA") {
      area_seen = true;
      std::string name = upcase_text(word_of(line, 2));
      if (!name.empty()) settings.recipients.push_back({name, word_of(line, 3)});
    } else if (keyword == "READALL") {
      settings.read_all = true;
    } else {
      report_unknown_keyword(line, line_number);
    }
  });
  if (!area_seen) {
    console_write_line("Error!  Unable to find any area definitions in " + std::string(1, kDoubleQuote) +
                       settings.config_path + kDoubleQuote);
    end_process(kExitConfigError);
  }
}

bool is_configured_recipient(const std::string& name) {
  const std::string wanted = upcase_text(name);
  for (const RecipientLine& line : run_settings().recipients) {
    if (line.name == wanted) return true;
  }
  return false;
}

std::vector<std::string> configured_recipients() {
  std::vector<std::string> names;
  for (const RecipientLine& line : run_settings().recipients) names.push_back(line.name);
  return names;
}

std::string recipient_address(const std::string& name) {
  const std::string wanted = upcase_text(name);
  std::string address;
  for (const RecipientLine& line : run_settings().recipients) {
    if (line.name == wanted) address = line.address;
  }
  return address;
}

}  // namespace morvalen::notifier
