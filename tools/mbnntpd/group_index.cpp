// SPDX-License-Identifier: MIT
#include "tools/mbnntpd/group_index.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/message_base.h"
#include "platform/platform.h"
#include "tools/common/identity.h"
#include "tools/mbnntpd/article.h"

namespace morvalen::nntpd {

namespace {

uint64_t id_hash(std::string_view id) { return std::hash<std::string_view>()(id); }

// A Date header in eight bytes rather than 31: every message has its own,
// and they are most of what the index would keep after Message-IDs.
// "Thu, 01 Jan 2026 09:05:00 +0100" is year, month, day, hour, minute,
// second and the zone in minutes (or unknown, "-0000").
constexpr size_t kPackedDate = 8;
constexpr int kUnknownZone = 0x7FF;

bool pack_date(std::string_view text, char packed[kPackedDate]) {
  static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char day_name[4] = {}, month_name[4] = {}, zone[6] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %5s", day_name, &day, month_name, &year, &hour, &minute,
                  &second, zone) != 8) {
    return false;
  }
  const char* found = std::strstr(kMonths, month_name);
  if (found == nullptr || (found - kMonths) % 3 != 0 || std::strlen(zone) != 5) return false;
  const int month = static_cast<int>(found - kMonths) / 3 + 1;
  int zone_minutes = kUnknownZone;
  if (std::string_view(zone) != "-0000") {
    const int value = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[3] - '0') * 10 + (zone[4] - '0');
    zone_minutes = zone[0] == '-' ? -value : value;
  }
  const uint64_t bits = static_cast<uint64_t>(year) | static_cast<uint64_t>(month) << 14 |
                        static_cast<uint64_t>(day) << 18 | static_cast<uint64_t>(hour) << 23 |
                        static_cast<uint64_t>(minute) << 28 | static_cast<uint64_t>(second) << 34 |
                        static_cast<uint64_t>(zone_minutes & 0xFFF) << 40;
  for (size_t i = 0; i < kPackedDate; ++i) packed[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  // Only a date that comes back exactly is packed.
  std::string back;
  return unpack_date(std::string_view(packed, kPackedDate), &back) && back == text;
}

}  // namespace

bool unpack_date(std::string_view packed, std::string* out) {
  if (packed.size() != kPackedDate) return false;
  uint64_t bits = 0;
  for (size_t i = 0; i < kPackedDate; ++i) bits |= static_cast<uint64_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
  common::CivilTime t;
  t.year = static_cast<int>(bits & 0x3FFF);
  t.month = static_cast<int>((bits >> 14) & 0xF);
  t.day = static_cast<int>((bits >> 18) & 0x1F);
  t.hour = static_cast<int>((bits >> 23) & 0x1F);
  t.minute = static_cast<int>((bits >> 28) & 0x3F);
  t.second = static_cast<int>((bits >> 34) & 0x3F);
  int zone = static_cast<int>((bits >> 40) & 0xFFF);
  if (zone & 0x800) zone -= 0x1000;
  std::string tzutc;
  if (zone != kUnknownZone) {
    char text[8];
    const int size = zone < 0 ? -zone : zone;
    std::snprintf(text, sizeof text, "%s%02d%02d", zone < 0 ? "-" : "", size / 60, size % 60);
    tzutc = text;
  }
  out->append(common::rfc5322_date(t, tzutc));
  return true;
}

uint32_t GroupIndex::store(std::string_view text) {
  if (text.size() > kBlock - used_in_last_) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_in_last_ = 0;
  }
  const auto at = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockBits) | used_in_last_);
  std::copy(text.begin(), text.end(), blocks_.back().get() + used_in_last_);
  used_in_last_ += text.size();
  return at;
}

std::string_view GroupIndex::stored(uint32_t at, size_t length) const {
  if (length == 0) return {};
  return std::string_view(blocks_[at >> kBlockBits].get() + (at & (kBlock - 1)), length);
}

bool GroupIndex::append_overview(const IndexEntry& entry, std::string* out) const {
  const std::string_view kept = stored(entry.overview_at, entry.overview_length);
  if (kept.empty()) return false;
  // The From and the Date go after the Subject's TAB (a Subject holds no
  // TAB); the packed Date follows there.
  const size_t tab = kept.find('\t') + 1;
  out->append(kept.substr(0, tab));
  out->append(stored(entry.from_at, entry.from_length));
  out->push_back('\t');
  unpack_date(kept.substr(tab, kPackedDate), out);
  out->append(kept.substr(tab + kPackedDate));
  return true;
}

std::string_view GroupIndex::message_id(const IndexEntry& entry) const {
  return stored(entry.overview_at + entry.id_offset, entry.id_length);
}

std::shared_ptr<const GroupIndex> GroupIndex::build(Area& area, const GroupConfig& group, BaseSignature signature) {
  constexpr size_t kMaxText = UINT16_MAX;
  auto index = std::make_shared<GroupIndex>();
  index->signature_ = signature;
  index->highest_seen_ = std::max<int64_t>(0, signature.highest);
  // Room for every message at once: a vector that doubles holds its old
  // and new copy for a moment, the peak of a large group's build.
  index->entries_.reserve(static_cast<size_t>(std::max<int32_t>(0, signature.count)));
  std::unordered_map<std::string, std::pair<uint32_t, uint16_t>> froms;  // each writer's From, once
  int64_t previous = 0;
  for (const Message& m : area.messages()) {
    // Article numbers must ascend; a damaged base that repeats a number
    // gives the first of them only. NNTP's numbers end at 2^31 - 1.
    if (m.stored_number <= previous || m.stored_number > INT32_MAX) continue;
    previous = m.stored_number;
    IndexEntry entry;
    entry.number = static_cast<int32_t>(m.stored_number);
    // The parent a reply link names stands before the reply in nearly
    // every base; when it comes later, the overview is made when asked.
    std::string parent_id;
    const bool parent_later = m.reply_to > m.stored_number;
    if (m.reply_to > 0 && m.reply_to <= INT32_MAX) {
      if (const IndexEntry* parent = index->find(static_cast<int32_t>(m.reply_to))) {
        parent_id = std::string(index->message_id(*parent));
      }
    }
    OverviewParts parts = overview_parts(m, group, parent_id);
    const size_t subject_end = parts.text.find('\t') + 1;
    const size_t from_end = parts.text.find('\t', subject_end);
    const size_t date_end = parts.text.find('\t', from_end + 1);
    const std::string from = parts.text.substr(subject_end, from_end - subject_end);
    const std::string_view id = std::string_view(parts.text).substr(parts.id_offset, parts.id_length);
    if (id.size() > kMaxText) continue;  // no Message-ID a newsreader could send
    char packed[kPackedDate];
    const std::string_view date = std::string_view(parts.text).substr(from_end + 1, date_end - from_end - 1);
    if (!parent_later && parts.text.size() <= kMaxText && from.size() <= kMaxText && pack_date(date, packed)) {
      auto known = froms.find(from);
      if (known == froms.end()) {
        known = froms.emplace(from, std::make_pair(index->store(from), static_cast<uint16_t>(from.size()))).first;
      }
      entry.from_at = known->second.first;
      entry.from_length = known->second.second;
      // Kept: Subject TAB packed-Date TAB Message-ID ...
      const size_t removed = (date_end - subject_end) - kPackedDate;
      parts.text.replace(subject_end, date_end - subject_end, packed, kPackedDate);
      entry.overview_at = index->store(parts.text);
      entry.overview_length = static_cast<uint16_t>(parts.text.size());
      entry.id_offset = static_cast<uint16_t>(parts.id_offset - removed);
    } else {
      // Only the Message-ID is kept.
      entry.overview_at = index->store(id);
    }
    entry.id_length = static_cast<uint16_t>(id.size());
    index->entries_.push_back(entry);
  }
  index->entries_.shrink_to_fit();
  index->by_id_.reserve(index->entries_.size());
  for (size_t i = 0; i < index->entries_.size(); ++i) {
    index->by_id_.emplace_back(id_hash(index->message_id(index->entries_[i])), static_cast<uint32_t>(i));
  }
  std::sort(index->by_id_.begin(), index->by_id_.end());
  if (!index->entries_.empty()) {
    index->highest_seen_ = std::max<int64_t>(index->highest_seen_, index->entries_.back().number);
  }
  return index;
}

const IndexEntry* GroupIndex::find(int32_t number) const {
  // lower_bound may return the size, so the bound is tested before the entry is read.
  const size_t i = lower_bound(number);
  return i < entries_.size() && entries_[i].number == number ? &entries_[i] : nullptr;
}

size_t GroupIndex::lower_bound(int32_t number) const {
  return static_cast<size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), number,
                       [](const IndexEntry& e, int32_t n) { return e.number < n; }) -
      entries_.begin());
}

const IndexEntry* GroupIndex::find_message_id(std::string_view message_id) const {
  const uint64_t hash = id_hash(message_id);
  auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::make_pair(hash, uint32_t{0}));
  for (; it != by_id_.end() && it->first == hash; ++it) {
    const IndexEntry& entry = entries_[it->second];
    if (this->message_id(entry) == message_id) return &entry;
  }
  return nullptr;
}

std::vector<int64_t> file_signature(const std::string& area_id) {
  std::vector<int64_t> files;
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return files;
  const std::string path = area_path_of(area_id);
  std::vector<std::string> names = format->base_file_names(path);
  for (const std::string& directory : format->base_directories(path)) names.push_back(directory);
  for (const std::string& name : names) {
    platform::PathInfo info;
    if (platform::path_info(name, &info) != 0) {
      files.push_back(-1);
      continue;
    }
    files.push_back(info.size);
    files.push_back(info.modified_ns);
    files.push_back(static_cast<int64_t>(info.inode));
  }
  return files;
}

BaseSignature signature_of(Area& area) {
  MessageBase& base = area.base();
  return BaseSignature{base.count_messages(), base.get_highest_number(), file_signature(area.id())};
}

namespace {

// Areas open at once per base: enough for the commands of many readers
// (each takes an area for the moment of one command, tens of microseconds
// for an ARTICLE), few enough that a base with a large index in memory
// (Squish: 12 bytes a message, 1.2 MB at 100k) costs little: fifty readers
// of a 100k Squish group take no longer with three than with four (within
// the load bench's noise), and 1.5 to 2 MiB less. A borrower that finds
// none free waits this long for one before it opens another (a long walk
// must not hold every reader up).
constexpr int kOpenPerBase = 3;
constexpr auto kWaitForOne = std::chrono::milliseconds(500);

}  // namespace

AreaLease& AreaLease::operator=(AreaLease&& other) noexcept {
  if (this != &other) {
    give_back();
    store_ = other.store_;
    area_ = std::move(other.area_);
    files_ = std::move(other.files_);
    other.store_ = nullptr;
  }
  return *this;
}

AreaLease::~AreaLease() { give_back(); }

void AreaLease::give_back() {
  if (store_ != nullptr && area_ != nullptr) store_->take_back(this);
  area_.reset();
  store_ = nullptr;
}

AreaLease GroupStore::borrow(const std::string& area_id, std::string* error) {
  AreaLease lease;
  lease.files_ = file_signature(area_id);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Open& open = open_[area_id];
    auto take_idle = [&] {
      // One opened before the base last changed may not see it as it is.
      const size_t before = open.idle.size();
      std::erase_if(open.idle, [&](const Idle& i) { return i.files != lease.files_; });
      open.count -= static_cast<int>(before - open.idle.size());
      if (open.idle.empty()) return false;
      lease.area_ = std::move(open.idle.back().area);
      open.idle.pop_back();
      return true;
    };
    if (!take_idle() && open.count >= kOpenPerBase) {
      returned_.wait_for(lock, kWaitForOne, [&] { return !open.idle.empty() || open.count < kOpenPerBase; });
      take_idle();
    }
    // A new one is counted before it is opened, outside the lock.
    if (!lease.area_) ++open.count;
  }
  if (!lease.area_) {
    auto opened = Area::open(area_id, Access::read_only);
    if (!opened) {
      std::lock_guard<std::mutex> lock(mutex_);
      --open_[area_id].count;
      returned_.notify_all();
      *error = opened.error().describe();
      return AreaLease();
    }
    lease.area_ = std::make_unique<Area>(std::move(*opened));
  }
  lease.store_ = this;
  return lease;
}

void GroupStore::take_back(AreaLease* lease) {
  std::unique_ptr<Area> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Open& open = open_[lease->area_->id()];
    if (open.count <= kOpenPerBase) {
      open.idle.push_back(Idle{std::move(lease->area_), std::move(lease->files_)});
    } else {
      // One opened past the limit while all were lent: closed again.
      --open.count;
      closing = std::move(lease->area_);
    }
  }
  returned_.notify_all();
}

GroupStore::Slot& GroupStore::slot(const GroupConfig& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // How the group is shown is part of what the index keeps (the overview
  // lines): a reread configuration that changes it gets a new index.
  std::unique_ptr<Slot>& s =
      slots_[group.area_id + '\n' + group.newsgroup + '\n' + group.charset + (group.utf8 ? "\n8" : "\n-")];
  if (!s) s = std::make_unique<Slot>();
  return *s;
}

std::shared_ptr<const GroupIndex> GroupStore::index(const GroupConfig& group, std::string* error) {
  AreaLease area = borrow(group.area_id, error);
  if (!area) return nullptr;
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
  s.current = GroupIndex::build(area, group, now);
  return s.current;
}

}  // namespace morvalen::nntpd
