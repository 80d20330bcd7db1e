// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_purge.h"

#include <algorithm>
#include <vector>

#include "msgbase/core/file_access.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_records.h"

namespace morvalen::squish {

bool purge_limits(const std::string& area_path, PurgeLimits* limits) {
  // Read without opening the base through its format, which takes locks;
  // a base header may be shorter than the longest one allowed.
  std::vector<uint8_t> bytes(kSquishMaxBaseHeaderLength, 0);
  const std::string name = base_path_of(area_path) + kSquishDataExtension;
  int32_t size = file_size(name);
  if (size < static_cast<int32_t>(squish_base_header::kTrailing)) return false;
  uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(size), kSquishMaxBaseHeaderLength);
  if (read_file_block(name, bytes.data(), length) != 0) return false;
  SquishBaseHeader header = decode_base_header(bytes.data());
  limits->max_messages = header.max_messages;
  limits->keep_days = header.keep_days;
  limits->skip_first = header.skip_count;
  return true;
}

}  // namespace morvalen::squish
