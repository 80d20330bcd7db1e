// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/group_index.h"

#include <algorithm>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/message_base.h"
#include "platform/platform.h"
#include "tools/mbnntpd/article.h"

namespace morvalen::nntpd {

std::shared_ptr<const GroupIndex> GroupIndex::build(Area& area, const std::string& newsgroup,
                                                    BaseSignature signature) {
  auto index = std::make_shared<GroupIndex>();
  index->signature_ = signature;
  index->highest_seen_ = std::max<int64_t>(0, signature.highest);
  int32_t previous = 0;
  for (const Message& m : area.messages()) {
    // Article numbers must ascend; a damaged base that repeats a number
    // gives the first of them only.
    if (m.stored_number <= previous) continue;
    previous = m.stored_number;
    index->entries_.push_back({m.stored_number, m.number, message_id_of(m, newsgroup)});
  }
  index->entries_.shrink_to_fit();
  index->by_id_.reserve(index->entries_.size());
  for (size_t i = 0; i < index->entries_.size(); ++i) index->by_id_.emplace(index->entries_[i].message_id, i);
  if (!index->entries_.empty()) {
    index->highest_seen_ = std::max<int64_t>(index->highest_seen_, index->entries_.back().number);
  }
  return index;
}

const IndexEntry* GroupIndex::find(int32_t number) const {
  const size_t i = lower_bound(number);
  return i < entries_.size() && entries_[i].number == number ? &entries_[i] : nullptr;
}

size_t GroupIndex::lower_bound(int32_t number) const {
  return static_cast<size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), number,
                       [](const IndexEntry& e, int32_t n) { return e.number < n; }) -
      entries_.begin());
}

const IndexEntry* GroupIndex::find_message_id(const std::string& message_id) const {
  const auto it = by_id_.find(message_id);
  return it == by_id_.end() ? nullptr : &entries_[it->second];
}

BaseSignature signature_of(Area& area) {
  MessageBase& base = area.base();
  BaseSignature signature{base.count_messages(), base.get_highest_number(), {}};
  const MessageFormat* format = format_of_area(area.id());
  if (format == nullptr) return signature;
  const std::string path = area_path_of(area.id());
  std::vector<std::string> names = format->base_file_names(path);
  for (const std::string& directory : format->base_directories(path)) names.push_back(directory);
  for (const std::string& name : names) {
    platform::PathInfo info;
    if (platform::path_info(name, &info) != 0) {
      signature.files.push_back(-1);
      continue;
    }
    signature.files.push_back(info.size);
    signature.files.push_back(info.modified_ns);
    signature.files.push_back(static_cast<int64_t>(info.inode));
  }
  return signature;
}

GroupStore::Slot& GroupStore::slot(const GroupConfig& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Slot>& s = slots_[group.area_id + '\n' + group.newsgroup];
  if (!s) s = std::make_unique<Slot>();
  return *s;
}

std::shared_ptr<const GroupIndex> GroupStore::index(const GroupConfig& group, std::string* error) {
  auto area = Area::open(group.area_id, Access::read_only);
  if (!area) {
    *error = area.error().describe();
    return nullptr;
  }
  return index(group, *area);
}

bool GroupStore::first_failure(const std::string& area_id, const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string& last = failures_[area_id];
  if (last == error) return false;
  last = error;
  return true;
}

std::shared_ptr<const GroupIndex> GroupStore::index(const GroupConfig& group, Area& area) {
  {
    // Open again: a later failure is news again.
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(group.area_id);
  }
  Slot& s = slot(group);
  std::lock_guard<std::mutex> building(s.build_mutex);
  const BaseSignature now = signature_of(area);
  if (s.current && s.current->signature() == now) return s.current;
  s.current = GroupIndex::build(area, group.newsgroup, now);
  return s.current;
}

}  // namespace morvalen::nntpd
