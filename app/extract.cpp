// SPDX-License-Identifier: MIT
#include "app/extract.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "app/config.h"
#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

// The recipient directory and the file number are joined with the
// platform's separator; the platform layer also takes "\".
constexpr char kDirectorySeparator = '/';
constexpr const char* kWorkFilePrefix = ".morvalen-";
constexpr const char* kWorkFileSuffix = ".tmp";

// The output file for file number k of a recipient: the recipient's
// directory and the number in four digits (five from 10000 on).
std::string output_path(const std::string& recipient, int32_t k) {
  return recipient + kDirectorySeparator + padded_number(k, 4, '0');
}

// The first file number not in use yet; numbers freed by removed files are
// used again. One listing of the recipient's directory answers for every
// number: looking each name up in turn made the k-th message to a
// recipient cost k lookups.
int32_t first_free_number(const std::string& recipient) {
  const std::vector<std::string> names = file_names_in(recipient);
  const std::unordered_set<std::string> taken(names.begin(), names.end());
  int32_t k = 1;
  while (taken.count(padded_number(k, 4, '0')) != 0) ++k;
  return k;
}

// The number of names the file has; 0 when it does not exist.
uint32_t link_count_of(const std::string& path) {
  platform::PathInfo info;
  if (platform::path_info(path, &info) != platform::kOk || !info.is_plain_file) return 0;
  return info.link_count;
}

// Gives the finished work file the first free number from `k` on. The
// link is exclusive: a number that another writer took in the meantime is
// passed over, never shared. Returns the path it got.
std::string publish(const std::string& work_path, const std::string& recipient, int32_t k) {
  while (true) {
    std::string path = output_path(recipient, k);
    uint16_t error = platform::link_file(work_path, path);
    if (error == platform::kOk) return path;
    if (error != platform::kFileExists) end_process(error);
    ++k;
  }
}

// Takes one line of the text: the sender address from the header block,
// and every body line but control lines into the work file.
struct MessageReader {
  std::string path;
  bool in_body = false;

  void take(const std::string& line) {
    std::string& sender = run_settings().sender_address;
    std::string keyword = upcase_text(first_word(line));
    if (!in_body && (keyword == "REPLY-TO:" || keyword == "FROM:")) {
      // A REPLY-TO: line wins over FROM:, whichever comes first.
      if (sender.empty() || keyword == "REPLY-TO:") sender = sender_address_of(line);
    }
    if (line.empty()) in_body = true;
    if (in_body && (line.empty() || static_cast<uint8_t>(line[0]) != 0x01)) append_line(path, line);
  }
};

// Reads the whole text into `reader`. Body lines are wrapped at the line
// width; a header line is taken whole, its wrapped pieces joined again: a
// long encoded From: line would otherwise lose its address to the next
// piece, and that piece could pass for a header line of its own.
void read_text(MessageBase& base, MessageReader& reader) {
  std::string header_line;
  base.start_text();
  while (!base.end_of_text()) {
    std::string line = base.get_line(kLineWidth);
    // A line that comes back together with the end of the text still
    // counts; only a read that found nothing left (an empty, wrapped line)
    // ends the text without a line of its own.
    if (base.end_of_text() && line.empty() && base.line_was_wrapped()) break;
    if (!reader.in_body && base.line_was_wrapped() && !base.end_of_text()) {
      header_line += line;
      continue;
    }
    reader.take(header_line + line);
    header_line.clear();
  }
  if (!header_line.empty()) reader.take(header_line);
}

// Marks the current message received and, unless debugging, deletes it.
// The work file goes between the two: once the message is marked, no run
// extracts it again, and until then the work file's second name tells the
// next run that it was delivered. Returns whether it was deleted.
bool accept_current_message(const std::string& work_path) {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  base.set_received(true);
  base.rewrite_header();
  erase_file(work_path);
  if (settings.debug_mode) return false;
  base.delete_message();
  return true;
}

}  // namespace

std::string work_file_path(const std::string& recipient, const std::string& identity) {
  return recipient + kDirectorySeparator + kWorkFilePrefix + identity + kWorkFileSuffix;
}

void remove_work_files(bool only_unfinished) {
  for (const std::string& recipient : configured_recipients()) {
    platform::DirSearch search;
    const uint8_t mask = platform::kAttrHidden | platform::kAttrReadOnly | platform::kAttrArchive;
    std::vector<std::string> found;
    const std::string pattern = recipient + kDirectorySeparator + kWorkFilePrefix + "*" + kWorkFileSuffix;
    for (uint16_t status = search.find_first(pattern, mask); status == platform::kOk; status = search.find_next()) {
      if ((search.entry().attributes & platform::kAttrDirectory) == 0) found.push_back(search.entry().name);
    }
    for (const std::string& name : found) {
      std::string path = recipient + kDirectorySeparator + name;
      if (!only_unfinished || link_count_of(path) == 1) platform::delete_file(path);
    }
  }
}

std::string sender_address_of(const std::string& line) {
  write_log("ToInternet Line=\"" + line + "\"");
  std::string address;
  for (uint8_t i = 2; i <= 20; ++i) {
    std::string word = word_of(line, i);
    if (word.find('@') != std::string::npos) address = word;
  }
  if (!address.empty() && (address[0] == '(' || address[0] == '[' || address[0] == '<')) {
    address = address.size() >= 2 ? address.substr(1, address.size() - 2) : std::string();
  }
  return address;
}

bool extract_message(const std::string& identity) {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  const std::string number = long_to_text(base.get_message_number());
  console_write_line("");
  console_write("Morvalen message found...");
  settings.sender_address.clear();
  write_log("Morvalen msg #" + number + " at " + log_time_stamp() + " for " + settings.recipient_name);

  MessageReader reader;
  reader.path = work_file_path(settings.recipient_name, identity);
  if (link_count_of(reader.path) >= 2) {
    // An earlier run gave this very message its numbered file and was
    // stopped before it could mark the message: finish that instead of
    // delivering the mail twice.
    console_write_line(settings.recipient_name + ": delivered before");
    write_log("Message #" + number + " was delivered by an interrupted run; marked received now");
    return accept_current_message(reader.path);
  }
  erase_file(reader.path);  // half-written by a killed run

  int32_t k = first_free_number(settings.recipient_name);
  console_write_line(settings.recipient_name + ": " + output_path(settings.recipient_name, k));

  read_text(base, reader);

  if (base.text_incomplete()) {
    // Accepting would deliver a cut mail and delete the rest of it.
    erase_file(reader.path);
    write_log("Message #" + number + " not read whole; left in the base");
    return false;
  }
  if (upcase_text(settings.sender_address) != upcase_text(recipient_address(settings.recipient_name))) {
    erase_file(reader.path);
    write_log("Message from wrong sender (" + settings.sender_address + "). Probably SPAM!");
    return false;
  }
  // A text without an empty line has no body and writes no file.
  if (is_file_present(reader.path)) {
    std::string path = publish(reader.path, settings.recipient_name, k);
    if (path != output_path(settings.recipient_name, k)) {
      // Another program took the number shown while the text was read.
      console_write_line(settings.recipient_name + ": " + path);
    }
  }
  return accept_current_message(reader.path);
}

}  // namespace morvalen::notifier
