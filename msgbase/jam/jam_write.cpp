// SPDX-License-Identifier: MIT
// Storing JAM messages, and creating an empty base.
//
// A message goes in whole: its control lines and trailer become subfields
// of its header (as tossers store them), its names, subject and addresses
// follow them, and its body is the text. Text first, then the header, then
// the index record that makes the message visible: a reader never meets an
// index record whose header is not written yet. All offsets and the
// number are taken under the base lock.
#include <algorithm>
#include <cstring>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/date_time.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/net_address.h"
#include "msgbase/core/text.h"
#include "msgbase/jam/jam_engine.h"
#include "platform/platform.h"

namespace morvalen {

using namespace jam;

namespace {

constexpr size_t kMaxPid = 40;
constexpr size_t kMaxMessageId = 100;
// The JAM limit of the kludge, SEEN-BY and PATH subfields. Strict readers
// refuse a whole base in which one is longer, so such a line is refused
// rather than stored; cutting it would store a different line without a
// word.
constexpr size_t kMaxKludge = 255;
// How much of the end of ".jhr" is searched for a header without its index
// record: more than any header a writer makes.
constexpr int64_t kTailSearchBytes = 64 * 1024;

bool is_set(const NetAddress& a) { return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0; }

// The value of a control line after its keyword, the colon and spaces.
std::string value_after_keyword(std::string_view line, size_t keyword_length) {
  return trim(trim_leading(std::string(line.substr(std::min(keyword_length, line.size()))), ':'), ' ');
}

// A header being built: the fixed part and the subfields, as they go to
// ".jhr".
class HeaderBuilder {
 public:
  HeaderBuilder() : bytes_(message_header::kFixedSize, 0) {}

  uint8_t* fixed() { return bytes_.data(); }
  void set(size_t offset, uint32_t value) { encode_fixed32(&bytes_[offset], value); }
  size_t subfield_bytes() const { return bytes_.size() - message_header::kFixedSize; }
  const std::vector<uint8_t>& bytes() {
    set(message_header::kSubfieldLen, static_cast<uint32_t>(subfield_bytes()));
    return bytes_;
  }

  // False (and nothing added) when the subfields would reach their limit.
  bool add(uint16_t kind, std::string_view text) {
    if (subfield_bytes() + subfield::kHeadSize + text.size() >= message_header::kMaxSubfieldBytes) return false;
    const size_t at = bytes_.size();
    bytes_.resize(at + subfield::kHeadSize + text.size());
    encode_fixed16(&bytes_[at + subfield::kLoId], kind);
    encode_fixed16(&bytes_[at + subfield::kHiId], 0);
    encode_fixed32(&bytes_[at + subfield::kDatLen], static_cast<uint32_t>(text.size()));
    std::memcpy(&bytes_[at + subfield::kHeadSize], text.data(), text.size());
    return true;
  }

  // Control lines give way to the names, subject and addresses: trailing
  // ones are dropped until `needed` more bytes fit too. The hashes of a
  // dropped MSGID or REPLY go with them.
  void make_room_for(size_t needed) {
    const size_t limit =
        needed >= message_header::kMaxSubfieldBytes ? 0 : message_header::kMaxSubfieldBytes - 1 - needed;
    if (subfield_bytes() <= limit) return;
    size_t keep = 0;
    size_t p = 0;
    bool dropping = false;
    while (p + subfield::kHeadSize <= subfield_bytes()) {
      const uint8_t* head = &bytes_[message_header::kFixedSize + p];
      const uint16_t kind = decode_fixed16(head + subfield::kLoId);
      const size_t end = p + subfield::kHeadSize + decode_fixed32(head + subfield::kDatLen);
      if (!dropping && end <= limit) {
        keep = end;
      } else {
        dropping = true;
        if (kind == kSubMsgid) set(message_header::kMsgidCrc, kNoHeader);
        if (kind == kSubReplyId) set(message_header::kReplyCrc, kNoHeader);
      }
      p = end;
    }
    bytes_.resize(message_header::kFixedSize + keep);
  }

 private:
  std::vector<uint8_t> bytes_;
};

uint32_t attribute_bits(const Attributes& attributes, AreaKind kind) {
  uint32_t bits = bits_of_attributes(attributes, 0);
  switch (kind) {
    case AreaKind::kLocal: bits |= kAttrTypeLocal; break;
    case AreaKind::kEcho: bits |= kAttrTypeEcho; break;
    case AreaKind::kNet: bits |= kAttrTypeNet; break;
  }
  return bits;
}

uint32_t now_unix() {
  const platform::LocalTime now = platform::local_now();
  return datetime_to_unix({now.year, now.month, now.day, now.hour, now.minute, now.second});
}

// A text that does not end a line gets CR LF, as JAM writers end it; an
// empty one stays empty.
bool needs_line_end(std::string_view body) {
  const size_t last = body.find_last_not_of('\n');
  return last != std::string_view::npos && body[last] != '\r';
}

}  // namespace

bool jam_subfield_of_control_line(std::string_view line, JamControlSubfield* out) {
  if (!line.empty() && line.front() == static_cast<char>(kControlLineMark)) line.remove_prefix(1);
  const std::string_view keyword = control_keyword(line);
  if (keyword == "INTL" || keyword == "TOPT" || keyword == "FMPT") return false;  // the addresses carry them
  if (keyword == "PID") {
    *out = {kSubPid, value_after_keyword(line, 3).substr(0, kMaxPid)};
  } else if (keyword == "MSGID") {
    *out = {kSubMsgid, value_after_keyword(line, 5).substr(0, kMaxMessageId)};
  } else if (keyword == "REPLY") {
    *out = {kSubReplyId, value_after_keyword(line, 5).substr(0, kMaxMessageId)};
  } else if (keyword == "PATH") {
    *out = {kSubPath, value_after_keyword(line, 4)};
  } else if (keyword == "SEEN-BY") {
    // A subfield of its own, as tossers store it and give it back as a
    // text line; stored as a kludge, peers would show it marked 0x01.
    *out = {kSubSeenBy, value_after_keyword(line, 7)};
  } else {
    *out = {kSubKludge, trim(std::string(line), ' ')};
  }
  return true;
}

Status JamEngine::append(const MessageValue& message, MessageKey* key) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, file_name(kHeaderExtension));
  if (!header_file_.is_open() || !text_file_.is_open() || !index_file_.is_open()) {
    return Status(StatusCode::kInvalid, kErrorNotOpen, file_name(kHeaderExtension));
  }
  const Header& h = message.header;
  HeaderBuilder header;
  std::copy(std::begin(kSignature), std::end(kSignature), header.fixed() + message_header::kSignature);
  encode_fixed16(header.fixed() + message_header::kRevision, message_header::kRevisionWritten);
  header.set(message_header::kMsgidCrc, kNoHeader);
  header.set(message_header::kReplyCrc, kNoHeader);
  header.set(message_header::kPasswordCrc, 0xFFFFFFFF);
  if (h.reply_to < 0 || h.reply_to > UINT32_MAX || h.next_reply < 0 || h.next_reply > UINT32_MAX) {
    return Status(StatusCode::kInvalid, kJamDamagedRecord, h.reply_to < 0 || h.reply_to > UINT32_MAX ? "reply_to" : "next_reply");
  }
  header.set(message_header::kReplyTo, static_cast<uint32_t>(h.reply_to));
  header.set(message_header::kReplyFirst, static_cast<uint32_t>(h.next_reply));
  // Seconds and all: JAM keeps Unix seconds.
  header.set(message_header::kDateWritten, h.written.year == 0 ? now_unix() : datetime_to_unix(h.written));
  header.set(message_header::kDateProcessed, now_unix());
  header.set(message_header::kAttribute, attribute_bits(h.attributes, area_kind_));
  header.set(message_header::kCost, h.cost);

  // The control lines, then the trailer, as subfields in their order.
  JamControlSubfield line;
  const auto add_line = [&](const std::string& text) -> bool {
    if (!jam_subfield_of_control_line(text, &line)) return true;
    const bool limited = line.kind == kSubKludge || line.kind == kSubSeenBy || line.kind == kSubPath;
    if (limited && line.value.size() > kMaxKludge) return false;
    if (!header.add(line.kind, line.value)) return true;  // no room: dropped, as JAM writers do
    if (line.kind == kSubMsgid) header.set(message_header::kMsgidCrc, lower_name_crc(line.value));
    if (line.kind == kSubReplyId) header.set(message_header::kReplyCrc, lower_name_crc(line.value));
    return true;
  };
  for (const std::vector<std::string>* lines : {&message.control_lines, &message.trailer}) {
    for (const std::string& text : *lines) {
      if (!add_line(text)) return Status(StatusCode::kTooLong, kJamKludgeTooLong, file_name(kHeaderExtension));
    }
  }
  // Then the names, subject and addresses, which the kludges make room for.
  const std::string to = h.to.substr(0, kMaxName);
  std::vector<std::pair<uint16_t, std::string>> fields;
  if (!to.empty()) fields.emplace_back(kSubReceiverName, to);
  if (!h.from.empty()) fields.emplace_back(kSubSenderName, h.from.substr(0, kMaxName));
  // The subject always, where every JAM reader and crashmail's export look
  // for it; a file request names its files in a subfield of their own too.
  if (!h.subject.empty()) {
    fields.emplace_back(kSubSubject, h.subject.substr(0, kMaxSubject));
    if (h.attributes.has(Attribute::file_request)) {
      fields.emplace_back(kSubRequestedFile, h.subject.substr(0, kMaxSubject));
    }
  }
  if (is_set(h.dest)) fields.emplace_back(kSubDestAddress, address_to_text(h.dest));
  if (is_set(h.orig)) fields.emplace_back(kSubOrigAddress, address_to_text(h.orig));
  size_t needed = 0;
  for (const auto& field : fields) needed += subfield::kHeadSize + field.second.size();
  header.make_room_for(needed);
  for (const auto& field : fields) header.add(field.first, field.second);

  std::string_view text = message.body;
  std::string ended;
  if (needs_line_end(text)) {
    ended.reserve(text.size() + 2);
    ended.append(text).append("\r\n");
    text = ended;
  }
  // The length goes into a 32-bit field.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Status(StatusCode::kTooLong, kErrorTextTooLong, file_name(kTextExtension));
  }

  EngineLockHold lock(*this);
  if (!lock.status().ok()) return lock.status();
  int64_t index_records = 0;
  int64_t header_size = 0;
  int64_t text_size = 0;
  uint16_t error = index_file_.size(&index_records);
  if (error == 0) error = header_file_.size(&header_size);
  if (error == 0) error = text_file_.size(&text_size);
  if (error != 0) return failure(error);
  if (header_size > std::numeric_limits<int32_t>::max() || base_number() + index_records > UINT32_MAX) {
    return damaged(kJamDamagedRecord);
  }
  if (error = index_unindexed_tail(&index_records, header_size, text_size); error != 0) return failure(error);
  // txtoffset and txtlen are unsigned 32-bit: the text must end within
  // 4 GiB of ".jdt", or its header could not point to all of it.
  if (text_size + static_cast<int64_t>(text.size()) > kJdtAddressable) {
    return Status(StatusCode::kTooLong, kErrorTextTooLong, file_name(kTextExtension));
  }
  const MessageKey number = base_number() + index_records;
  header.set(message_header::kMsgNum, static_cast<uint32_t>(number));
  header.set(message_header::kTxtOffset, static_cast<uint32_t>(text_size));
  header.set(message_header::kTxtLen, static_cast<uint32_t>(text.size()));
  const std::vector<uint8_t>& bytes = header.bytes();

  // From here on, a failure leaves bytes to take back.
  error = text_file_.write_at(text_size, text.data(), static_cast<uint32_t>(text.size()));
  if (error == 0) error = header_file_.write_at(header_size, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (error == 0) patch_header_window(static_cast<uint32_t>(header_size), bytes.data(), bytes.size());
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
    error = write_index_record(index_records, {lower_name_crc(to), static_cast<uint32_t>(header_size)});
  }
  known_records_ = -1;  // one more record, or a failed write to measure again
  if (error != 0) {
    roll_back_append(text_size, header_size, index_records);
    if (counted) set_base_field(base_header::kActiveMsgs, base_field(base_header::kActiveMsgs) - 1);
    return failure(error);
  }
  // The last header is ours and indexed, as long as nobody writes after us.
  known_tail_end_ = header_size + static_cast<int64_t>(bytes.size());
  known_tail_epoch_ = base_field(base_header::kModCounter);
  *key = number;
  return Status();
}

// A writer killed after its header and before its index record, or a
// ".jdx" cut one record short, leaves the last header of ".jhr" without a
// record: a whole message of the next number. Before a new message takes
// that number (pack would then take the old one for a stale copy of the
// new one, and drop it), it gets its record and its count back, counted
// before it shows as a new message is. Under the lock. Only a header that
// ends where ".jhr" does, with the next number, is taken.
uint16_t JamEngine::index_unindexed_tail(int64_t* index_records, int64_t header_size, int64_t text_size) {
  if (header_size == known_tail_end_ && base_field(base_header::kModCounter) == known_tail_epoch_) return 0;
  const int64_t from = std::max<int64_t>(base_header::kSize, header_size - kTailSearchBytes);
  if (header_size - from < static_cast<int64_t>(message_header::kFixedSize)) return 0;
  std::vector<uint8_t> tail(static_cast<size_t>(header_size - from));
  uint32_t read = 0;
  uint16_t error = header_file_.read_at(from, tail.data(), static_cast<uint32_t>(tail.size()), &read);
  if (error != 0) return error;
  if (read != tail.size()) return kJamDamagedRecord;  // ".jhr" shrank under the lock
  const uint32_t next_number = static_cast<uint32_t>(*index_records + base_number());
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
    if (*index_records > 0 && read_index_record_now(*index_records - 1, &last) == 0 && last.hdr_offset == offset) {
      return 0;
    }
    set_base_field(base_header::kActiveMsgs, base_field(base_header::kActiveMsgs) + 1);
    set_base_field(base_header::kModCounter, base_field(base_header::kModCounter) + 1);
    error = store_base_header();
    if (error == 0) error = write_index_record(*index_records, {lower_name_crc(recipient.substr(0, kMaxName)), offset});
    if (error != 0) return error;
    ++*index_records;
    known_records_ = -1;
    return 0;
  }
  return 0;
}

// A message that failed halfway leaves none of its bytes: a text no header
// points to, a header no index record names, or a part of an index record
// would stay in the files for good. Under the lock, so the ends taken are
// still the ends; each file is cut only where it had grown.
void JamEngine::roll_back_append(int64_t text_size, int64_t header_size, int64_t index_records) {
  const auto cut = [](BlockFile& file, int64_t at) {
    int64_t size = 0;
    if (file.size(&size) == 0 && size > at && file.seek(at) == 0) file.truncate();
  };
  cut(text_file_, text_size);
  cut(header_file_, header_size);
  cut(index_file_, index_records);
  drop_windows();
}

Status JamEngine::create(uint32_t, uint32_t) {
  std::array<uint8_t, base_header::kSize> header{};
  std::copy(std::begin(kSignature), std::end(kSignature), &header[base_header::kSignature]);
  encode_fixed32(&header[base_header::kDateCreated], now_unix());
  encode_fixed32(&header[base_header::kPasswordCrc], 0xFFFFFFFF);
  encode_fixed32(&header[base_header::kBaseMsgNum], 1);
  uint16_t error = write_file_block(file_name(kHeaderExtension), header.data(), base_header::kSize);
  if (error != 0) return Status::from_platform(error, file_name(kHeaderExtension));
  for (const char* extension : {kLastReadExtension, kTextExtension, kIndexExtension}) {
    if (error = write_file_block(file_name(extension), nullptr, 0); error != 0) {
      return Status::from_platform(error, file_name(extension));
    }
  }
  return Status();
}

}  // namespace morvalen
