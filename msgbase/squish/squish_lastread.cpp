// SPDX-License-Identifier: MIT
// The per-user last-read values of the ".sql" file, and the walk over mail
// addressed to one of two names, which filters the index by the recipient
// hash before it reads any header (squish_cursor.h).
#include <array>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/squish/squish_cursor.h"
#include "msgbase/squish/squish_engine.h"

namespace morvalen {
namespace {

// Users whose value would lie beyond a 32-bit file offset have none.
constexpr int32_t kMaxLastReadUser = std::numeric_limits<int32_t>::max() / 4 - 1;

}  // namespace

// The value is stored and given back unchanged: a unique number (32 bits).
Status SquishEngine::last_read(int32_t user, MessageKey* key) {
  *key = 0;
  if (user < 0 || user > kMaxLastReadUser) return Status();
  ReadOnlyFileAccess access(read_only_);
  const std::string name = file_name(kSquishLastReadExtension);
  if ((int64_t{user} + 1) * 4 > file_size(name)) return Status();
  std::array<uint8_t, 4> value{};
  if (uint16_t error = read_file_block_at(name, value.data(), 4, user * 4); error != 0) {
    return Status::from_platform(error, name);
  }
  *key = decode_fixed32(value.data());
  return Status();
}

// A user beyond the file grows it with zeros up to that user's value.
Status SquishEngine::set_last_read(int32_t user, MessageKey key) {
  const std::string name = file_name(kSquishLastReadExtension);
  if (read_only_) return Status(StatusCode::kReadOnly, platform::kAccessDenied, name);
  if (user < 0 || user > kMaxLastReadUser || key < 0 || key > UINT32_MAX) {
    return Status(StatusCode::kInvalid, kErrorTextTooLong, name);
  }
  const int32_t end = (user + 1) * 4;
  if (end > file_size(name)) {
    if (uint16_t error = extend_file(name, end); error != 0) return Status::from_platform(error, name);
  }
  std::array<uint8_t, 4> value{};
  encode_fixed32(value.data(), static_cast<uint32_t>(key));
  return Status::from_platform(write_file_block_at(name, value.data(), 4, user * 4), name);
}

std::unique_ptr<Cursor> SquishEngine::addressed_to(const std::string& name,
                                                   const std::string& handle) {
  auto cursor = std::make_unique<SquishCursor>(*this, name, handle);
  cursor->seek(INT64_MIN);
  return cursor;
}

}  // namespace morvalen
