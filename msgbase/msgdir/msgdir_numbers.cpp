// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_numbers.h"

#include <algorithm>

#include "msgbase/msgdir/msgdir_records.h"

namespace morvalen::msgdir {

void MessageNumbers::refresh(const std::string& directory) { refresh(directory, false); }

void MessageNumbers::refresh_verified(const std::string& directory) { refresh(directory, true); }

int64_t MessageNumbers::verify_after_ns() const {
  return std::max(kVerifyMinNs, kVerifyFactor * search_cost_ns_);
}

void MessageNumbers::refresh(const std::string& directory, bool verify_own_changes) {
  refreshed_ = false;
  platform::PathInfo info;
  if (platform::path_info(directory, &info) != 0 || !info.is_directory) {
    numbers_.clear();  // no directory, no messages; it is looked for again next time
    known_ = false;
    unverified_ = false;
    refreshed_ = true;
    return;
  }
  const int64_t now = platform::clock_now_ns();
  const bool unchanged = known_ && stamp_matches(info);
  const bool verify_now =
      unverified_ && (verify_own_changes || now - searched_at_ns_ > verify_after_ns());
  if (unchanged && trusted_ && !verify_now) {
    refreshed_ = true;
    return;
  }
  // The directory still shows the stamp our own last change left: all that
  // can hide from this search is what could already hide behind that change.
  const bool stamped_by_own_change = unchanged && unverified_;
  search(directory);
  search_cost_ns_ = platform::clock_now_ns() - now;
  // The stat made before the search: a change during the search shows as a
  // different stamp next time.
  stamp_ = info;
  const bool whole_seconds = info.modified_ns % 1'000'000'000 == 0;
  const bool settled = now - info.modified_ns > (whole_seconds ? kSettleCoarseNs : kSettleNs);
  trusted_ = settled || stamped_by_own_change;
  unverified_ = !settled && stamped_by_own_change;
  known_ = true;
  searched_at_ns_ = now;
  refreshed_ = true;
}

void MessageNumbers::search(const std::string& directory) {
  ++searches_;
  numbers_.clear();
  // Names and plain-file status are all a listing needs; no file is opened.
  platform::find_plain_file_names(directory + kMessagePattern, &names_);
  for (const std::string& name : names_) {
    int32_t number = 0;
    if (number_from_file_name(name, &number)) numbers_.push_back(number);
  }
  std::sort(numbers_.begin(), numbers_.end());
}

bool MessageNumbers::stamp_matches(const platform::PathInfo& info) const {
  return info.modified_ns == stamp_.modified_ns && info.size == stamp_.size;
}

void MessageNumbers::note_created(const std::string& directory, int32_t number) {
  const bool applied = known_ && refreshed_;
  if (applied) numbers_.insert(std::upper_bound(numbers_.begin(), numbers_.end(), number), number);
  restamp_after_own_change(directory, applied);
}

void MessageNumbers::note_deleted(const std::string& directory, int32_t number) {
  auto [first, last] = std::equal_range(numbers_.begin(), numbers_.end(), number);
  // With two names for one number, which of them went is not known.
  const bool applied = known_ && refreshed_ && last - first == 1;
  if (applied) numbers_.erase(first);
  restamp_after_own_change(directory, applied);
}

void MessageNumbers::restamp_after_own_change(const std::string& directory, bool applied) {
  refreshed_ = false;
  platform::PathInfo info;
  if (!applied || platform::path_info(directory, &info) != 0) {
    forget();
    return;
  }
  stamp_ = info;
  trusted_ = true;
  unverified_ = true;
}

int32_t MessageNumbers::first_not_below(int32_t number) const {
  auto found = std::lower_bound(numbers_.begin(), numbers_.end(), number);
  return found == numbers_.end() ? 0 : *found;
}

int32_t MessageNumbers::last_not_above(int32_t number) const {
  auto found = std::upper_bound(numbers_.begin(), numbers_.end(), number);
  return found == numbers_.begin() ? 0 : *(found - 1);
}

}  // namespace morvalen::msgdir
