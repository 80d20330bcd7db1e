// SPDX-License-Identifier: MIT
// The message numbers of a *.MSG directory, kept between directory searches.
//
// The directory is the only index this format has, so every question about
// numbers (first, next, prior, highest, count) needs its listing. Searching
// the whole directory for each of them makes walking a directory of n
// messages cost n searches of n entries. The listing is therefore kept, and
// before each question one stat of the directory tells whether it still
// stands: a search sees the directory as it is then, but a directory whose
// modification time and size are those it had when the listing was made is
// not searched again. A search reads only names and entry types.
//
// Two limits of that test are handled here:
//  * File systems stamp changes with a coarse clock, so a change made in the
//    same clock step as the one before it leaves the time unchanged. A
//    listing made within kSettleNs (whole-second stamps: kSettleCoarseNs) of
//    the directory's last change is used once and searched again next time.
//  * Our own changes (a message written or deleted through this object)
//    change the time too; searching again after each would bring back the
//    n-squared walk. The change is applied to the listing instead, which then
//    stands for the directory as the change left it (a stat just after it
//    gives the new stamp). What no stat can show is a change another program
//    makes while ours is under way, between the stat before it and the one
//    after, or in the clock step of ours: it hides behind ours. Such a
//    listing is unverified, and is searched again
//      - before it answers that no number lies beyond a point, so that a
//        walk never ends short of mail added meanwhile, and
//      - at the latest kVerifyFactor times its last search's cost (at least
//        kVerifyMinNs) after that search, so that such a change is seen
//        within that time and these searches stay a small, fixed share of
//        the run however large the directory grows (relisting at a fixed
//        interval would cost more the larger it is).
//    A search made while the directory still shows the stamp our own change
//    left is itself unverified rather than distrusted, for the only doubt it
//    leaves is the same one; a stamp another program left is distrusted as
//    above. A writer never overwrites a file it did not expect: it creates
//    message files exclusively and forgets the listing when that fails.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_NUMBERS_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_NUMBERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvalen::msgdir {

class MessageNumbers {
 public:
  static constexpr int64_t kSettleNs = 100'000'000;           // local clock steps are <= 10 ms
  static constexpr int64_t kSettleCoarseNs = 2'000'000'000;   // FAT stamps in 2-second steps
  static constexpr int64_t kVerifyFactor = 50;
  static constexpr int64_t kVerifyMinNs = 100'000'000;

  // Brings the listing up to date with `directory` (with its trailing
  // separator): one stat, and a full search when that shows a change or
  // the listing cannot be trusted. A missing directory holds no messages.
  void refresh(const std::string& directory);
  // refresh with `seen`, the directory as the caller has just looked at it
  // (the one it holds open), instead of a look at its path.
  void refresh(const std::string& directory, const platform::PathInfo& seen);
  // refresh, and a search in any case while our own changes are
  // unverified: for answers that nothing lies beyond a point.
  void refresh_verified(const std::string& directory);

  // Our own change, made just after a refresh: applied to the listing when
  // nothing else can have changed it; otherwise the listing is forgotten.
  // `name` is the file's name as created (without the directory), `inode`
  // its inode (0: not known).
  // `now` (when not null) is the directory as a look at it right after the
  // change shows it, where the caller has one at hand.
  void note_created(const std::string& directory, int32_t number, const std::string& name,
                    uint64_t inode = 0, const platform::PathInfo* now = nullptr);
  void note_deleted(const std::string& directory, int32_t number);
  void forget() { known_ = false; }

  // Answers from the listing as the last refresh left it; 0 for none.
  int32_t first_not_below(int32_t number) const;
  int32_t last_not_above(int32_t number) const;
  int32_t highest() const { return entries_.empty() ? 0 : entries_.back().number; }
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }
  // The name of the message file of `number` as the directory spells it
  // ("12.MSG" where another program wrote it so), or null when the listing
  // has none. Opening the name as spelled saves a search of the directory
  // for the name in another letter case.
  // `file`, when not null, gets which file the listing saw under the
  // number: the directory's device and the entry's inode (both 0 when the
  // listing has none).
  const std::string* name_of(int32_t number, platform::PathInfo* file = nullptr) const;

  // The directory as the last refresh found it (device and inode say which
  // directory the path names now).
  const platform::PathInfo& directory_seen() const { return seen_; }

  // How many full searches have been made, and how long after a search an
  // unverified listing is searched again; for tests.
  uint32_t searches() const { return searches_; }
  int64_t verify_after_ns() const;

 private:
  void refresh(const std::string& directory, bool verify_own_changes);
  void search(const std::string& directory);
  bool stamp_matches(const platform::PathInfo& info) const;
  // Restamps the listing after our own change, or forgets it.
  void restamp_after_own_change(const std::string& directory, bool applied,
                                const platform::PathInfo* now = nullptr);

  struct Entry {
    int32_t number;
    std::string name;
    uint64_t inode;
  };
  const Entry* find(int32_t number) const;
  std::vector<Entry> entries_;  // ascending; a number twice when two names give it
  std::vector<Entry> sorted_;   // room for the next sort
  std::vector<std::string> names_;  // the last search's names
  std::vector<uint64_t> inodes_;    // and their inodes
  bool known_ = false;            // numbers_ holds a listing
  bool trusted_ = false;          // the stamp can vouch for it (but see unverified_)
  bool unverified_ = false;       // our own changes may hide another program's
  platform::PathInfo stamp_;      // the directory as the listing saw it
  platform::PathInfo seen_;       // the directory as the last refresh saw it
  const platform::PathInfo* looked_ = nullptr;  // given to refresh instead of a stat
  int64_t searched_at_ns_ = 0;
  int64_t search_cost_ns_ = 0;    // how long the last search took
  bool refreshed_ = false;        // a refresh has just vouched for the listing
  uint32_t searches_ = 0;
};

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_NUMBERS_H_
