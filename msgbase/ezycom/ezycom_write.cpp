// SPDX-License-Identifier: MIT
// EzycomEngine: storing a new message, and the summary files of the base
// directory it updates.
#include <algorithm>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/message_base.h"
#include "msgbase/core/message_text.h"
#include "msgbase/ezycom/ezycom_engine.h"

namespace morvalen {

using namespace ezycom;

namespace {

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
constexpr char kCarriageReturn = '\r';

// The text as Ezycom writers store it: the lines, a CR after the last one
// when it does not end in one (a line feed after a CR adds none), then one
// NUL, which text_length counts. An empty text is the NUL alone.
std::string stored_text(const MessageValue& message) {
  std::string text = compose_text(message.control_lines, message.body, message.trailer);
  const size_t last = text.find_last_not_of('\n');
  if (last != std::string::npos && text[last] != kCarriageReturn) text.push_back(kCarriageReturn);
  text.push_back('\0');
  return text;
}

}  // namespace

// The text, then the header, both at the ends of their files, under the
// writers' lock: no other writer appends in between.
Status EzycomEngine::append_text_and_header(const std::string& text, EzycomHeader* header,
                                            int64_t* number) {
  int64_t text_bytes = 0;
  uint16_t error = writer_lock_.size(&text_bytes);
  // text_start and text_length are signed 32-bit: the whole text must lie
  // below 2 GiB of the text file, or no reader could find its end.
  if (error == 0 && text_bytes + static_cast<int64_t>(text.size()) > INT32_MAX) {
    return Status(StatusCode::kTooLong, kErrorTextTooLong, writer_lock_.name());
  }
  header->set_text_start(static_cast<int32_t>(text_bytes));
  header->set_text_length(static_cast<int32_t>(text.size()));
  const std::string* failed_file = &writer_lock_.name();
  if (error == 0) error = writer_lock_.write_at(text_bytes, text.data(), static_cast<uint32_t>(text.size()));
  // The new header goes after the last whole record: a stray partial record
  // at the end is not a message, and appending after it would misalign
  // every header from here on.
  const int64_t records = record_count();
  if (error == 0) {
    failed_file = &header_file_.name();
    error = header_file_.write_at(records, header->image().data(), 1);
  }
  if (error == 0) {
    *number = records + 1;
    return Status();
  }
  Status failed = Status::from_platform(error, *failed_file);
  // Nothing of a message that failed halfway stays: no text that no header
  // points to, no header without its whole text. The text file is still
  // held deny-write, so no other writer has appended since.
  if (header_file_.seek(records) == 0) header_file_.truncate();
  if (writer_lock_.seek(text_bytes) == 0) writer_lock_.truncate();
  return failed;
}

// The summary files are never created here; one that is missing or cannot
// be opened or written is skipped: the message is stored.
void EzycomEngine::update_summary_files(const EzycomHeader& header, int64_t number) {
  if (!header.msg_flag(kMsgReceived)) {
    auto record = encode_fast_record(name_crc(header.who_to()), area_, static_cast<int32_t>(number));
    BlockFile fast;
    assign_file(fast, base_dir_ + kFastFileName);
    open_mode = kSharedReadWrite;
    if (open_retry(fast, kFastRecordSize) && fast.seek_to_end() == 0) fast.write(record.data(), 1);
  }
  const uint8_t exported = export_bit(kind_);
  if (exported != 0 && header.msg_flag(exported)) {
    const uint8_t flag = 1;
    BlockFile exports;
    assign_file(exports, base_dir_ + kExportFileName);
    open_mode = kSharedReadWrite;
    if (open_retry(exports, 1) && exports.seek(export_flag_offset(area_)) == 0) {
      exports.write(&flag, 1);
    }
  }
  increase_area_count();
}

// Other Ezycom writers lock the area's two bytes of msgcount.bbs around
// their read-add-write of its count; without the same lock one of two
// concurrent increments is lost. Holding the text file does not help here:
// it shuts out only writers of the same area that open it deny-write. When
// the lock stays held past the retries the count is left alone (the message
// is stored; a count written under another writer's lock would be lost or
// would overwrite theirs).
void EzycomEngine::increase_area_count() {
  BlockFile counts;
  assign_file(counts, base_dir_ + kCountFileName);
  open_mode = kSharedReadWrite;
  if (!open_retry(counts, 2)) return;
  const int32_t lock_offset = count_lock_offset(area_);
  if (lock_region_retry(counts, lock_offset, kCountLockLength) != 0) return;
  if (counts.seek(count_record(area_)) == 0) {
    uint8_t word[2] = {0, 0};
    uint32_t records = 0;
    if (counts.read(word, 1, &records) != 0 || records != 1) word[0] = word[1] = 0;
    encode_fixed16(word, static_cast<uint16_t>(decode_fixed16(word) + 1));
    if (counts.seek(count_record(area_)) == 0) counts.write(word, 1);
  }
  unlock_region(counts, lock_offset, kCountLockLength);
}

Status EzycomEngine::append(const MessageValue& message, MessageKey* key) {
  *key = 0;
  if (Status refused = refuse_change(); !refused.ok()) return refused;
  const std::string text = stored_text(message);
  // A NUL ends a text: what followed it would be lost to every reader.
  if (text.find('\0') + 1 != text.size()) return Status(StatusCode::kInvalid, kErrorNulInText, path_);
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    return Status(StatusCode::kTooLong, kErrorTextTooLong, path_);
  }
  EzycomHeader header;
  header.clear();
  write_fields(message.header, kind_, &header);

  // Taking the lock finishes a pack a kill stopped after its commit, and
  // the engine then follows a pack that replaced the header file while it
  // waited: appending to the old one would lose the message.
  if (Status locked = take_writer_lock(); !locked.ok()) return locked;
  int64_t number = 0;
  Status status = follow_if_replaced(nullptr);
  if (status.ok()) status = append_text_and_header(text, &header, &number);
  if (status.ok()) update_summary_files(header, number);
  // Released on failure too: holding the text file would shut every other
  // writer out of the area until this base is closed.
  const Status released = release_writer_lock();
  if (!status.ok()) return status;
  *key = number;
  return released;
}

}  // namespace morvalen
