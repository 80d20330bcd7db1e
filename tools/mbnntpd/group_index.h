// SPDX-License-Identifier: MIT
// What the server knows of a group without reading its messages again:
// the article numbers of the live messages and each
// one's overview line (Subject, From, Date, Message-ID, References, bytes,
// lines), which holds its Message-ID. One index per group is shared by
// every connection and made again only when the base has changed (its
// count, highest number or files), so fifty readers of a large group cost
// one walk of the base, not fifty, and OVER or XHDR of a whole group reads
// no message at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <morvalen/morvalen.h>

#include "tools/mbnntpd/nntpd_config.h"

namespace morvalen::nntpd {

// A message's article number is its key, the stored number the facade
// reads it by: newsreaders keep the numbers they have read, so a number
// must never move to another message. (Squish's shown numbers are
// positions that close up after a deletion; its key is its unique number.)
struct IndexEntry {
  int32_t number = 0;  // the article number: the key Area::message takes
  // The overview line without its number and without its From, in the
  // index's text store, and the Message-ID within it; the From apart, as
  // a group has far fewer writers than messages and each is kept once. An
  // empty overview: not kept (a reply whose parent came later in the
  // base, a line too long), made from the message when asked.
  uint32_t overview_at = 0, from_at = 0;
  uint16_t overview_length = 0, from_length = 0;
  uint16_t id_offset = 0, id_length = 0;
};  // 20 bytes

struct BaseSignature {
  int32_t count = -1;
  int32_t highest = -1;
  // Size, change time and file of each of the base's files and
  // directories, as the format catalog names them: a delete that leaves
  // the count (a format that only marks messages) still shows here.
  std::vector<int64_t> files;
  friend bool operator==(const BaseSignature&, const BaseSignature&) = default;
};

class GroupIndex {
 public:
  // Walks the area once.
  static std::shared_ptr<const GroupIndex> build(Area& area, const GroupConfig& group, BaseSignature signature);

  const std::vector<IndexEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The range GROUP and LIST give: in 64 bits, as an empty group's low
  // mark (one past the highest number seen) passes 2^31 - 1 when the base
  // numbers from there (a JAM base whose BaseMsgNum is 0x7fffffff).
  int64_t low() const { return entries_.empty() ? highest_seen_ + 1 : entries_.front().number; }
  int64_t high() const { return entries_.empty() ? highest_seen_ : entries_.back().number; }
  // The entry of article number `number`, or null.
  const IndexEntry* find(int32_t number) const;
  // The position of the first entry at or after `number`.
  size_t lower_bound(int32_t number) const;
  const IndexEntry* find_message_id(std::string_view message_id) const;
  const BaseSignature& signature() const { return signature_; }

  std::string_view message_id(const IndexEntry& entry) const;
  // Appends "Subject TAB From TAB ... TAB lines" to `out`; false (nothing
  // appended) when the line is not kept.
  bool append_overview(const IndexEntry& entry, std::string* out) const;

 private:
  static constexpr size_t kBlockBits = 20;
  static constexpr size_t kBlock = size_t{1} << kBlockBits;
  // Appends to the text store: blocks that are never moved, so that a
  // growing store never holds its old and new copy at once. A text is at
  // most 64 KiB.
  uint32_t store(std::string_view text);
  std::string_view stored(uint32_t at, size_t length) const;

  std::vector<IndexEntry> entries_;
  // Message-ID hashes with the entry's position, sorted: 16 bytes an entry
  // where a map of strings took a hundred.
  std::vector<std::pair<uint64_t, uint32_t>> by_id_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_in_last_ = kBlock;
  int64_t highest_seen_ = 0;
  BaseSignature signature_;
};

// Appends the Date header a group's index keeps in eight bytes to `out`.
bool unpack_date(std::string_view packed, std::string* out);

// The signature of an open area's base.
BaseSignature signature_of(Area& area);
// Its files' part, without opening the base: any write shows there.
std::vector<int64_t> file_signature(const std::string& area_id);

class GroupStore;

// An open area the store lends for one command, going back to the store
// when the lease ends. Not to be shared between threads.
class AreaLease {
 public:
  AreaLease() = default;
  AreaLease(AreaLease&& other) noexcept = default;
  AreaLease& operator=(AreaLease&& other) noexcept;
  ~AreaLease();
  explicit operator bool() const { return area_ != nullptr; }
  Area& operator*() const { return *area_; }
  Area* operator->() const { return area_.get(); }

 private:
  friend class GroupStore;
  void give_back();
  GroupStore* store_ = nullptr;
  std::unique_ptr<Area> area_;
  std::vector<int64_t> files_;  // the base's files when it was opened
};

// The indexes of all configured groups, made when first asked for and
// again after a change of the base, and the open areas readers borrow.
// A connection holds no base open between its commands: a reader that
// sits in a group costs no open base (a Squish base keeps its whole index
// in memory), and the next command finds the base as it is then.
class GroupStore {
 public:
  // An area of `area_id` opened read-only: one that lies idle, opened
  // when no file of the base has changed since, or a new one. At most a
  // few are open per base: beyond them a borrower waits a moment for one
  // to come back (commands are short) before it opens one of its own.
  // Empty (and `error` set) when the base cannot be opened.
  AreaLease borrow(const std::string& area_id, std::string* error);

  // The current index of `group`, opening the area for the look;
  // `error` set (and null returned) when the area cannot be opened.
  std::shared_ptr<const GroupIndex> index(const GroupConfig& group, std::string* error);
  // The same with an area the caller has open.
  std::shared_ptr<const GroupIndex> index(const GroupConfig& group, Area& area);

  // A base that cannot be opened: true the first time this error is seen
  // for it (log it then), false while it stays the same, so that every
  // reader's LIST and GROUP do not log it again. Reported at start and on
  // SIGHUP anyway.
  bool first_failure(const std::string& area_id, const std::string& error);

 private:
  struct Slot {
    std::mutex build_mutex;  // one walk at a time per group
    std::shared_ptr<const GroupIndex> current;
  };
  Slot& slot(const GroupConfig& group);

  friend class AreaLease;
  void take_back(AreaLease* lease);

  struct Idle {
    std::unique_ptr<Area> area;
    std::vector<int64_t> files;
  };
  struct Open {
    std::vector<Idle> idle;
    int count = 0;  // idle and lent
  };
  std::mutex mutex_;
  std::condition_variable returned_;
  std::unordered_map<std::string, std::unique_ptr<Slot>> slots_;  // by area id, newsgroup and how it is shown
  std::unordered_map<std::string, Open> open_;                      // by area id
  std::unordered_map<std::string, std::string> failures_;           // by area id: the last error
};

}  // namespace morvalen::nntpd
