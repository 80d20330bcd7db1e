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

// The output file for file number k of a recipient: the recipient's
// directory and the number in four digits (five from 10000 on).
std::string output_path(const std::string& recipient, int32_t k) {
  return recipient + kDirectorySeparator + padded_number(k, 4, '0');
}

// The first output path whose file does not exist yet; numbers freed by
// removed files are used again. One listing of the recipient's directory
// answers for every number: looking each name up in turn made the k-th
// message to a recipient cost k lookups.
std::string first_free_output_path(const std::string& recipient) {
  const std::vector<std::string> names = file_names_in(recipient);
  const std::unordered_set<std::string> taken(names.begin(), names.end());
  int32_t k = 1;
  while (taken.count(padded_number(k, 4, '0')) != 0) ++k;
  return output_path(recipient, k);
}

// Takes one line of the text: the sender address from the header block,
// and every body line but control lines into the output file.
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

}  // namespace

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

void extract_message() {
  RunSettings& settings = run_settings();
  MessageBase& base = *settings.area_base;
  console_write_line("");
  console_write("Morvalen message found...");
  settings.sender_address.clear();
  write_log("Morvalen msg #" + long_to_text(base.get_message_number()) + " at " + log_time_stamp() +
            " for " + settings.recipient_name);

  MessageReader reader;
  reader.path = first_free_output_path(settings.recipient_name);
  console_write_line(settings.recipient_name + ": " + reader.path);

  // Every line of the text is taken, the last one included: a line that
  // comes back together with the end of the text still counts, and only a
  // read that found nothing left (an empty, wrapped line) ends the text
  // without a line of its own.
  base.start_text();
  while (!base.end_of_text()) {
    std::string line = base.get_line(kLineWidth);
    if (base.end_of_text() && line.empty() && base.line_was_wrapped()) break;
    reader.take(line);
  }

  if (upcase_text(settings.sender_address) != upcase_text(recipient_address(settings.recipient_name))) {
    erase_file(reader.path);
    write_log("Message from wrong sender (" + settings.sender_address + "). Probably SPAM!");
    return;
  }
  base.set_received(true);
  base.rewrite_header();
  if (!settings.debug_mode) base.delete_message();
}

}  // namespace morvalen::notifier
