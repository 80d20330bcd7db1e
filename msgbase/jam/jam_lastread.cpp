// SPDX-License-Identifier: MIT
// Last-read records (".jlr") and the two searches through JAM's hashes:
// unreceived mail addressed to a name or handle, through the recipient
// hashes of the index (a header is read only for candidates), and a
// MSGID, through the hashes in the headers (no text is read).
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/core/crc32.h"
#include "msgbase/jam/jam_engine.h"
#include "platform/platform.h"

namespace morvalen {

using namespace jam;

namespace {

constexpr uint32_t kLastReadBlock = 100;  // records read at a time

// The hash some writers store: the name's CRC as JAM computes it, but of
// the name as it is, not lower-cased.
uint32_t plain_name_crc(std::string_view name) { return crc32_of(name); }

}  // namespace

uint16_t JamEngine::open_last_read(BlockFile* file) {
  // A base without ".jlr" keeps no last-read records: the file is not made.
  assign_file(*file, file_name(kLastReadExtension));
  ReadOnlyFileAccess read_only_access(read_only());
  open_mode = read_only() ? static_cast<uint8_t>(platform::kAccessRead | platform::kShareDenyNone)
                          : kSharedReadWrite;
  return file->open(last_read_record::kSize);
}

// The record number of the user's record, or -1. Within one block of
// records the last match counts.
int64_t JamEngine::find_last_read(BlockFile& file, int32_t user, uint16_t* error) {
  uint8_t block[kLastReadBlock * last_read_record::kSize];
  int64_t found = -1;
  int64_t first = 0;
  *error = 0;
  while (found < 0) {
    uint32_t read = 0;
    *error = file.read_at(first, block, kLastReadBlock, &read);
    if (*error != 0 || read == 0) break;
    for (uint32_t i = 0; i < read; ++i) {
      if (decode_last_read_record(&block[i * last_read_record::kSize]).user_id == user) found = first + i;
    }
    first += read;
  }
  return found;
}

Status JamEngine::last_read(int32_t user, MessageKey* key) {
  *key = 0;
  BlockFile file;
  if (uint16_t error = open_last_read(&file); error != 0) return Status::from_platform(error, file.name());
  uint16_t error = 0;
  const int64_t position = find_last_read(file, user, &error);
  if (error != 0) return Status::from_platform(error, file.name());
  if (position < 0) return Status();  // a user without a record has read nothing
  uint8_t bytes[last_read_record::kSize];
  uint32_t read = 0;
  error = file.read_at(position, bytes, 1, &read);
  if (error != 0) return Status::from_platform(error, file.name());
  if (read != 1) return Status(StatusCode::kDamaged, kJamDamagedRecord, file.name());
  // Unsigned, as the keys are: a base numbered past 2^31 keeps them whole.
  *key = static_cast<uint32_t>(decode_last_read_record(bytes).high_read);
  return Status();
}

Status JamEngine::set_last_read(int32_t user, MessageKey key) {
  if (read_only()) return Status(StatusCode::kReadOnly, platform::kAccessDenied, file_name(kLastReadExtension));
  if (key < 0 || key > UINT32_MAX) return Status(StatusCode::kTooLong, kJamDamagedRecord, "last_read");
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(key));
  BlockFile file;
  if (uint16_t error = open_last_read(&file); error != 0) return Status::from_platform(error, file.name());
  uint16_t error = 0;
  const int64_t position = find_last_read(file, user, &error);
  if (error != 0) return Status::from_platform(error, file.name());
  uint8_t bytes[last_read_record::kSize];
  if (position >= 0) {
    uint32_t read = 0;
    error = file.read_at(position, bytes, 1, &read);
    if (error == 0 && read != 1) return Status(StatusCode::kDamaged, kJamDamagedRecord, file.name());
    if (error == 0) {
      // Only high_read changes; the other fields are kept.
      JamLastReadRecord record = decode_last_read_record(bytes);
      record.high_read = value;
      encode_last_read_record(record, bytes);
      error = file.write_at(position, bytes, 1);
    }
  } else {
    encode_last_read_record({0, user, value, value}, bytes);
    int64_t records = 0;
    error = file.size(&records);
    if (error == 0) error = file.write_at(records, bytes, 1);
  }
  if (error != 0) return Status::from_platform(error, file.name());
  if (error = file.close(); error != 0) return Status::from_platform(error, file.name());
  return Status();
}

std::unique_ptr<Cursor> JamEngine::addressed_to(const std::string& name, const std::string& handle) {
  JamCursor::Filter filter;
  filter.kind = JamCursor::Filter::Kind::kAddressed;
  // The hashes of the names as given, before they are cut; a recipient is
  // compared as long as it is read.
  filter.crcs[0] = lower_name_crc(name);
  filter.crcs[1] = lower_name_crc(handle);
  filter.name = name.substr(0, kMaxName);
  filter.handle = handle.substr(0, kMaxName);
  auto cursor = std::make_unique<JamCursor>(*this, std::move(filter));
  cursor->seek(1);
  return cursor;
}

std::unique_ptr<Cursor> JamEngine::find_msgid(const std::string& msgid) {
  JamCursor::Filter filter;
  filter.kind = JamCursor::Filter::Kind::kMsgid;
  filter.crcs[0] = lower_name_crc(msgid);
  filter.crcs[1] = plain_name_crc(msgid);
  filter.name = msgid;
  auto cursor = std::make_unique<JamCursor>(*this, std::move(filter));
  cursor->seek(1);
  return cursor;
}

}  // namespace morvalen
