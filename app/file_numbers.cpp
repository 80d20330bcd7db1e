// SPDX-License-Identifier: MIT
#include "app/file_numbers.h"

#include <limits>

namespace morvalen::notifier {

// Turns names of numbered files into integers and offers the lowest unused one, which first_free()
// keeps returning until take() records it.
int32_t file_number_of(std::string_view name) {
  // padded_number(k, 4, '0'): "0001" to "9999", then "10000" and on.
  if (name.size() < 4 || (name.size() > 4 && name[0] == '0')) return 0;
  int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long name cannot overflow the 64-bit value.
    if (value > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(value);
}

FileNumbers::FileNumbers(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (int32_t k = file_number_of(name); k != 0) taken_.insert(k);
  }
}

int32_t FileNumbers::first_free() {
  while (taken_.count(all_taken_below_) != 0) ++all_taken_below_;
  return all_taken_below_;
}

void FileNumbers::take(int32_t k) { taken_.insert(k); }

void FileNumbers::free(int32_t k) {
  taken_.erase(k);
  // Without this step back, first_free() would never again offer a number below its start.
  if (k < all_taken_below_) all_taken_below_ = k;
}

}  // namespace morvalen::notifier
