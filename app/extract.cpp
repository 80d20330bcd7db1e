// SPDX-License-Identifier: MIT
#include "app/extract.h"

#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "app/config.h"
#include "app/file_numbers.h"
#include "app/message_identity.h"
#include "app/mail_text.h"
#include "app/notifier_text.h"
#include "app/run_settings.h"
#include "app/scan.h"
#include "app/text_file.h"

namespace morvalen::notifier {
namespace {

// The recipient directory and the file number are joined with the
// platform's separator; the platform layer also takes "\".
constexpr char kDirectorySeparator = '/';
constexpr const char* kWorkFilePrefix = ".morvalen-";
constexpr const char* kWorkFileSuffix = ".tmp";
constexpr const char* kRecordSuffix = ".sent";

// The output file for file number k of a recipient: the recipient's
// directory and the number in four digits (five from 10000 on).
std::string output_path(const std::string& recipient, int32_t k) {
  return recipient + kDirectorySeparator + padded_number(k, 4, '0');
}

// The recipient's directory as the file system spells it, and what the
// run knows of its file numbers: both found the first time the run
// delivers there. The names below the directory are this program's own
// and are used exactly as spelled.
RecipientDirectory& directory_of(const std::string& recipient) {
  std::map<std::string, RecipientDirectory>& known = run_settings().recipient_directories;
  auto found = known.find(recipient);
  if (found == known.end()) {
    std::string path;
    FileNumbers numbers(file_names_in(recipient, &path));
    found = known.emplace(recipient, RecipientDirectory{std::move(path), std::move(numbers)}).first;
  }
  return found->second;
}

// The number of names the file has; 0 when it does not exist.
uint32_t link_count_of(const std::string& path) {
  platform::PathInfo info;
  if (platform::path_info(path, &info) != platform::kOk || !info.is_plain_file) return 0;
  return info.link_count;
}

// Why the run stops: in the log, and on the console for whoever (or
// whichever cron mail) watches the run.
void report_stop(const std::string& text) {
  write_log(text);
  console_write_line("");
  console_write_line(text);
}


// Stands `cursor` on the message `key`; false when no message, or only a
// deleted one, has that key.
bool seek_key(Cursor& cursor, MessageKey key) {
  cursor.seek(key);
  return cursor.valid() && cursor.header().key == key && !cursor.header().deleted;
}

// Writes `body` to a new work file at `path`, in one piece. A failure ends
// the run (the message is untouched) and leaves no work file.
void write_work_file(const std::string& path, const std::string& body) {
  platform::Handle handle = platform::kNoHandle;
  uint16_t error = platform::create_new_file_as_spelled(path, &handle);
  if (error == platform::kFileExists) {
    // Not tidied away before the scan: nothing of it counts.
    platform::delete_as_spelled(path);
    error = platform::create_new_file_as_spelled(path, &handle);
  }
  if (error != platform::kOk) end_process(error);
  uint32_t written = 0;
  error = platform::write_file(handle, body.data(), static_cast<uint32_t>(body.size()), &written);
  uint16_t close_error = platform::close_file(handle);
  if (error == platform::kOk) error = close_error;
  if (error != platform::kOk) {
    platform::delete_as_spelled(path);
    end_process(error);
  }
}

// Gives the finished work file the first free number from `k` on in
// `directory`. The link is exclusive: a number that another writer took in
// the meantime is passed over, never shared. Returns the number it got;
// the directory's numbers learn it and every number passed over.
int32_t publish(const std::string& work_path, RecipientDirectory& directory, int32_t k) {
  while (true) {
    uint16_t error = platform::link_as_spelled(work_path, output_path(directory.path, k));
    if (error != platform::kOk && error != platform::kFileExists) end_process(error);
    directory.numbers.take(k);
    if (error == platform::kOk) return k;
    k = directory.numbers.first_free();
  }
}

// The sender's address from the header block: a REPLY-TO: line wins over
// FROM:, whichever comes first.
std::string sender_of(const std::vector<std::string>& header_lines) {
  std::string sender;
  for (const std::string& line : header_lines) {
    std::string keyword = upcase_text(first_word(line));
    if (keyword != "REPLY-TO:" && keyword != "FROM:") continue;
    if (sender.empty() || keyword == "REPLY-TO:") sender = sender_address_of(line);
  }
  return sender;
}

// What reading a message back after its mark showed.
enum class MarkSeen {
  kStuck,     // the mail is there, received
  kNotStuck,  // the mail is there and still not received: the mark failed
  kUnknown,   // the mail is not under its number any more (moved, taken or
              // replaced meanwhile): whether the mark stuck cannot be seen
};

// Marks the message received and reads it back. What the update answers
// is not enough: only what the base holds afterwards tells whether the
// change stuck, and only when the message under the key is still this mail
// (`mail`, its mail_identity): a renumbering writer may have moved it, the
// mark with it, and put another message in its place. Leaves the cursor on
// the message when it was found.
MarkSeen mark_received(Engine& engine, Cursor& cursor, MessageKey key, const std::string& mail) {
  HeaderChange change;
  change.set = {Attribute::received};
  (void)engine.update(key, change);
  if (!seek_key(cursor, key)) return MarkSeen::kUnknown;
  const Header header = cursor.header();
  StoredText text;
  if (!cursor.read_bytes(&text).ok() || mail_identity(header, engine.rules(), text.bytes) != mail) {
    return MarkSeen::kUnknown;
  }
  return header.attributes.has(Attribute::received) ? MarkSeen::kStuck : MarkSeen::kNotStuck;
}

// Deletes the message and reads back that it went (or is marked deleted,
// where the format keeps deleted messages).
bool delete_and_check(Engine& engine, Cursor& cursor, MessageKey key) {
  (void)engine.remove(key);
  return !seek_key(cursor, key);
}

// The message is marked; the rest is the deletion, unless debugging.
Extraction::Outcome finish(Engine& engine, Cursor& cursor, MessageKey key, const std::string& shown) {
  if (run_settings().debug_mode) return Extraction::Outcome::kKept;
  if (!delete_and_check(engine, cursor, key)) {
    write_log("Message #" + shown + " was marked received but could not be deleted; it stays in the base, received");
    return Extraction::Outcome::kKept;
  }
  return Extraction::Outcome::kDeleted;
}

// An earlier run gave this very message its numbered file and was stopped
// before the mark stuck: the mark is all that is left to do.
Extraction::Outcome finish_earlier_delivery(Engine& engine, Cursor& cursor, MessageKey key, const std::string& shown,
                                            const std::string& record, const std::string& mail) {
  write_log("Message #" + shown + " was delivered by an interrupted run; marked received now");
  switch (mark_received(engine, cursor, key, mail)) {
    case MarkSeen::kStuck:
      break;
    case MarkSeen::kNotStuck:
      // The record stays, so that no later run writes the mail out again.
      report_stop("Message #" + shown + " could not be marked received (is the base read-only?); it was delivered " +
                  "before, the run stops here and the next one marks it");
      return Extraction::Outcome::kStopped;
    case MarkSeen::kUnknown:
      report_stop("Message #" + shown + " was moved by another program while it was marked received; it was " +
                  "delivered before, the run stops here and the next one settles it");
      return Extraction::Outcome::kStopped;
  }
  platform::delete_as_spelled(record);
  return finish(engine, cursor, key, shown);
}

// Takes back a delivery whose mark did not stick: the record first, so
// that a run killed in between delivers the mail again rather than never,
// then the numbered file, if it is still the one this run linked.
void take_back(const std::string& record, RecipientDirectory& directory, int32_t k) {
  const std::string numbered = output_path(directory.path, k);
  platform::PathInfo ours, now;
  const bool known = platform::path_info(record, &ours) == platform::kOk;
  platform::delete_as_spelled(record);
  if (known && platform::path_info(numbered, &now) == platform::kOk && now.device == ours.device &&
      now.inode == ours.inode && platform::delete_as_spelled(numbered) == platform::kOk) {
    directory.numbers.free(k);
  }
}

// The work files and delivery records in a recipient's directory.
std::vector<std::string> work_files_of(const std::string& recipient) {
  platform::DirSearch search;
  const uint8_t mask = platform::kAttrHidden | platform::kAttrReadOnly | platform::kAttrArchive;
  std::vector<std::string> paths;
  const std::string pattern = recipient + kDirectorySeparator + kWorkFilePrefix + "*";
  for (uint16_t status = search.find_first(pattern, mask); status == platform::kOk; status = search.find_next()) {
    const platform::DirEntry& entry = search.entry();
    if ((entry.attributes & platform::kAttrDirectory) != 0) continue;
    const std::string& name = entry.name;
    if (name.ends_with(kWorkFileSuffix) || name.ends_with(kRecordSuffix)) {
      paths.push_back(recipient + kDirectorySeparator + name);
    }
  }
  return paths;
}

// The names of the delivery records of the mail waiting in `engine`'s
// area, looked through under the base lock; false when the lock cannot be
// had or a waiting text cannot be read whole (its mail cannot be named).
bool waiting_record_names(Engine& engine, std::unordered_set<std::string>* names) {
  EngineLockHold hold(engine);
  if (!hold.status().ok()) return false;
  std::unique_ptr<Cursor> cursor = engine.cursor();
  for (cursor->seek(kLowestNumber); cursor->valid(); cursor->next()) {
    const Header& header = cursor->header();
    if (header.deleted || header.attributes.has(Attribute::received) ||
        !is_configured_recipient(upcase_text(clean_line(header.to)))) {
      continue;
    }
    StoredText text;
    if (!cursor->read_bytes(&text).ok() || text.incomplete) return false;
    names->insert(kWorkFilePrefix + mail_identity(header, engine.rules(), text.bytes) + kRecordSuffix);
  }
  return true;
}

}  // namespace

std::string work_file_path(const std::string& recipient, const std::string& identity) {
  return recipient + kDirectorySeparator + kWorkFilePrefix + identity + kWorkFileSuffix;
}

std::string delivery_record_path(const std::string& recipient, const std::string& identity) {
  return recipient + kDirectorySeparator + kWorkFilePrefix + identity + kRecordSuffix;
}

std::vector<std::string> tidy_work_files() {
  std::vector<std::string> records;
  for (const std::string& recipient : configured_recipients()) {
    for (std::string& path : work_files_of(recipient)) {
      if (path.ends_with(kRecordSuffix)) {
        records.push_back(std::move(path));
        continue;
      }
      // A second name is the number it got: killed before its record.
      if (link_count_of(path) >= 2) {
        std::string record = path.substr(0, path.size() - std::string_view(kWorkFileSuffix).size()) + kRecordSuffix;
        if (platform::move_file(path, record) == platform::kOk) {
          records.push_back(std::move(record));
          continue;
        }
      }
      platform::delete_file(path);
    }
  }
  return records;
}

void remove_work_files(Engine& engine, const std::vector<std::string>& records) {
  // The records that messages claimed (and removed) are gone already.
  std::vector<std::string> unclaimed;
  for (const std::string& path : records) {
    if (platform::exists_as_spelled(path)) unclaimed.push_back(path);
  }
  if (unclaimed.empty()) return;
  std::unordered_set<std::string> waiting;
  if (!waiting_record_names(engine, &waiting)) return;
  for (const std::string& path : unclaimed) {
    const std::string name = path.substr(path.rfind(kDirectorySeparator) + 1);
    if (waiting.count(name) == 0) platform::delete_file(path);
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

Extraction extract_message(Engine& engine, MessageKey key, int64_t shown_number) {
  using Outcome = Extraction::Outcome;
  std::string shown = long_to_text(static_cast<int32_t>(shown_number));
  EngineLockHold hold(engine);
  if (!hold.status().ok()) {
    report_stop("Message #" + shown + " left in the base: another program kept the base locked; the run stops here");
    return {Outcome::kStopped, ""};
  }
  // Whatever happened since the scan read the header, under the lock the
  // base is as it stays until this message is done.
  std::unique_ptr<Cursor> cursor = engine.cursor();
  if (!seek_key(*cursor, key) || cursor->header().attributes.has(Attribute::received)) return {};
  const Header header = cursor->header();
  const std::string recipient = upcase_text(clean_line(header.to));
  if (!is_configured_recipient(recipient)) return {};
  StoredText text;
  if (!cursor->read_bytes(&text).ok()) {
    text = StoredText();
    text.incomplete = true;
  }
  // The text is a view into the cursor's buffer: everything made of it is
  // made before the cursor moves.
  Extraction result{Outcome::kKept, message_identity(header, engine.rules(), text.bytes)};
  const std::string mail = mail_identity(header, engine.rules(), text.bytes);
  const MailText parts = split_mail_text(text.bytes);
  const bool incomplete = text.incomplete;
  shown = long_to_text(static_cast<int32_t>(header.shown));

  console_write_line("");
  console_write("Morvalen message found...");
  write_log("Morvalen msg #" + shown + " at " + log_time_stamp() + " for " + recipient);
  RecipientDirectory& directory = directory_of(recipient);
  const std::string record = delivery_record_path(directory.path, mail);
  if (platform::exists_as_spelled(record)) {
    console_write_line(recipient + ": delivered before");
    result.outcome = finish_earlier_delivery(engine, *cursor, key, shown, record, mail);
    return result;
  }
  const int32_t k = directory.numbers.first_free();
  console_write_line(recipient + ": " + output_path(recipient, k));

  const std::string sender = sender_of(parts.header_lines);
  if (incomplete) {
    // Accepting would deliver a cut mail and delete the rest of it.
    write_log("Message #" + shown + " not read whole; left in the base");
    return result;
  }
  if (upcase_text(sender) != upcase_text(recipient_address(recipient))) {
    write_log("Message from wrong sender (" + sender + "). Probably SPAM!");
    return result;
  }
  // A text without an empty line has no body and writes no file.
  int32_t numbered = 0;
  if (!parts.body.empty()) {
    const std::string work = work_file_path(directory.path, mail);
    write_work_file(work, parts.body);
    numbered = publish(work, directory, k);
    // Another program took the number shown while the text was read.
    if (numbered != k) console_write_line(recipient + ": " + output_path(recipient, numbered));
    if (uint16_t error = platform::move_as_spelled(work, record); error != platform::kOk) end_process(error);
  }
  switch (mark_received(engine, *cursor, key, mail)) {
    case MarkSeen::kStuck:
      break;
    case MarkSeen::kNotStuck:
      // Demonstrably not received: the file goes again, and the next run
      // delivers the mail, once.
      if (numbered != 0) take_back(record, directory, numbered);
      report_stop("Message #" + shown + " could not be marked received (is the base read-only?)" +
                  (numbered == 0 ? std::string() : "; " + output_path(recipient, numbered) + " was taken back") +
                  "; the run stops here and the next one tries again");
      result.outcome = Outcome::kStopped;
      return result;
    case MarkSeen::kUnknown:
      // The mark may well have stuck on the message where it went: taking
      // the file back could lose the mail for good. The file and its
      // record stay; the next run that meets the mail unreceived marks it
      // without writing it again, and a mail found received leaves only
      // the record, which that run removes.
      report_stop("Message #" + shown + " was moved by another program while it was marked received" +
                  (numbered == 0 ? std::string() : "; " + output_path(recipient, numbered) + " is kept") +
                  "; the run stops here and the next one settles it");
      result.outcome = Outcome::kStopped;
      return result;
  }
  if (numbered != 0) platform::delete_as_spelled(record);
  result.outcome = finish(engine, *cursor, key, shown);
  return result;
}

}  // namespace morvalen::notifier
