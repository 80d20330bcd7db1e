// SPDX-License-Identifier: MIT
// What a run knows of the numbered files in one recipient directory.
//
// Each delivered mail gets the first free number of its recipient's
// directory. Looking the numbers up again for every mail made a backlog to
// one recipient quadratic: the k-th mail went through the k names before
// it. A run therefore learns a directory's numbers from one listing, the
// first time it delivers there, and keeps them with those it takes since.
// What the run does not learn costs nothing but a number: a number another
// program takes meanwhile is passed over by the exclusive link that gives
// a file its number, and one freed meanwhile (the collector took the file)
// is given again from the next run on, which lists the directory anew.
#ifndef MORVALEN_APP_FILE_NUMBERS_H_
#define MORVALEN_APP_FILE_NUMBERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvalen::notifier {

// The file number that `name` spells as the notifier writes numbers (four
// digits with leading zeros, more digits from 10000 on without them); 0
// for any other name.
int32_t file_number_of(std::string_view name);

class FileNumbers {
 public:
  // Knows the numbers among `names`, the names of the directory's files.
  explicit FileNumbers(const std::vector<std::string>& names);

  // The lowest number not known to be taken.
  int32_t first_free();
  // Number `k` has a file now (ours, or another program's found meanwhile).
  void take(int32_t k);
  // Number `k` is free again (a file of ours taken back).
  void free(int32_t k);

 private:
  std::unordered_set<int32_t> taken_;
  // Every number below this one is taken: the search for a free number
  // starts here, so that a run of n mails probes each number about once.
  int32_t all_taken_below_ = 1;
};

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_FILE_NUMBERS_H_
