// SPDX-License-Identifier: MIT
// The extraction of one gated Internet mail: its text is read once, the
// sender's address is taken from the REPLY-TO: or FROM: lines of its
// header block, and the message is accepted (its body given the first free
// number in the recipient's directory, the message marked received and,
// unless debugging, deleted) when that address is the one configured for
// the recipient, or rejected as junk (nothing written, the message left
// alone) when it is not.
//
// Every mail is to be delivered exactly once, whatever else uses the base
// and wherever the run is killed. Three things make that so.
//
// One hold of the base. Where the format has a base lock, it is held from
// the moment the message is looked up again until it has been deleted:
// its header is read again under the lock (it must still be there, for a
// configured recipient, not received and not deleted), its text is read,
// its file numbered, the message marked and deleted. No other writer, and
// no pack or purge, can move, take or change the message in between, and
// the text cannot be moved away while it is read (a pack that moved texts
// under a reader gave numbered files that held part of one mail, or one
// mail and the next).
//
// Files whose names say how far a delivery got. In the recipient's
// directory, with names that begin with a dot (nothing that takes the
// numbered files takes them), named after the mail's identity (which a
// pack that renumbers the base leaves as it is, see mail_identity):
//  1. the body is written whole to the work file ".morvalen-ID.tmp";
//  2. the work file gets its number by a hard link that never replaces a
//     file (a number another program took meanwhile is passed over);
//  3. the work file is renamed ".morvalen-ID.sent": the delivery record,
//     which says that the mail has its numbered file and that only the
//     mark in the base is still to come;
//  4. the message is marked received, and the mark is read back;
//  5. the delivery record is removed;
//  6. the message is deleted, and read back to see that it went.
// A run killed before 2 leaves a work file of one name, half-written or
// not: the next run removes it and extracts the message again. Killed
// between 2 and 3, it leaves a work file with a second name: the next run
// renames it to the delivery record, as step 3 would have. Killed between
// 3 and 5, it leaves the record: the next run that meets the message marks
// it and deletes it without writing it out again, and the record is kept
// when the collector has long since taken the numbered file. Killed after
// 4 the message is received and no run extracts it again; a record left
// behind is removed at the end of the next whole scan.
//
// Changes that did not stick. A mark that is not there when the message is
// read back (a read-only base, a file that could not be written) is undone
// on our side, but only when the message read back is demonstrably this
// mail, still unreceived: the delivery record is removed first and then
// the numbered file this run just linked, so that the message, still not
// received in the base, is delivered by a later run and only then. When
// the read-back does not find the mail under its number (another program
// moved, took or replaced it meanwhile, on a format without a base lock),
// the mark may have stuck where the message went: the numbered file and
// the delivery record stay, and the next run settles it (a mail it meets
// unreceived is marked without being written again; one that is received
// leaves only the record, which goes at the end of that scan). Either way
// the run stops there (exit code 97, the message named in the log), with
// the marker on that message: every later message would meet the same
// base, and a run that went on would carry the marker past a message that
// still waits. A mark that stuck but a delete that did not only leaves the
// message in the base, received: it is logged and the run goes on.
#ifndef MORVALEN_APP_EXTRACT_H_
#define MORVALEN_APP_EXTRACT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/core/engine.h"

namespace morvalen::notifier {

// The exit code of a run that stopped at a message it could not hand over
// (its mark did not stick, or the base lock could not be had).
inline constexpr int kExitNotHandedOver = 97;

struct Extraction {
  enum class Outcome {
    kNotNewMail,  // on a second look the message was gone, received or not ours
    kKept,        // still in the base: junk, not read whole, debugging, not deleted
    kDeleted,     // delivered (or found delivered) and deleted
    kStopped,     // not handed over; the run must stop at this message
  };
  Outcome outcome = Outcome::kNotNewMail;
  // The message's identity, where its text was read.
  std::string identity;
};

// Handles the message `key` of `engine`, which the scan found addressed to
// a configured recipient and not received, showing it as number `shown`.
// Works through the engine alone: the message is looked up again by key
// under the base lock, its header and text come from one cursor, the mark
// is an update by key that is read back, the delete a remove by key.
Extraction extract_message(Engine& engine, MessageKey key, int64_t shown);

// The work file and the delivery record of the mail with `identity`
// (mail_identity) in the directory of its recipient.
std::string work_file_path(const std::string& recipient, const std::string& identity);
std::string delivery_record_path(const std::string& recipient, const std::string& identity);

// Before a scan, in the directories of the configured recipients: work
// files a killed run left half-written are removed, those it had already
// numbered become delivery records. Returns the delivery records there are.
std::vector<std::string> tidy_work_files();

// After a whole scan, with what tidy_work_files returned: a record that no
// message claimed goes, unless a message still waiting in `engine`'s area
// (not deleted, not received, for a configured recipient) is the mail it
// names. The scan alone cannot tell: a pack that closes up the numbers
// while the run waits for the base lock moves the message the scan was at
// below the scan's place, and the scan passes it by; without its record
// the next run would deliver it again. So the area is looked through once
// more, under the base lock so that no pack moves messages meanwhile, and
// only when a record is left unclaimed; when the lock cannot be had, or a
// waiting text cannot be read whole, every record stays for a later run.
// A whole scan leaves no work file or record of its own behind.
void remove_work_files(Engine& engine, const std::vector<std::string>& records);

// The Internet address in a REPLY-TO: or FROM: line (the last word among
// words 2 to 20 holding an at sign, without the brackets around it), or
// empty. Logs the line it looks at.
std::string sender_address_of(const std::string& line);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_EXTRACT_H_
