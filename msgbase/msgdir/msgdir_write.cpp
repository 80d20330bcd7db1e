// SPDX-License-Identifier: MIT
// Storing a new message: its file's bytes made from the whole message, then
// written whole and given the first free number above the highest.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/message_text.h"
#include "msgbase/core/text.h"
#include "msgbase/msgdir/msgdir_engine.h"
#include "msgbase/msgdir/msgdir_errors.h"
#include "msgbase/msgdir/msgdir_records.h"

namespace morvalen {

using namespace msgdir;

namespace {

// Numbers tried when other programs keep taking the next one first, and
// after how many of them the directory is searched again.
constexpr int kCreateAttempts = 256;
constexpr int kSearchAfter = 16;
// A work file this old belongs to a writer that was killed: a live one
// names its file within moments of writing it.
constexpr int64_t kStaleWorkFileNs = 10LL * 60 * 1'000'000'000;
constexpr int kWorkNameAttempts = 100;

// A work name of our own kind that no other writer picks at the same moment.
std::string random_work_name() {
  static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                static_cast<uint64_t>(platform::clock_now_ns())};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return std::string(kWorkFilePrefix) + suffix;
}

// An address of a node: a net or a node that is not 0 (0:0/0 and 2:0/0
// name nobody; a message without a destination has one of them).
bool names_a_node(const NetAddress& address) { return address.net != 0 || address.node != 0; }

// The control lines that carry what the header cannot hold: INTL with both
// zones, FMPT and TOPT with the points. INTL is a netmail line: it goes
// into netmail, and into mail of an area whose kind is not stated when both
// its addresses name nodes (mail between two nodes is netmail), never into
// echomail (tossers export it inside echomail packets) and never with an
// address that names no node. It carries zone:net/node only; an address
// without a zone is in the zone of the other (a message within one zone),
// rather than in whatever zone a reader takes by default.
std::vector<std::string> address_lines(const Header& header, AreaKind kind) {
  std::vector<std::string> lines;
  NetAddress dest = header.dest, orig = header.orig;
  const bool netmail = kind != AreaKind::kEcho && names_a_node(dest) && names_a_node(orig);
  if (netmail && (dest.zone != 0 || orig.zone != 0)) {
    if (dest.zone == 0) dest.zone = orig.zone;
    if (orig.zone == 0) orig.zone = dest.zone;
    dest.point = orig.point = 0;
    lines.push_back("INTL " + address_to_text(dest) + " " + address_to_text(orig));
  }
  if (header.orig.point != 0) lines.push_back("FMPT " + number_to_text(header.orig.point));
  if (header.dest.point != 0) lines.push_back("TOPT " + number_to_text(header.dest.point));
  return lines;
}

// A control line this format writes from the addresses; one the message
// brings along (read from another *.MSG base) would stand twice.
bool carries_address(std::string_view line) {
  return starts_with_control_keyword(line) && (line.size() == 4 || line[4] == ' ');
}

}  // namespace

Status MsgDirEngine::append(const MessageValue& message, MessageKey* key) {
  *key = 0;
  if (Status refused = refuse_if_read_only(); !refused.ok()) return refused;
  forget_stored();
  const Header& h = message.header;
  std::vector<std::string> control = address_lines(h, area_kind_);
  for (const std::string& line : message.control_lines) {
    if (!carries_address(line)) control.push_back(line);
  }
  const std::string text = compose_text(control, message.body, message.trailer);
  if (text.size() > kMaxTextBytes) {
    return Status(StatusCode::kTooLong, kErrorTextTooLong, directory_);
  }
  if (text.find('\0') != std::string::npos) {
    return Status(StatusCode::kInvalid, kErrorNulInText, directory_);
  }

  std::vector<uint8_t> bytes(kHeaderSize + text.size() + 1, 0);
  uint8_t* p = bytes.data();
  text_to_fixed(h.from, kNameLength + 1, p + kFromName);
  text_to_fixed(h.to, kNameLength + 1, p + kToName);
  text_to_fixed(h.subject, kSubjectLength + 1, p + kSubject);
  put_header_date(h.written, p + kDateTime);
  encode_fixed16(p + kDestNode, h.dest.node);
  encode_fixed16(p + kOrigNode, h.orig.node);
  encode_fixed16(p + kCost, h.cost);
  encode_fixed16(p + kOrigNet, h.orig.net);
  encode_fixed16(p + kDestNet, h.dest.net);
  // The DOS stamp keeps seconds in two-second steps; the date text, whole.
  encode_dos_stamp(p + kDateWritten, h.written == DateTime{} ? 0 : pack_date_time(h.written));
  encode_dos_stamp(p + kDateArrived, now_packed());
  encode_fixed16(p + kReplyTo, static_cast<uint16_t>(h.reply_to));
  encode_fixed16(p + kAttribute, word_of_attributes(h.attributes, 0));
  encode_fixed16(p + kNextReply, static_cast<uint16_t>(h.next_reply));
  std::copy(text.begin(), text.end(), p + kHeaderSize);

  // Our other programs change nothing meanwhile (a renumbering pack would
  // free numbers below the one chosen); other *.MSG writers take no lock,
  // and a name is never taken twice whatever they do (give_number).
  EngineLockHold hold(*this);
  if (!hold.status().ok()) return hold.status();
  int32_t number = 0;
  if (Status stored = store(bytes, &number); !stored.ok()) return stored;
  *key = number;
  just_stored_.bytes = std::move(bytes);
  just_stored_.number = number;
  return Status();
}

// The message is written whole before it gets its number: a writer killed
// at any moment leaves either no numbered file or a whole one, never a cut
// message that readers take for mail. Where the file system can, the file
// has no name at all until then (nothing is left behind by a kill, and the
// directory changes once); elsewhere it is written under a work name,
// linked to its number and the work name removed. On a failure nothing is
// stored.
Status MsgDirEngine::store(const std::vector<uint8_t>& bytes, int32_t* number) {
  // The first number is the one above the highest before anything is
  // made (2 in an empty directory, whose highest number counts as 1): a
  // directory changed by more than our last message would be searched
  // again for every message.
  look_before_storing();
  const int32_t first = std::max(1, numbers_.highest()) + 1;
  uint16_t error = store_unnamed(bytes, first, number);
  if (error == platform::kNoLockService) error = store_through_work_file(bytes, first, number);
  if (error != 0) {
    numbers_.forget();
    if (error == kMsgDirNumbersExhausted) return Status(StatusCode::kNoSpace, error, directory_);
    return Status::from_platform(error, directory_);
  }
  // After the last change to the directory: its stamp then shows all our
  // own changes, and the next refresh need not search it again.
  // The directory as our change left it: one look at the directory held
  // open, where there is one.
  platform::PathInfo now;
  const platform::Handle directory = directory_handle();
  const bool seen = directory != platform::kNoHandle && platform::file_info_of(directory, &now) == 0;
  numbers_.note_created(directory_, *number, message_file_name(*number), just_stored_.file.inode,
                        seen ? &now : nullptr);
  return Status();
}

// The directory as it is before a message is stored: through the
// directory held open, whose path (which another directory may have taken
// meanwhile) is looked at as often as a walk looks at it.
void MsgDirEngine::look_before_storing() {
  const int64_t now = platform::clock_now_ns();
  platform::PathInfo seen;
  const platform::Handle directory = now - looked_at_ns_ < kWalkLookNs ? directory_handle() : platform::kNoHandle;
  if (directory != platform::kNoHandle && platform::file_info_of(directory, &seen) == 0) {
    numbers_.refresh(directory_, seen);
    return;
  }
  numbers_.refresh(directory_);
  looked_at_ns_ = now;
}

uint16_t MsgDirEngine::store_unnamed(const std::vector<uint8_t>& bytes, int32_t first,
                                     int32_t* number) {
  // In the directory held open where it can be: its path is then not
  // walked again for the file and for its name.
  const platform::Handle directory = directory_handle();
  platform::Handle handle = platform::kNoHandle;
  uint16_t error = directory != platform::kNoHandle ? platform::create_unnamed_file(directory, &handle)
                                                    : platform::create_unnamed_file(directory_, &handle);
  if (error != 0) return error;
  // Work files of writers that could not make unnamed files, killed long
  // ago; after our own file was made, so a base we may not write is left
  // as it is.
  sweep_stale_work_files();
  // Not committed to the disk before it gets its number: a kill cannot cut
  // what is written (the bytes are the kernel's once write returns), and a
  // commit per message would make storing a packet of mail many times
  // slower than any tosser; JAM and Squish writers do not commit each
  // message either.
  uint32_t written = 0;
  error = platform::write_file(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  if (error == 0) {
    error = give_number(first, number, [this, handle, directory](const std::string& name) {
      return directory != platform::kNoHandle
                 ? platform::name_unnamed_file(handle, directory, name.substr(directory_.size()))
                 : platform::name_unnamed_file(handle, name);
    });
  }
  // Which file it is, for a change of it soon after.
  if (error == 0) platform::file_info_of(handle, &just_stored_.file);
  // Unnamed, the file goes with its last handle.
  platform::close_file(handle);
  return error;
}

uint16_t MsgDirEngine::store_through_work_file(const std::vector<uint8_t>& bytes, int32_t first,
                                               int32_t* number) {
  std::string work_name;
  platform::Handle handle = platform::kNoHandle;
  uint16_t error = platform::kFileExists;
  for (int attempt = 0; attempt < kWorkNameAttempts && error == platform::kFileExists; ++attempt) {
    work_name = new_work_name();
    error = platform::create_new_file(work_name, &handle);
  }
  if (error != 0) return error;
  // Nobody else has the new file open yet: no sharing conflict to retry.
  uint32_t written = 0;
  error = platform::write_file(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  const uint16_t close_error = platform::close_file(handle);
  if (error == 0) error = close_error;
  if (error != 0) {
    platform::delete_file(work_name);  // ours alone, cut short (a full disk)
    return error;
  }
  // After our own file was created: a base we may not write is left as it is.
  sweep_stale_work_files();
  error = give_number(first, number, [&work_name](const std::string& name) {
    return platform::link_file(work_name, name);
  });
  // Once numbered, the file has two names (or only the number, where the
  // file system has no links and the name was moved). A work name that
  // cannot be removed leaves the message standing; it is swept later.
  if (error == 0) platform::path_info(directory_ + message_file_name(*number), &just_stored_.file);
  platform::delete_file(work_name);
  return error;
}

// A name is never replaced: when another program has taken the number
// since the directory was last searched, the next number is tried, rather
// than that message overwritten. One attempt per number: searching the
// directory again before each would lose every race against a writer that
// stores faster than a search takes (a tosser unpacking a packet), and what
// holds the name may be something the search does not count at all (a
// directory, a link). A run of taken numbers longer than kSearchAfter sends
// us to search again, past what the others stored.
uint16_t MsgDirEngine::give_number(int32_t first, int32_t* number,
                                   const std::function<uint16_t(const std::string&)>& name_file) {
  uint16_t error = platform::kFileExists;
  int32_t candidate = first;
  for (int attempt = 0; attempt < kCreateAttempts && error == platform::kFileExists; ++attempt) {
    if (attempt > 0 && attempt % kSearchAfter == 0) {
      numbers_.forget();
      numbers_.refresh(directory_);
      candidate = std::max({1, numbers_.highest(), candidate}) + 1;
    } else if (attempt > 0) {
      ++candidate;
    }
    if (candidate > kHighestNumber) return kMsgDirNumbersExhausted;
    error = name_file(directory_ + message_file_name(candidate));
  }
  if (error == 0) *number = candidate;
  return error;
}

std::string MsgDirEngine::new_work_name() const { return directory_ + random_work_name(); }

// Only names of our own kind, and only old ones: another writer's work
// file of a moment ago is still on its way to its number.
void MsgDirEngine::sweep_stale_work_files() {
  if (swept_directory_ == directory_) return;
  swept_directory_ = directory_;
  platform::DirSearch search;
  std::vector<std::string> stale;
  const int64_t now = platform::clock_now_ns();
  for (uint16_t found = search.find_first(directory_ + kWorkFilePattern,
                                          platform::kAttrHidden | platform::kAttrArchive |
                                              platform::kAttrReadOnly);
       found == 0; found = search.find_next()) {
    const std::string& name = search.entry().name;
    // The search ignores letter case; our names are spelled as we made them.
    if (name.rfind(kWorkFilePrefix, 0) != 0) continue;
    platform::PathInfo info;
    const std::string path = directory_ + name;
    if (platform::path_info(path, &info) != 0 || !info.is_plain_file) continue;
    if (now - info.modified_ns > kStaleWorkFileNs) stale.push_back(path);
  }
  for (const std::string& path : stale) platform::delete_file(path);
}

}  // namespace morvalen
