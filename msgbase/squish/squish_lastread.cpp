// SPDX-License-Identifier: MIT
// The per-user last-read values of the ".sql" file, and the search for
// mail addressed to one of two names, which filters the index by the
// recipient hash before it reads any header.
#include <array>
#include <limits>

#include "msgbase/core/codec.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/core/text.h"

namespace morvalen {
namespace {

// Users whose value would lie beyond a 32-bit file offset have none.
constexpr int32_t kMaxLastReadUser = std::numeric_limits<int32_t>::max() / 4 - 1;

}  // namespace

int32_t SquishBase::get_last_read(int32_t user) {
  if (user < 0 || user > kMaxLastReadUser) return 0;
  const std::string name = file_name(kSquishLastReadExtension);
  if ((int64_t{user} + 1) * 4 > file_size(name)) return 0;
  std::array<uint8_t, 4> value{};
  if (read_file_block_at(name, value.data(), 4, user * 4) != 0) return 0;
  return decode_signed32(value.data());
}

void SquishBase::set_last_read(int32_t user, int32_t number) {
  if (user < 0 || user > kMaxLastReadUser) return;
  const std::string name = file_name(kSquishLastReadExtension);
  const int32_t end = (user + 1) * 4;
  if (end > file_size(name) && extend_file(name, end) != 0) return;
  std::array<uint8_t, 4> value{};
  encode_signed32(value.data(), number);
  write_file_block_at(name, value.data(), 4, user * 4);
}

void SquishBase::search_to_first(const std::string& name, const std::string& handle) {
  work_.position = 0;
  work_.position_after_delete = false;
  if (!work_.locked) load_index();  // under the lock the table is current
  work_.search_name_1 = upper_text(name).substr(0, kSquishNameField);
  work_.search_name_2 = upper_text(handle).substr(0, kSquishNameField);
  work_.search_hash_1 = name_hash(name);
  work_.search_hash_2 = name_hash(handle);
  search_to_next();
}

void SquishBase::search_to_next() {
  work_.position_after_delete = false;
  const int32_t count = static_cast<int32_t>(index_.size());
  // An empty name stands for no name: it would otherwise match every
  // message without a recipient, and every received one (hash 0).
  auto wanted_hash = [this](uint32_t hash) {
    return (!work_.search_name_1.empty() && hash == work_.search_hash_1) ||
           (!work_.search_name_2.empty() && hash == work_.search_hash_2);
  };
  auto wanted_name = [this](const std::string& to) {
    return (!work_.search_name_1.empty() && to == work_.search_name_1) ||
           (!work_.search_name_2.empty() && to == work_.search_name_2);
  };
  ++work_.position;
  while (work_.position <= count) {
    while (work_.position <= count && !wanted_hash(record_at(work_.position).to_hash)) {
      ++work_.position;
    }
    if (work_.position > count) return;
    read_header();
    if (!is_received() && wanted_name(upper_text(get_to()))) return;
    ++work_.position;
  }
}

bool SquishBase::search_to_found() { return position_valid(); }

}  // namespace morvalen
