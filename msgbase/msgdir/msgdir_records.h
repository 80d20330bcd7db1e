// SPDX-License-Identifier: MIT
// The FTS-0001 *.MSG directory format on disk: one file per message, named
// after its number ("12.msg"), holding a 190-byte header, the text and a
// terminating NUL; and the per-user "LastRead" file of 16-bit numbers.
// Zones and points are not in the header: they travel in the INTL, TOPT and
// FMPT control lines of the text.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_RECORDS_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morvalen/values.h"
#include "msgbase/core/date_time.h"

namespace morvalen::msgdir {

// The message header (all 16-bit numbers little-endian). Text fields are
// NUL-terminated and hold at most their size minus one characters.
inline constexpr size_t kFromName = 0;       // 36 bytes
inline constexpr size_t kToName = 36;        // 36 bytes
inline constexpr size_t kSubject = 72;       // 72 bytes
inline constexpr size_t kDateTime = 144;     // 20 bytes, "DD Mon YY  HH:MM:SS"
inline constexpr size_t kTimesRead = 164;    // u16, carried through unchanged
inline constexpr size_t kDestNode = 166;     // u16
inline constexpr size_t kOrigNode = 168;     // u16
inline constexpr size_t kCost = 170;         // u16
inline constexpr size_t kOrigNet = 172;      // u16
inline constexpr size_t kDestNet = 174;      // u16
inline constexpr size_t kDateWritten = 176;  // DOS date word, then time word
inline constexpr size_t kDateArrived = 180;  // DOS date word, then time word
inline constexpr size_t kReplyTo = 184;      // u16
inline constexpr size_t kAttribute = 186;    // u16, bits below
inline constexpr size_t kNextReply = 188;    // u16
inline constexpr size_t kHeaderSize = 190;

inline constexpr size_t kNameLength = 35;
inline constexpr size_t kSubjectLength = 71;
inline constexpr size_t kDateTimeLength = 20;
// set_time writes its text from here, inside the date and time field.
inline constexpr size_t kTimeOfDay = kDateTime + 11;

// A message file is handled as one image, header included. The image
// starts at this many bytes, which holds nearly every message in one read,
// and grows for a longer file: the format sets no length.
inline constexpr size_t kImageSize = 33001;
// The reader's own bound: text positions are signed 32-bit offsets into
// the image, so no image may reach past them. A longer file is read as far
// as this and counts as cut short.
inline constexpr size_t kMaxImageSize = 0x7FFFFFFF;

// Attribute bits. The others (0x0020, 0x0040, 0x0200, 0x0400, 0x8000) are
// carried through unchanged; there is no deleted bit: a deleted message is a
// file that no longer exists.
inline constexpr uint16_t kAttrPrivate = 0x0001;
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrReceived = 0x0004;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFileAttach = 0x0010;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrFileRequest = 0x0800;
inline constexpr uint16_t kAttrReceiptRequest = 0x1000;
inline constexpr uint16_t kAttrIsReceipt = 0x2000;
inline constexpr uint16_t kAttrAuditRequest = 0x4000;

// Message numbers of this format. Names outside the range are stray files.
inline constexpr int32_t kLowestNumber = 1;
inline constexpr int32_t kHighestNumber = 65535;

// File names, spelled in lower case: other FidoNet software on Linux lists
// only lower-case *.msg files. Lookups ignore letter case.
inline constexpr const char* kMessageExtension = ".msg";
inline constexpr const char* kMessagePattern = "*.msg";
inline constexpr const char* kLastReadName = "LastRead";
// A message is written whole under a work name of this kind and only then
// given its number: hidden (a leading dot) and not ending in ".msg", so
// that neither other *.MSG programs nor our own scan take it for mail.
inline constexpr const char* kWorkFilePrefix = ".morvalen-new-";
inline constexpr const char* kWorkFilePattern = ".morvalen-new-*";

// The message number a file name stands for: the part before the first "."
// read as a number. False for names that are not numbers or lie outside
// kLowestNumber to kHighestNumber.
bool number_from_file_name(std::string_view file_name, int32_t* number);

// "12.msg" for 12.
std::string message_file_name(int32_t number);

// The date and time of a header date and time field, taken up to its NUL
// (at most 20 characters). Recognised forms (positions fixed):
//   DD Mon YY  HH:MM:SS     (FTS-0001)
//   DD Mon YY HH:MM
//   Www DD Mon YY HH:MM     (SEAdog)
//   DD-MM-YYYY HH:MM
// Spaces in the date and time count as zeros (" 1" is day 1), a month name
// is known in any letter case and an unknown one is month 0, a two-digit
// year is read by full_year; the FTS-0001 form gives the seconds too. False, leaving `when` alone, for anything
// else; the interface then shows 09-06-89 19:76 (kUnrecognisedDate).
bool parse_header_date(std::string_view field, DateTime* when);
inline constexpr DateTime kUnrecognisedDate = {1989, 9, 6, 19, 76, 0};

// The field for `when`: "DD Mon YY  HH:MM:SS" and a NUL ("???" for a month
// that is not 1 to 12), or 20 zero bytes for a message without a date
// (`when` all zero). `field` holds kDateTimeLength bytes.
void put_header_date(const DateTime& when, uint8_t* field);

// The two time stamps of the header are the DOS date word followed by the
// DOS time word, each little-endian, as every DOS reader of *.MSG takes
// them (06-15-96 08:00 is CF 20 00 40). A PackedDateTime holds the date in
// its high half, so this is not the little-endian order of the 32 bits.
void encode_dos_stamp(uint8_t* p, PackedDateTime value);
PackedDateTime decode_dos_stamp(const uint8_t* p);

// Control lines, given without their leading 0x01. Each sets only what its
// line carries and leaves the rest alone.
struct ControlValues {
  uint16_t dest_zone = 0;
  uint16_t orig_zone = 0;
  uint16_t dest_point = 0;
  uint16_t orig_point = 0;
  bool intl = false;  // an INTL line was met
  // The address of the first MSGID line, where it has zone:net/node.
  bool msgid = false;
  NetAddress msgid_address;
};
// "INTL dest orig": the zones of both addresses (0 when a word has no zone).
void parse_intl_line(std::string_view line, ControlValues* values);
// "MSGID: zone:net/node[.point][@domain] serial": the address, from the
// first such line.
void parse_msgid_line(std::string_view line, ControlValues* values);
// "TOPT point" and "FMPT point": the point, when it is a number.
void parse_point_line(std::string_view line, ControlValues* values);
// True when `line` (its first kControlKeywordLength characters are enough)
// begins with a keyword one of the two above takes: a line that does not
// sets nothing.
inline constexpr size_t kControlKeywordLength = 4;
bool starts_with_control_keyword(std::string_view line);

// The zones and points the control lines of a message's text carry, each
// line read as the interface's get_line gives it (line feeds and soft line
// ends dropped, at most kControlLineMax characters), then without one
// leading 0x01; the values start as `values` holds them. The MSGID line's
// address is taken too: echomail carries no INTL line, and its origin's
// zone is the one its MSGID names (see zones_of_message).
// The text ends at its first NUL: the result is its length.
inline constexpr size_t kControlLineMax = 128;
size_t scan_control_lines(std::string_view text, ControlValues* values);

// The zones of a message's addresses from its control lines: those of its
// INTL line; without one, the zone of its MSGID when that names the
// origin's net and node (echomail, and netmail within one zone, carry no
// INTL line), for both addresses; else `default_zone` for both.
void zones_of_message(const ControlValues& values, uint16_t orig_net, uint16_t orig_node,
                      uint16_t default_zone, uint16_t* orig_zone, uint16_t* dest_zone);

// A header's attribute word as the attributes it holds, every message
// counting as echoed (the format keeps no export state); and the word with
// `attributes` set in it and the bits it does not name (0x0020, 0x0040,
// 0x0200, 0x0400, 0x8000) as `word` holds them.
Attributes attributes_of_word(uint16_t word);
uint16_t word_of_attributes(const Attributes& attributes, uint16_t word);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_RECORDS_H_
