// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_records.h"

#include <cstring>

#include "msgbase/core/codec.h"
#include "msgbase/core/crc32.h"
#include "msgbase/core/text.h"

namespace morvalen::jam {

// Converts JAM index and last-read records between disk bytes and structs, turns subfields into
// control lines, hashes names and converts time stamps. The record functions do no bounds checks,
// so the caller's buffer must hold a whole record. Subfield kinds are resolved through one lookup,
// which both the yes/no test and the line builder use. Time stamps pass through a day number, with
// the two calendar functions as inverses of each other.
JamIndexRecord decode_index_record(const uint8_t* p) {
  return {decode_fixed32(p + index_record::kToCrc), decode_fixed32(p + index_record::kHdrOffset)};
}

void encode_index_record(const JamIndexRecord& record, uint8_t* p) {
  encode_fixed32(p + index_record::kToCrc, record.to_crc);
  encode_fixed32(p + index_record::kHdrOffset, record.hdr_offset);
}

JamLastReadRecord decode_last_read_record(const uint8_t* p) {
  return {decode_fixed32(p + last_read_record::kUserCrc),
          decode_signed32(p + last_read_record::kUserId),
          decode_signed32(p + last_read_record::kLastRead),
          decode_signed32(p + last_read_record::kHighRead)};
}

void encode_last_read_record(const JamLastReadRecord& record, uint8_t* p) {
  encode_fixed32(p + last_read_record::kUserCrc, record.user_crc);
  encode_signed32(p + last_read_record::kUserId, record.user_id);
  encode_signed32(p + last_read_record::kLastRead, record.last_read);
  encode_signed32(p + last_read_record::kHighRead, record.high_read);
}

const ControlSubfield* control_subfield_of_kind(uint16_t kind) {
  // A switch, not a search of the table: every subfield of every header
  // read is asked.
  switch (kind) {
    case kSubMsgid:
    case kSubReplyId:
    case kSubPid:
    case kSubSeenBy:
    case kSubPath:
    case kSubTzutc:
    case kSubFlags:
    case kSubTrace:
      break;
    default:
      return nullptr;
  }
  // The switch must name the same kinds as the table: a kind added to kControlSubfields alone
  // would still return null above.
  for (const ControlSubfield& control : kControlSubfields) {
    if (control.kind == kind) return &control;
  }
  return nullptr;
}

bool is_control_subfield(uint16_t kind) {
  return kind == kSubKludge || control_subfield_of_kind(kind) != nullptr;
}

// Replaces the old content of *line, and leaves it untouched when returning false. `data` must not
// view into *line, since the resize can move or overwrite those bytes.
bool control_line_of_subfield(uint16_t kind, std::string_view data, std::string* line) {
  if (kind == kSubKludge) {
    line->assign(data);
    return true;
  }
  const ControlSubfield* control = control_subfield_of_kind(kind);
  if (control == nullptr) return false;
  // In one piece: every message read gives its control lines this way.
  const size_t head = control->keyword.size() + control->separator.size();
  line->resize(head + data.size());
  char* out = line->data();
  std::memcpy(out, control->keyword.data(), control->keyword.size());
  std::memcpy(out + control->keyword.size(), control->separator.data(), control->separator.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(out + head, data.data(), data.size());
  return true;
}

uint32_t lower_name_crc(std::string_view name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    const char lower = lower_char(c);
    crc = crc32_update(crc, std::string_view(&lower, 1));
  }
  return crc;
}

// Counts years from March, so a leap day falls at the end of its year. 1 January 1970 becomes
// month 10 of 1969: 693960 + 25202 + 306 + 1 + 1721119 = 2440588.
int32_t julian_day(int32_t year, int32_t month, int32_t day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  month -= 3;
  const int32_t century = year / 100;
  const int32_t year_in_century = year % 100;
  return (146097 * century) / 4 + (1461 * year_in_century) / 4 + (153 * month + 2) / 5 + day +
         1721119;
}

void julian_day_to_date(int32_t day_number, int32_t* year, int32_t* month, int32_t* day) {
  const int32_t t = 4 * (day_number - 1721119) - 1;
  const int32_t century = t / 146097;
  // Works in quarter days; setting the low two bits moves to the day's last quarter, so the
  // division by 1461 gives the right year.
  const int32_t r = (t % 146097) | 3;
  int32_t y = r / 1461;
  const int32_t e = 5 * (((r % 1461) + 4) / 4) - 3;
  int32_t m = e / 153;
  *day = ((e % 153) + 5) / 5;
  // Months 10 and 11 counted from March are January and February of the next calendar year.
  if (m >= 10) {
    y += 1;
    m -= 12;
  }
  *month = m + 3;
  *year = 100 * century + y;
}

DateTime unix_to_datetime(uint32_t seconds) {
  int32_t year = 0, month = 0, day = 0;
  julian_day_to_date(static_cast<int32_t>(seconds / 86400) + kUnixEpochDay, &year, &month, &day);
  const uint32_t rest = seconds % 86400;
  return {static_cast<uint16_t>(year),        static_cast<uint16_t>(month),
          static_cast<uint16_t>(day),         static_cast<uint16_t>(rest / 3600),
          static_cast<uint16_t>(rest % 3600 / 60), static_cast<uint16_t>(rest % 60)};
}

uint32_t datetime_to_unix(const DateTime& t) {
  // Widened to 64 bits because from 2038 on the product exceeds int32_t.
  const int64_t days = int64_t{julian_day(t.year, t.month, t.day)} - kUnixEpochDay;
  const int64_t seconds = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
  return static_cast<uint32_t>(seconds);  // modulo 2^32, as JAM stores it
}

uint32_t packed_to_unix(PackedDateTime packed) { return datetime_to_unix(unpack_date_time(packed)); }

}  // namespace morvalen::jam
