// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_numbers.h"

#include <algorithm>

#include "msgbase/msgdir/msgdir_records.h"

namespace morvalen::msgdir {

void MessageNumbers::refresh(const std::string& directory) { refresh(directory, false); }

void MessageNumbers::refresh(const std::string& directory, const platform::PathInfo& seen) {
  looked_ = &seen;
  refresh(directory, false);
  looked_ = nullptr;
}

void MessageNumbers::refresh_verified(const std::string& directory) { refresh(directory, true); }

int64_t MessageNumbers::verify_after_ns() const {
  return std::max(kVerifyMinNs, kVerifyFactor * search_cost_ns_);
}

void MessageNumbers::refresh(const std::string& directory, bool verify_own_changes) {
  refreshed_ = false;
  platform::PathInfo info;
  if (looked_ != nullptr) info = *looked_;
  const bool there =
      (looked_ != nullptr || platform::path_info(directory.empty() ? "." : directory, &info) == 0) &&
      info.is_directory;
  seen_ = there ? info : platform::PathInfo();
  if (!there) {
    entries_.clear();  // no directory, no messages; it is looked for again next time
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
  entries_.clear();
  // Names and plain-file status are all a listing needs; no file is opened.
  platform::find_plain_file_names(directory + kMessagePattern, &names_, &inodes_);
  for (size_t i = 0; i < names_.size(); ++i) {
    int32_t number = 0;
    if (number_from_file_name(names_[i], &number)) {
      entries_.push_back({number, std::move(names_[i]), inodes_[i]});
    }
  }
  // In the order of their numbers: a directory lists its names in an order
  // of its own. Numbers lie in 1 to 65535, so they are counted into place
  // rather than compared.
  if (!std::is_sorted(entries_.begin(), entries_.end(),
                      [](const Entry& a, const Entry& b) { return a.number < b.number; })) {
    std::vector<uint32_t> first(kHighestNumber + 2, 0);
    for (const Entry& entry : entries_) ++first[static_cast<size_t>(entry.number) + 1];
    for (size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];
    sorted_.resize(entries_.size());
    for (Entry& entry : entries_) sorted_[first[static_cast<size_t>(entry.number)]++] = std::move(entry);
    entries_.swap(sorted_);
  }
}

bool MessageNumbers::stamp_matches(const platform::PathInfo& info) const {
  return info.modified_ns == stamp_.modified_ns && info.size == stamp_.size;
}

namespace {

struct ByNumber {
  template <typename Entry>
  bool operator()(const Entry& entry, int32_t number) const { return entry.number < number; }
  template <typename Entry>
  bool operator()(int32_t number, const Entry& entry) const { return number < entry.number; }
};

}  // namespace

void MessageNumbers::note_created(const std::string& directory, int32_t number,
                                  const std::string& name, uint64_t inode,
                                  const platform::PathInfo* now) {
  const bool applied = known_ && refreshed_;
  if (applied) {
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), number, ByNumber()),
                    {number, name, inode});
  }
  restamp_after_own_change(directory, applied, now);
}

void MessageNumbers::note_deleted(const std::string& directory, int32_t number) {
  auto [first, last] = std::equal_range(entries_.begin(), entries_.end(), number, ByNumber());
  // With two names for one number, which of them went is not known.
  const bool applied = known_ && refreshed_ && last - first == 1;
  if (applied) entries_.erase(first);
  restamp_after_own_change(directory, applied);
}

void MessageNumbers::restamp_after_own_change(const std::string& directory, bool applied,
                                              const platform::PathInfo* now) {
  refreshed_ = false;
  platform::PathInfo info;
  if (now != nullptr) info = *now;
  if (!applied || (now == nullptr && platform::path_info(directory.empty() ? "." : directory, &info) != 0)) {
    forget();
    return;
  }
  stamp_ = info;
  trusted_ = true;
  unverified_ = true;
}

int32_t MessageNumbers::first_not_below(int32_t number) const {
  auto found = std::lower_bound(entries_.begin(), entries_.end(), number, ByNumber());
  return found == entries_.end() ? 0 : found->number;
}

int32_t MessageNumbers::last_not_above(int32_t number) const {
  auto found = std::upper_bound(entries_.begin(), entries_.end(), number, ByNumber());
  return found == entries_.begin() ? 0 : (found - 1)->number;
}

const MessageNumbers::Entry* MessageNumbers::find(int32_t number) const {
  if (!known_) return nullptr;
  auto found = std::lower_bound(entries_.begin(), entries_.end(), number, ByNumber());
  return found == entries_.end() || found->number != number ? nullptr : &*found;
}

const std::string* MessageNumbers::name_of(int32_t number, platform::PathInfo* file) const {
  const Entry* entry = find(number);
  if (file != nullptr) {
    *file = platform::PathInfo();
    if (entry != nullptr && entry->inode != 0) {
      file->device = stamp_.device;
      file->inode = entry->inode;
    }
  }
  return entry == nullptr ? nullptr : &entry->name;
}

}  // namespace morvalen::msgdir
