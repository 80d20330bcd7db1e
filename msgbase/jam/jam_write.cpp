// SPDX-License-Identifier: MIT
// Building and storing JAM messages, and creating an empty base.
//
// The text is built in memory (built_text) and appended to ".jdt" when the
// message is stored: no scratch file, so a writer needs no writable current
// directory and a killed one leaves nothing behind. Mail is far smaller than
// the memory that holds it. Kludge lines become subfields of the header,
// never text.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/core/text.h"

namespace morvalen {

using namespace jam;

namespace {
constexpr size_t kMaxPid = 40;
constexpr size_t kMaxMessageId = 100;
// The JAM limit of the kludge and PATH subfields. Strict readers refuse a
// whole base in which one is longer, so such a kludge is refused rather
// than stored; cutting it would store a different kludge without a word.
constexpr size_t kMaxKludge = 255;
// How much of the end of ".jhr" is searched for a header without its index
// record: more than any header a writer makes.
constexpr int64_t kTailSearchBytes = 64 * 1024;

// `length` characters of `text` from `start` (0-based), empty past its end.
std::string piece(const std::string& text, size_t start, size_t length) {
  return start < text.size() ? text.substr(start, length) : std::string();
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool is_set(const NetAddress& a) { return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0; }

}  // namespace

void JamBase::start_new_message() {
  discard_built_text();
  build_error = 0;
  kludge_error = 0;
  clear_header(false);
  set_header_field(message_header::kMsgidCrc, kNoHeader);
  set_header_field(message_header::kReplyCrc, kNoHeader);
  set_header_field(message_header::kPasswordCrc, 0xFFFFFFFF);
  const PackedDateTime now = now_packed();
  date_text = packed_date_text(now);
  time_text = packed_time_text(now).substr(0, 5);
}

void JamBase::set_orig_address(const NetAddress& address) { orig_address = address; }
void JamBase::set_dest_address(const NetAddress& address) { dest_address = address; }
void JamBase::set_from(const std::string& name) { from_name = name.substr(0, kMaxName); }
void JamBase::set_to(const std::string& name) { to_name = name.substr(0, kMaxName); }
void JamBase::set_subject(const std::string& text) { subject = text.substr(0, kMaxSubject); }
void JamBase::set_date(const std::string& date) { date_text = date.substr(0, 8); }
void JamBase::set_time(const std::string& time) { time_text = time.substr(0, 5); }
void JamBase::set_cost(uint16_t cost) { set_header_field(message_header::kCost, cost); }
void JamBase::set_reply_to(int32_t number) {
  set_header_field(message_header::kReplyTo, static_cast<uint32_t>(number));
}
void JamBase::set_next_reply(int32_t number) {
  set_header_field(message_header::kReplyFirst, static_cast<uint32_t>(number));
}
void JamBase::set_mail_type(uint8_t kind) { mail_type = kind; }

// --- The text --------------------------------------------------------------

void JamBase::put_char(uint8_t c) {
  if (c == kCarriageReturn) {
    last_line_wrapped = false;
  } else if (c != kLineFeed) {
    last_line_wrapped = true;
  }
  // The length goes into a 32-bit field; a text of 2 GiB is far past any
  // mail.
  if (built_text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    if (build_error == 0) build_error = kErrorTextTooLong;
    return;
  }
  // A text that does not fit in memory is refused by write_message; until
  // then nothing more is kept.
  if (build_error != 0) return;
  try {
    built_text.push_back(c);
  } catch (const std::bad_alloc&) {
    build_error = kJamNoMemory;
  }
}

// The buffer of a long text goes with it, rather than staying held by a
// long-running writer after one big message.
void JamBase::discard_built_text() {
  built_text.clear();
  if (built_text.capacity() > kKeptTextCapacity) built_text.shrink_to_fit();
}

// Appends the built text to ".jdt" (under the lock); its offset there.
uint16_t JamBase::store_text(int64_t size, uint32_t* txt_offset) {
  // txtoffset and txtlen are unsigned 32-bit: the text must end within
  // 4 GiB of ".jdt", or its header could not point to all of it.
  if (size + static_cast<int64_t>(built_text.size()) > kJdtAddressable) return kErrorTextTooLong;
  *txt_offset = static_cast<uint32_t>(size);
  text_count = 0;  // the window may hold the old end of ".jdt"
  uint16_t error = text_file.seek(size);
  if (error == 0) error = text_file.write(built_text.data(), static_cast<uint32_t>(built_text.size()));
  return error;
}

// --- The header ------------------------------------------------------------

bool JamBase::add_subfield(uint16_t kind, const std::string& text) {
  const uint32_t used = header_field(message_header::kSubfieldLen);
  if (used + subfield::kHeadSize + text.size() >= message_header::kMaxSubfieldBytes) return false;
  uint8_t* head = &header_buffer[message_header::kFixedSize + used];
  encode_fixed16(head + subfield::kLoId, kind);
  encode_fixed16(head + subfield::kHiId, 0);
  encode_fixed32(head + subfield::kDatLen, static_cast<uint32_t>(text.size()));
  std::memcpy(head + subfield::kHeadSize, text.data(), text.size());
  mark_header_used(message_header::kFixedSize + used + subfield::kHeadSize + text.size());
  set_header_field(message_header::kSubfieldLen,
                   used + static_cast<uint32_t>(subfield::kHeadSize + text.size()));
  return true;
}

void JamBase::add_limited_subfield(uint16_t kind, const std::string& text) {
  if (text.size() > kMaxKludge) {
    kludge_error = kJamKludgeTooLong;
    return;
  }
  add_subfield(kind, text);
}

void JamBase::put_kludge(const std::string& line) {
  std::string_view s = line;
  if (!s.empty() && static_cast<uint8_t>(s[0]) == kControlLineMark) s.remove_prefix(1);
  // The value follows the keyword, a colon and spaces.
  auto value_after = [s](size_t keyword_length) {
    return trim(trim_leading(s.substr(std::min(keyword_length, s.size())), ':'), ' ');
  };
  if (starts_with(s, "PID")) {
    add_subfield(kSubPid, value_after(3).substr(0, kMaxPid));
  } else if (starts_with(s, "MSGID")) {
    const std::string value = value_after(5).substr(0, kMaxMessageId);
    if (add_subfield(kSubMsgid, value)) {
      set_header_field(message_header::kMsgidCrc, lower_name_crc(value));
    }
  } else if (starts_with(s, "INTL") || starts_with(s, "TOPT") || starts_with(s, "FMPT")) {
    // Carried by the address subfields.
  } else if (starts_with(s, "REPLY")) {
    const std::string value = value_after(5).substr(0, kMaxMessageId);
    if (add_subfield(kSubReplyId, value)) {
      set_header_field(message_header::kReplyCrc, lower_name_crc(value));
    }
  } else if (starts_with(s, "PATH")) {
    add_limited_subfield(kSubPath, value_after(4));
  } else if (starts_with(s, "SEEN-BY")) {
    // A subfield of its own, as tossers store it and give it back as a
    // text line; stored as a kludge, peers would show it marked 0x01.
    add_limited_subfield(kSubSeenBy, value_after(7));
  } else {
    add_limited_subfield(kSubKludge, trim(s, ' '));
  }
}

// The subfields write_message adds after the kludges, in their order.
std::vector<std::pair<uint16_t, std::string>> JamBase::header_subfields() {
  std::vector<std::pair<uint16_t, std::string>> fields;
  if (!to_name.empty()) fields.emplace_back(kSubReceiverName, to_name);
  if (!from_name.empty()) fields.emplace_back(kSubSenderName, from_name);
  if (!subject.empty()) {
    fields.emplace_back(is_file_request() ? kSubRequestedFile : kSubSubject, subject);
  }
  if (is_set(dest_address)) fields.emplace_back(kSubDestAddress, address_to_text(dest_address));
  if (is_set(orig_address)) fields.emplace_back(kSubOrigAddress, address_to_text(orig_address));
  return fields;
}

// Kludges give way to the names, subject and addresses: trailing kludge
// subfields are dropped until those fit into the header too.
void JamBase::make_room_for(size_t needed) {
  const size_t limit =
      needed >= message_header::kMaxSubfieldBytes ? 0 : message_header::kMaxSubfieldBytes - 1 - needed;
  const uint32_t used = header_field(message_header::kSubfieldLen);
  if (used <= limit) return;
  size_t keep = 0;
  bool dropping = false;
  walk_subfields(message_header::kBufferSize, [&](uint16_t kind, std::string_view data) {
    const size_t end = keep + subfield::kHeadSize + data.size();
    if (!dropping && end <= limit) {
      keep = end;
      return;
    }
    dropping = true;
    if (kind == kSubMsgid) set_header_field(message_header::kMsgidCrc, kNoHeader);
    if (kind == kSubReplyId) set_header_field(message_header::kReplyCrc, kNoHeader);
  });
  set_header_field(message_header::kSubfieldLen, static_cast<uint32_t>(keep));
}

void JamBase::fill_fixed_header() {
  std::copy(std::begin(kSignature), std::end(kSignature), &header_buffer[message_header::kSignature]);
  encode_fixed16(&header_buffer[message_header::kRevision], message_header::kRevisionWritten);
  switch (mail_type) {
    case kMailLocal: set_attribute(kAttrTypeLocal, true); break;
    case kMailEcho: set_attribute(kAttrTypeEcho, true); break;
    case kMailNet: set_attribute(kAttrTypeNet, true); break;
    default: break;
  }
  set_header_field(message_header::kDateProcessed, packed_to_unix(now_packed()));
  const int32_t two_digit_year = text_to_number(piece(date_text, 6, 2));
  DateTime written;
  written.year = static_cast<uint16_t>(two_digit_year + (two_digit_year < 80 ? 2000 : 1900));
  written.month = static_cast<uint16_t>(text_to_number(piece(date_text, 0, 2)));
  written.day = static_cast<uint16_t>(text_to_number(piece(date_text, 3, 2)));
  written.hour = static_cast<uint16_t>(text_to_number(piece(time_text, 0, 2)));
  written.minute = static_cast<uint16_t>(text_to_number(piece(time_text, 3, 2)));
  set_header_field(message_header::kDateWritten, datetime_to_unix(written));
}

// Text first, then the header, then the index record that makes the
// message visible: a reader never meets an index record whose header is
// not written yet. All offsets and the number are taken under the lock.
uint16_t JamBase::write_message() {
  if (!header_file.is_open() || !text_file.is_open() || !index_file.is_open()) return kErrorNotOpen;
  if (last_line_wrapped) {
    put_char(kCarriageReturn);
    put_char(kLineFeed);
  }
  if (build_error != 0) {
    discard_built_text();
    return build_error;
  }
  if (kludge_error != 0) {
    discard_built_text();
    return kludge_error;
  }
  fill_fixed_header();
  if (!lock_base()) return kJamLockFailed;

  int64_t index_records = 0;
  int64_t header_size = 0;
  uint32_t txt_offset = 0;
  int64_t text_size = 0;
  uint16_t error = index_file.size(&index_records);
  if (error == 0) error = header_file.size(&header_size);
  if (error == 0) error = text_file.size(&text_size);
  if (error == 0 && (header_size > std::numeric_limits<int32_t>::max() ||
                     index_records + base_msg_num() > std::numeric_limits<int32_t>::max())) {
    error = kJamDamagedRecord;
  }
  if (error == 0) error = index_unindexed_tail(&index_records, header_size, text_size);
  bool appending = false;  // from here on, a failure leaves bytes to take back
  if (error == 0) {
    appending = true;
    error = store_text(text_size, &txt_offset);
  }
  if (error == 0) {
    set_header_field(message_header::kMsgNum,
                     static_cast<uint32_t>(index_records + base_msg_num()));
    set_header_field(message_header::kTxtOffset, txt_offset);
    set_header_field(message_header::kTxtLen, static_cast<uint32_t>(built_text.size()));
    const auto fields = header_subfields();
    size_t needed = 0;
    for (const auto& field : fields) needed += subfield::kHeadSize + field.second.size();
    make_room_for(needed);
    for (const auto& field : fields) add_subfield(field.first, field.second);
    const auto header_length = static_cast<uint32_t>(message_header::kFixedSize +
                                                     header_field(message_header::kSubfieldLen));
    error = header_file.seek(header_size);
    if (error == 0) error = header_file.write(header_buffer.data(), header_length);
    if (error == 0) {
      patch_header_window(static_cast<uint32_t>(header_size), header_buffer.data(), header_length);
    }
  }
  // Counted before its index record shows it: a writer killed between the
  // two leaves a count one high, never a message that is not counted.
  bool counted = false;
  if (error == 0) {
    set_base_field(base_header::kActiveMsgs, base_field(base_header::kActiveMsgs) + 1);
    set_base_field(base_header::kModCounter, base_field(base_header::kModCounter) + 1);
    counted = true;
    error = store_base_header();
  }
  if (error == 0) {
    error = write_index_record(static_cast<int32_t>(index_records),
                               {lower_name_crc(to_name), static_cast<uint32_t>(header_size)});
  }
  known_index_records = -1;  // one more record, or a failed write to measure again
  if (error != 0 && appending) roll_back_append(text_size, header_size, index_records);
  if (error != 0 && counted) {
    set_base_field(base_header::kActiveMsgs, base_field(base_header::kActiveMsgs) - 1);
  }
  const int64_t tail_end = int64_t{header_field(message_header::kSubfieldLen)} +
                           static_cast<int64_t>(message_header::kFixedSize) + header_size;
  unlock_base();
  // The last header is ours and indexed, as long as nobody writes after us.
  known_tail_end = error == 0 ? tail_end : -1;
  known_tail_epoch = window_epoch;
  return error;
}

// A writer killed after its header and before its index record, or a
// ".jdx" cut one record short, leaves the last header of ".jhr" without a
// record: a whole message of the next number. Before a new message takes
// that number (pack would then take the old one for a stale copy of the
// new one, and drop it), it gets its record and its count back, counted
// before it shows as a new message is. Under the lock. Only a header that
// ends where ".jhr" does, with the next number, is taken.
uint16_t JamBase::index_unindexed_tail(int64_t* index_records, int64_t header_size, int64_t text_size) {
  if (header_size == known_tail_end && window_epoch == known_tail_epoch) return 0;
  const int64_t from = std::max<int64_t>(base_header::kSize, header_size - kTailSearchBytes);
  if (header_size - from < static_cast<int64_t>(message_header::kFixedSize)) return 0;
  std::vector<uint8_t> tail(static_cast<size_t>(header_size - from));
  uint32_t read = 0;
  uint16_t error = header_file.read_at(from, tail.data(), static_cast<uint32_t>(tail.size()), &read);
  if (error != 0) return error;
  if (read != tail.size()) return kJamDamagedRecord;  // ".jhr" shrank under the lock
  const uint32_t next_number = static_cast<uint32_t>(*index_records + base_msg_num());
  for (size_t p = 0; p + message_header::kFixedSize <= tail.size(); ++p) {
    const uint8_t* h = &tail[p];
    if (!std::equal(std::begin(kSignature), std::end(kSignature), h)) continue;
    const uint64_t end = p + message_header::kFixedSize + uint64_t{decode_fixed32(h + message_header::kSubfieldLen)};
    if (end != tail.size() || decode_fixed32(h + message_header::kMsgNum) != next_number ||
        (decode_fixed32(h + message_header::kAttribute) & kAttrDeleted) != 0 ||
        int64_t{decode_fixed32(h + message_header::kTxtOffset)} + decode_fixed32(h + message_header::kTxtLen) >
            text_size) {
      continue;
    }
    // Its subfields must fill it exactly; the recipient gives the hash.
    std::string recipient;
    size_t at = p + message_header::kFixedSize;
    while (at + subfield::kHeadSize <= end) {
      const uint32_t length = decode_fixed32(&tail[at + subfield::kDatLen]);
      if (length > end - at - subfield::kHeadSize) break;
      if (decode_fixed16(&tail[at + subfield::kLoId]) == kSubReceiverName) {
        recipient.assign(reinterpret_cast<const char*>(&tail[at + subfield::kHeadSize]), length);
      }
      at += subfield::kHeadSize + length;
    }
    if (at != end) continue;
    const uint32_t offset = static_cast<uint32_t>(from + static_cast<int64_t>(p));
    // A writer that numbers its messages one higher than JAM does would
    // have indexed it already, by the last record.
    JamIndexRecord last;
    if (*index_records > 0 && read_index_record(static_cast<int32_t>(*index_records - 1), &last) == 0 &&
        last.hdr_offset == offset) {
      return 0;
    }
    set_base_field(base_header::kActiveMsgs, base_field(base_header::kActiveMsgs) + 1);
    set_base_field(base_header::kModCounter, base_field(base_header::kModCounter) + 1);
    error = store_base_header();
    if (error == 0) {
      error = write_index_record(static_cast<int32_t>(*index_records), {lower_name_crc(recipient), offset});
    }
    if (error != 0) return error;
    ++*index_records;
    known_index_records = -1;
    return 0;
  }
  return 0;
}

// A message that failed halfway leaves none of its bytes: a text no header
// points to, a header no index record names, or a part of an index record
// would stay in the files for good. Under the lock, so the ends taken are
// still the ends; each file is cut only where it had grown.
void JamBase::roll_back_append(int64_t text_size, int64_t header_size, int64_t index_records) {
  const auto cut = [](BlockFile& file, int64_t at) {
    int64_t size = 0;
    if (file.size(&size) == 0 && size > at && file.seek(at) == 0) file.truncate();
  };
  cut(text_file, text_size);
  cut(header_file, header_size);
  cut(index_file, index_records);
  drop_windows();
}

uint16_t JamBase::create_base(uint16_t, uint16_t) {
  std::vector<uint8_t> header;
  try {
    header.assign(base_header::kSize, 0);
  } catch (const std::bad_alloc&) {
    return kJamNoMemory;
  }
  std::copy(std::begin(kSignature), std::end(kSignature), &header[base_header::kSignature]);
  encode_fixed32(&header[base_header::kDateCreated], packed_to_unix(now_packed()));
  encode_fixed32(&header[base_header::kPasswordCrc], 0xFFFFFFFF);
  encode_fixed32(&header[base_header::kBaseMsgNum], 1);
  uint16_t error = write_file_block(file_name(kHeaderExtension), header.data(), base_header::kSize);
  for (const char* extension : {kLastReadExtension, kTextExtension, kIndexExtension}) {
    if (error == 0) error = write_file_block(file_name(extension), nullptr, 0);
  }
  return error;
}

}  // namespace morvalen
