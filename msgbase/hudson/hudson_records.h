// SPDX-License-Identifier: MIT
// The Hudson message base on disk: one directory holding the messages of up
// to 200 boards in fixed-record files. Every message has a header, an index
// record and a recipient record at the same record number of three parallel
// files, and its text in consecutive 256-byte blocks of the text file. All
// numbers are little-endian; texts are length-prefixed (a count byte, then
// the characters; bytes after the last character carry no meaning).
//
// Every record layout is spelled out here, offset by offset, and encoded or
// decoded a field at a time.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_RECORDS_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::hudson {

// File names, spelled in lower case when created and found in any case.
inline constexpr char kHeaderFileName[] = "msghdr.bbs";
inline constexpr char kIndexFileName[] = "msgidx.bbs";
inline constexpr char kToIndexFileName[] = "msgtoidx.bbs";
inline constexpr char kTextFileName[] = "msgtxt.bbs";
inline constexpr char kInfoFileName[] = "msginfo.bbs";
inline constexpr char kLastReadFileName[] = "lastread.bbs";
inline constexpr char kEchoExportFileName[] = "echomail.bbs";
inline constexpr char kNetExportFileName[] = "netmail.bbs";
// Not a file of the format: present while a change of the counts has yet
// to reach the info record (hudson_base.h). Other programs ignore it.
inline constexpr char kCountsChangingFileName[] = "msginfo.chg";

// Record sizes.
inline constexpr uint16_t kHeaderSize = 187;
inline constexpr uint16_t kIndexSize = 3;
inline constexpr uint16_t kToIndexSize = 36;
inline constexpr uint16_t kTextBlockSize = 256;
inline constexpr uint16_t kInfoSize = 406;
inline constexpr uint16_t kLastReadSize = 400;
inline constexpr uint16_t kExportEntrySize = 2;

inline constexpr uint16_t kBoardCount = 200;  // boards are numbered 1 to 200
inline constexpr uint16_t kDeletedNumber = 0xFFFF;  // index number of a deleted message

inline bool is_valid_board(uint32_t board) { return board >= 1 && board <= kBoardCount; }

// Length-prefixed text fields: the field is one byte longer than its text.
inline constexpr size_t kTimeField = 6;      // HH:MM
inline constexpr size_t kDateField = 9;      // MM-DD-YY
inline constexpr size_t kNameField = 36;     // 35 characters
inline constexpr size_t kSubjectField = 73;  // 72 characters

// The text of a length-prefixed field; a count beyond the field is cut.
std::string prefixed_to_text(const uint8_t* field, size_t field_size);
// Stores the count and the characters (cut to the field), leaving the bytes
// after them as they were.
void text_to_prefixed(std::string_view text, size_t field_size, uint8_t* field);

// msg_attr bits.
inline constexpr uint8_t kAttrDeleted = 0x01;
inline constexpr uint8_t kAttrNetExport = 0x02;   // netmail waiting for export
inline constexpr uint8_t kAttrNetmail = 0x04;
inline constexpr uint8_t kAttrPrivate = 0x08;
inline constexpr uint8_t kAttrReceived = 0x10;
inline constexpr uint8_t kAttrEchoExport = 0x20;  // echomail waiting for export
inline constexpr uint8_t kAttrLocal = 0x40;

// net_attr bits.
inline constexpr uint8_t kNetKillSent = 0x01;
inline constexpr uint8_t kNetSent = 0x02;
inline constexpr uint8_t kNetFileAttach = 0x04;
inline constexpr uint8_t kNetCrash = 0x08;
inline constexpr uint8_t kNetReceiptRequest = 0x10;
inline constexpr uint8_t kNetAuditRequest = 0x20;
inline constexpr uint8_t kNetIsReceipt = 0x40;
inline constexpr uint8_t kNetFileRequest = 0x80;

// HudsonHeader, 187 bytes, one per message in "msghdr.bbs".
namespace header_offset {
inline constexpr size_t kMsgNum = 0;
inline constexpr size_t kPrevReply = 2;
inline constexpr size_t kNextReply = 4;
inline constexpr size_t kReserved = 6;  // not interpreted, carried through
inline constexpr size_t kStartBlock = 8;
inline constexpr size_t kNumBlocks = 10;
inline constexpr size_t kDestNet = 12;
inline constexpr size_t kDestNode = 14;
inline constexpr size_t kOrigNet = 16;
inline constexpr size_t kOrigNode = 18;
inline constexpr size_t kDestZone = 20;
inline constexpr size_t kOrigZone = 21;
inline constexpr size_t kCost = 22;
inline constexpr size_t kMsgAttr = 24;
inline constexpr size_t kNetAttr = 25;
inline constexpr size_t kBoard = 26;
inline constexpr size_t kPostTime = 27;
inline constexpr size_t kPostDate = 33;
inline constexpr size_t kWhoTo = 42;
inline constexpr size_t kWhoFrom = 78;
inline constexpr size_t kSubject = 114;
}  // namespace header_offset

struct HudsonHeader {
  uint16_t msg_num = 0;
  uint16_t prev_reply = 0;
  uint16_t next_reply = 0;
  uint16_t reserved = 0;
  uint16_t start_block = 0;
  uint16_t num_blocks = 0;
  uint16_t dest_net = 0;
  uint16_t dest_node = 0;
  uint16_t orig_net = 0;
  uint16_t orig_node = 0;
  uint8_t dest_zone = 0;
  uint8_t orig_zone = 0;
  uint16_t cost = 0;
  uint8_t msg_attr = 0;
  uint8_t net_attr = 0;
  uint8_t board = 0;
  // The text fields are kept as stored, count byte first.
  std::array<uint8_t, kTimeField> post_time{};
  std::array<uint8_t, kDateField> post_date{};
  std::array<uint8_t, kNameField> who_to{};
  std::array<uint8_t, kNameField> who_from{};
  std::array<uint8_t, kSubjectField> subject{};
};

void encode_header(const HudsonHeader& header, uint8_t* out);
HudsonHeader decode_header(const uint8_t* in);

// True when two headers are of one message: the same number and board,
// names, subject, date, time and addresses. What updates change (the
// attributes, reply links, cost) and where the text lies (which a pack
// moves) are not compared.
bool same_message(const HudsonHeader& a, const HudsonHeader& b);

// HudsonIndexRecord, 3 bytes, one per header in "msgidx.bbs".
namespace index_offset {
inline constexpr size_t kMsgNum = 0;
inline constexpr size_t kBoard = 2;
}  // namespace index_offset

struct HudsonIndexRecord {
  uint16_t msg_num = 0;
  uint8_t board = 0;
};

void encode_index(const HudsonIndexRecord& record, uint8_t* out);
HudsonIndexRecord decode_index(const uint8_t* in);

// HudsonToIndexRecord, 36 bytes, one per header in "msgtoidx.bbs": a
// length-prefixed recipient name, or one of these marks (the rest of the
// record zero), whether the message was stored or rewritten with the bit.
inline constexpr char kReceivedMark[] = "* Received *";
inline constexpr char kDeletedMark[] = "* Deleted *";

// The index and recipient records that belong to a header: both follow from
// it alone (a deleted message is 0xFFFF and "* Deleted *", a received one
// "* Received *"), which is what lets a lost one be written again.
uint16_t index_number_of(const HudsonHeader& header);
std::array<uint8_t, kToIndexSize> recipient_record_of(const HudsonHeader& header);

// HudsonTextBlock, 256 bytes: byte 0 the characters used, then up to 255.
inline constexpr uint16_t kBlockChars = 255;
// A message's num_blocks is 16-bit: 65535 blocks of 255 characters, the
// final CR included, is the longest text the format holds.
inline constexpr uint16_t kMaxMessageBlocks = 0xFFFF;
inline constexpr uint32_t kMaxTextFileBlocks = 0xFF00;  // no new text beyond this
// start_block is 16-bit: no message's blocks reach past this one, so that
// a reader counting from start_block in 16 bits finds every block.
inline constexpr uint32_t kLastAddressableBlock = 0xFFFF;

// HudsonInfo, 406 bytes, the only record of "msginfo.bbs". Writers lock
// the bytes past it (hudson_lock.h).
namespace info_offset {
inline constexpr size_t kLowMsg = 0;
inline constexpr size_t kHighMsg = 2;
inline constexpr size_t kTotalMsgs = 4;
inline constexpr size_t kActiveMsgs = 6;  // board b at 6 + 2 * (b - 1)
}  // namespace info_offset

struct HudsonInfo {
  uint16_t low_msg = 1;
  uint16_t high_msg = 0;
  uint16_t total_msgs = 0;
  std::array<uint16_t, kBoardCount> active_msgs{};  // board b at [b - 1]
};

void encode_info(const HudsonInfo& info, uint8_t* out);
HudsonInfo decode_info(const uint8_t* in);

// HudsonLastRead, 400 bytes per user in "lastread.bbs": user n at n * 400,
// board b's number at 2 * (b - 1).
inline size_t last_read_offset(uint16_t board) { return 2u * (board - 1u); }

// HudsonExportEntry, 2 bytes in "echomail.bbs" and "netmail.bbs": the
// record number of a header waiting to be exported.

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_RECORDS_H_
