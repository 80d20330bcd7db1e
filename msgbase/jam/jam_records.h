// SPDX-License-Identifier: MIT
// The JAM message base on disk: four files sharing one base name, every
// record laid out byte by byte (all numbers little-endian), the name hash
// kept in the index, and the conversions between the Unix-seconds time
// stamps of the headers and calendar dates.
//
//   base + ".jhr"  JamBaseHeader (1024 bytes), then message headers
//   base + ".jdt"  message texts, back to back
//   base + ".jdx"  one 8-byte JamIndexRecord per message number
//   base + ".jlr"  16-byte JamLastReadRecords, one per user
//
// Index record k belongs to message number base_msg_num + k. Records and
// headers are kept as byte images; the offsets below name their fields.
#ifndef MORVALEN_MSGBASE_JAM_JAM_RECORDS_H_
#define MORVALEN_MSGBASE_JAM_JAM_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/core/date_time.h"
#include "platform/platform.h"

namespace morvalen::jam {

// File name extensions, spelled in lower case as JAM software on Linux
// creates them; opening finds them in any letter case.
inline constexpr char kHeaderExtension[] = ".jhr";
inline constexpr char kTextExtension[] = ".jdt";
inline constexpr char kIndexExtension[] = ".jdx";
inline constexpr char kLastReadExtension[] = ".jlr";

// "JAM" and a NUL open the base header and every message header.
inline constexpr uint8_t kSignature[4] = {0x4A, 0x41, 0x4D, 0x00};

// The longest texts kept from the header's subfields: names and subject.
inline constexpr size_t kMaxName = 65;
inline constexpr size_t kMaxSubject = 100;

// Every file of a base is opened for reading and writing, sharing all.
inline constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;

// JamBaseHeader, at offset 0 of ".jhr".
namespace base_header {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kDateCreated = 4;   // Unix seconds
inline constexpr size_t kModCounter = 8;    // raised by every change
inline constexpr size_t kActiveMsgs = 12;   // messages not deleted
inline constexpr size_t kPasswordCrc = 16;
inline constexpr size_t kBaseMsgNum = 20;   // number of index record 0
inline constexpr size_t kReserved = 24;     // 1000 bytes, carried through
inline constexpr size_t kSize = 1024;
}  // namespace base_header

// JamMessageHeader: a 76-byte fixed part followed by subfield_len bytes of
// subfields.
namespace message_header {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kRevision = 4;      // 16-bit, 1
inline constexpr size_t kReserved = 6;      // 16-bit
inline constexpr size_t kSubfieldLen = 8;
inline constexpr size_t kTimesRead = 12;
inline constexpr size_t kMsgidCrc = 16;
inline constexpr size_t kReplyCrc = 20;
inline constexpr size_t kReplyTo = 24;
inline constexpr size_t kReplyFirst = 28;
inline constexpr size_t kReplyNext = 32;
inline constexpr size_t kDateWritten = 36;  // Unix seconds, unsigned
inline constexpr size_t kDateReceived = 40;
inline constexpr size_t kDateProcessed = 44;
inline constexpr size_t kMsgNum = 48;
inline constexpr size_t kAttribute = 52;
inline constexpr size_t kAttribute2 = 56;
inline constexpr size_t kTxtOffset = 60;    // in ".jdt", unsigned
inline constexpr size_t kTxtLen = 64;       // unsigned
inline constexpr size_t kPasswordCrc = 68;
inline constexpr size_t kCost = 72;
inline constexpr size_t kFixedSize = 76;
// Our header buffer holds the fixed part and this many subfield bytes.
inline constexpr size_t kMaxSubfieldBytes = 4000;
inline constexpr size_t kBufferSize = kFixedSize + kMaxSubfieldBytes;
inline constexpr uint16_t kRevisionWritten = 1;
}  // namespace message_header

// txtoffset and txtlen are unsigned 32-bit: no text reaches past this
// offset of ".jdt".
inline constexpr int64_t kJdtAddressable = int64_t{1} << 32;

// JamSubfield: an 8-byte head, then dat_len bytes of text (no length
// prefix, no terminator).
namespace subfield {
inline constexpr size_t kLoId = 0;
inline constexpr size_t kHiId = 2;
inline constexpr size_t kDatLen = 4;
inline constexpr size_t kHeadSize = 8;
}  // namespace subfield

// Subfield kinds (lo_id).
inline constexpr uint16_t kSubOrigAddress = 0;
inline constexpr uint16_t kSubDestAddress = 1;
inline constexpr uint16_t kSubSenderName = 2;
inline constexpr uint16_t kSubReceiverName = 3;
inline constexpr uint16_t kSubMsgid = 4;
inline constexpr uint16_t kSubReplyId = 5;
inline constexpr uint16_t kSubSubject = 6;
inline constexpr uint16_t kSubPid = 7;
inline constexpr uint16_t kSubAttachedFile = 9;
inline constexpr uint16_t kSubRequestedFile = 11;
inline constexpr uint16_t kSubTrace = 8;  // a Via line
inline constexpr uint16_t kSubKludge = 2000;
inline constexpr uint16_t kSubSeenBy = 2001;
inline constexpr uint16_t kSubFlags = 2003;
inline constexpr uint16_t kSubTzutc = 2004;
inline constexpr uint16_t kSubPath = 2002;

// The attribute bits the library knows; all others are carried through.
inline constexpr uint32_t kAttrLocal = 0x00000001;
inline constexpr uint32_t kAttrPrivate = 0x00000004;
inline constexpr uint32_t kAttrReceived = 0x00000008;
inline constexpr uint32_t kAttrSent = 0x00000010;
inline constexpr uint32_t kAttrKillSent = 0x00000020;
inline constexpr uint32_t kAttrCrash = 0x00000100;
inline constexpr uint32_t kAttrFileRequest = 0x00001000;
inline constexpr uint32_t kAttrFileAttach = 0x00002000;
inline constexpr uint32_t kAttrReceiptRequest = 0x00010000;
inline constexpr uint32_t kAttrAuditRequest = 0x00020000;
inline constexpr uint32_t kAttrTypeLocal = 0x00800000;
inline constexpr uint32_t kAttrTypeEcho = 0x01000000;
inline constexpr uint32_t kAttrTypeNet = 0x02000000;
inline constexpr uint32_t kAttrDeleted = 0x80000000;

// JamIndexRecord. Both fields 0xFFFFFFFF: the number has no header (the
// message was deleted).
namespace index_record {
inline constexpr size_t kToCrc = 0;
inline constexpr size_t kHdrOffset = 4;
inline constexpr size_t kSize = 8;
}  // namespace index_record
inline constexpr uint32_t kNoHeader = 0xFFFFFFFF;

struct JamIndexRecord {
  uint32_t to_crc = kNoHeader;
  uint32_t hdr_offset = kNoHeader;

  bool has_header() const { return hdr_offset != kNoHeader; }
};
JamIndexRecord decode_index_record(const uint8_t* p);
void encode_index_record(const JamIndexRecord& record, uint8_t* p);

// JamLastReadRecord.
namespace last_read_record {
inline constexpr size_t kUserCrc = 0;
inline constexpr size_t kUserId = 4;
inline constexpr size_t kLastRead = 8;
inline constexpr size_t kHighRead = 12;
inline constexpr size_t kSize = 16;
}  // namespace last_read_record

struct JamLastReadRecord {
  uint32_t user_crc = 0;
  int32_t user_id = 0;
  int32_t last_read = 0;
  int32_t high_read = 0;
};
JamLastReadRecord decode_last_read_record(const uint8_t* p);
void encode_last_read_record(const JamLastReadRecord& record, uint8_t* p);

// The control lines JAM keeps in subfields of their own, and how the other
// formats (and FTS mail) write them as lines: the keyword, then the value.
// MSGID, REPLY, PID, SEEN-BY, PATH and TZUTC take a colon; FLAGS and Via
// do not (FSC-0053, FTS-4009). Kind 2000 holds any other line whole.
struct ControlSubfield {
  uint16_t kind;
  std::string_view keyword;    // as it begins the line
  std::string_view separator;  // between keyword and value, when written
};
inline constexpr ControlSubfield kControlSubfields[] = {
    {kSubMsgid, "MSGID", ": "},    {kSubReplyId, "REPLY", ": "}, {kSubPid, "PID", ": "},
    {kSubSeenBy, "SEEN-BY", ": "}, {kSubPath, "PATH", ": "},     {kSubTzutc, "TZUTC", ": "},
    {kSubFlags, "FLAGS", " "},     {kSubTrace, "Via", " "},
};

// The entry of kControlSubfields for `kind`, or null (kind 2000, which
// holds its line whole, has none).
const ControlSubfield* control_subfield_of_kind(uint16_t kind);

// True for the kinds that hold a control line: those of kControlSubfields
// and kind 2000. The one list the reader, info and check go by.
bool is_control_subfield(uint16_t kind);

// The control line (without 0x01) that a subfield of `kind` holding `data`
// stands for; false for the kinds that are no control line (names,
// subject, addresses, files, binary data).
bool control_line_of_subfield(uint16_t kind, std::string_view data, std::string* line);

// The hash of a name as JAM keeps it: CRC-32 of the name with A to Z
// lower-cased, register from 0xFFFFFFFF, result not inverted.
uint32_t lower_name_crc(std::string_view name);

// Day numbers of the Gregorian calendar; 2440588 is 1 January 1970.
inline constexpr int32_t kUnixEpochDay = 2440588;
int32_t julian_day(int32_t year, int32_t month, int32_t day);
void julian_day_to_date(int32_t day_number, int32_t* year, int32_t* month, int32_t* day);

// JAM time stamps count seconds since 1970 as unsigned 32-bit numbers, in
// local time taken as if it were UTC (no time-zone correction either way).
// Unsigned, so that dates after 2038 (a two-digit year 79 is 2079) survive.
DateTime unix_to_datetime(uint32_t seconds);
uint32_t datetime_to_unix(const DateTime& date_time);
uint32_t packed_to_unix(PackedDateTime packed);

}  // namespace morvalen::jam

#endif  // MORVALEN_MSGBASE_JAM_JAM_RECORDS_H_
