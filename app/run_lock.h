// SPDX-License-Identifier: MIT
// One run at a time, per working directory and per area. Two runs over the
// same area both extract what neither has deleted yet, and each deletes
// what the other is still writing out, so mail is doubled or lost; a cron
// job beside a tosser's hook starts such pairs, and so does a run by hand
// from another directory with its own configuration naming the same area.
//
// A run therefore holds two exclusive locks (open-file-description locks,
// which no other open of the file in this process can drop, and which a
// killed run loses with its process) from the start of the scan to its end:
//  * "MORVALEN.LCK" in the working directory, which keeps the marker, the
//    log and the recipient directories to one run;
//  * one byte of "morvalen-areas.lck" in the directory of the area's base
//    files, which keeps the area to one run whatever its working
//    directory. The byte is the base's own (taken from the name of its
//    first file as the file system spells it), so runs on different bases
//    of one directory (husky keeps all its bases in one) never wait for
//    each other, while the boards of one Hudson base, which share its
//    files and its counts, take turns. The file is the notifier's own: no FidoNet program
//    locks it, so the lock cannot get in the way of the locks other
//    programs take on the base's files. Where that directory cannot take
//    the file (a read-only base directory) or has no record locks, the
//    lock goes to the system's temporary directory instead, under a name
//    made from the device and inode of the base's directory, which every
//    run naming that area finds whatever path it spells.
// A second run waits for both a bounded time in all and then gives up with
// its own exit code, leaving everything as it was. The lock files are
// created once and never cut or removed: a run that removed one at its end
// could let a third run lock a new file while the second still waits on
// the old one, and two runs would go at once again.
#ifndef MORVALEN_APP_RUN_LOCK_H_
#define MORVALEN_APP_RUN_LOCK_H_

#include <cstdint>
#include <string>

#include "tools/common/area_turns.h"

namespace morvalen::notifier {

inline constexpr const char* kRunLockFileName = "MORVALEN.LCK";
using common::kAreaLockFileName;
// How long a second run waits for the first one by default.
inline constexpr uint32_t kRunLockWaitSeconds = 60;
// The exit code of a run that gave up waiting.
inline constexpr int kExitAnotherRun = 98;

// Takes the working directory's lock, waiting while another run holds it.
// Gives up after the wait with "Another Morvalen run is busy in this
// directory; gave up after N seconds" on the console and in the log, and
// exit code 98. A lock file that cannot be made or locked ends the run with
// its I/O error number.
void take_run_lock();

// Takes the lock of the area `area_id`, whose base has been opened,
// waiting what is left of the same bound. Gives up with "Another Morvalen
// run is busy with area ID; gave up after N seconds" and exit code 98. A
// base whose directory does not exist ends the run as an area that cannot
// be opened ("Unable to open input message base", exit code 4).
void take_area_lock(const std::string& area_id);

// Between two mails, with the base lock released: when another of our
// programs requests a turn on the area (tools/common/area_turns.h), leaves
// the base lock alone for a moment, so that the waiter's next try gets it
// (a pack or purge then holds it while it works, and the next mail waits
// for it as for any writer). Gives at most two turns a second, and looks
// for requests every 20 ms, not at every mail.
void give_a_requested_turn();

// Releases both locks (closing their files); nothing for those not held.
void release_run_lock();

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_RUN_LOCK_H_
