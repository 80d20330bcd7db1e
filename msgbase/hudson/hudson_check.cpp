// SPDX-License-Identifier: MIT
// The Hudson base's files as `info` and `check` see them: the info record
// of "MSGINFO.BBS", the three parallel files "MSGHDR.BBS", "MSGIDX.BBS" and
// "MSGTOIDX.BBS" (one record per message at the same record number), and
// the 256-byte text blocks of "MSGTXT.BBS". The area path is a three-
// character board number followed by the base directory.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/hudson/hudson_switch.h"
#include "msgbase/core/text.h"

namespace morvalen::hudson {
namespace {

// The names the check's arithmetic uses, all Hudson's own (hudson_records.h).
constexpr size_t kInfoLowMsg = info_offset::kLowMsg;
constexpr size_t kInfoHighMsg = info_offset::kHighMsg;
constexpr size_t kInfoTotalMsgs = info_offset::kTotalMsgs;
constexpr size_t kInfoActiveMsgs = info_offset::kActiveMsgs;
constexpr int kBoards = kBoardCount;

constexpr size_t kHeaderMsgNum = header_offset::kMsgNum;
constexpr size_t kHeaderStartBlock = header_offset::kStartBlock;
constexpr size_t kHeaderNumBlocks = header_offset::kNumBlocks;
constexpr size_t kHeaderMsgAttr = header_offset::kMsgAttr;
constexpr size_t kHeaderBoard = header_offset::kBoard;

struct TextField {
  const char* name;
  size_t offset;
  size_t max_length;
};
constexpr std::array<TextField, 5> kHeaderTexts = {{
    {"time", header_offset::kPostTime, kTimeField - 1},
    {"date", header_offset::kPostDate, kDateField - 1},
    {"recipient", header_offset::kWhoTo, kNameField - 1},
    {"sender", header_offset::kWhoFrom, kNameField - 1},
    {"subject", header_offset::kSubject, kSubjectField - 1},
}};

class HudsonFiles : public BaseSurvey {
 public:
  // `for_pack`: the check a pack makes first; the pack counts every board
  // again, so counts that disagree with the messages are no reason to
  // refuse it.
  explicit HudsonFiles(const std::string& path, bool for_pack = false)
      : for_pack_(for_pack),
        path_(path),
        board_(board_of(path)),
        dir_(base_directory_of(path)),
        info_(load_file(dir_ + kInfoFileName)),
        headers_(load_file(current_path(dir_, dir_ + kHeaderFileName))),
        index_(load_file(current_path(dir_, dir_ + kIndexFileName))),
        to_index_(load_file(current_path(dir_, dir_ + kToIndexFileName))),
        texts_(load_file(current_path(dir_, dir_ + kTextFileName))) {}

  std::string format_name() const override { return "Hudson"; }

  Facts describe() override {
    Facts facts;
    facts.emplace_back("board", std::to_string(board_));
    const uint8_t* info = info_.present ? info_.at(0, kInfoSize) : nullptr;
    if (info == nullptr) {
      facts.emplace_back("info record", "none readable");
      return facts;
    }
    facts.emplace_back("lowest message number", std::to_string(decode_fixed16(info + kInfoLowMsg)));
    facts.emplace_back("highest message number",
                       std::to_string(decode_fixed16(info + kInfoHighMsg)));
    facts.emplace_back("live messages in all boards",
                       std::to_string(decode_fixed16(info + kInfoTotalMsgs)));
    if (board_ >= 1 && board_ <= kBoards) {
      facts.emplace_back("live messages in this board",
                         std::to_string(decode_fixed16(info + kInfoActiveMsgs + 2 * (board_ - 1))));
    }
    facts.emplace_back("header records", std::to_string(headers_.size() / kHeaderSize));
    facts.emplace_back("text blocks", std::to_string(texts_.size() / kTextBlockSize));
    return facts;
  }

  void check(Findings& findings) override {
    if (board_ < 1 || board_ > kBoards) {
      // The rest of the path is then no directory of a base either.
      findings.add(path_, "no board number 001 to 200 in its first three characters");
      return;
    }
    bool info_ok = require_file(info_, findings);
    bool files_ok = require_file(headers_, findings);
    files_ok = require_file(index_, findings) && files_ok;
    files_ok = require_file(to_index_, findings) && files_ok;
    bool texts_ok = require_file(texts_, findings);
    if (info_ok && info_.size() != kInfoSize) {
      findings.add(info_.name, "is " + std::to_string(info_.size()) + " bytes instead of 406");
      info_ok = info_.size() >= kInfoSize;
    }
    if (texts_ok && texts_.size() % kTextBlockSize != 0) {
      // What a writer killed within its text leaves; the next message's
      // text is written over it, from the last whole block.
      findings.warn(texts_.name + " ends with a partial text block, left by an interrupted "
                                  "write; the next write writes over it");
    }
    if (file_exists(dir_ + kSwitchFileName) && pending_switch(dir_).empty()) {
      findings.add(dir_ + kSwitchFileName,
                   "is not a whole switch to packed files of this base; writers refuse the base "
                   "until it is removed");
    }
    if (!files_ok) return;
    size_t count = headers_.size() / kHeaderSize;
    const size_t index_count = index_.size() / kIndexSize;
    const size_t to_index_count = to_index_.size() / kToIndexSize;
    if (index_count != count || to_index_count != count) {
      std::string lengths = std::to_string(count) + " headers, " + std::to_string(index_count) +
                            " index records, " + std::to_string(to_index_count) +
                            " recipient records";
      if (left_by_interrupted_append(count, index_count, to_index_count)) {
        // A writer writes the header, then the recipient record, then the
        // index record; one killed in between leaves the last message
        // without the records after its header. They follow from the
        // header, and the next write stores them.
        findings.warn(dir_ + ": " + lengths + ": the last message's write was interrupted; "
                             "the next write rebuilds its records from its header, until then "
                             "it is not seen");
      } else {
        // Records beyond the headers have nothing to be rebuilt from, and
        // the base is not opened; more missing records than one interrupted
        // write leaves are damage of another kind.
        findings.add(dir_, "parallel files of different lengths: " + lengths +
                               (index_count <= count && to_index_count <= count
                                    ? "; the next write rebuilds the missing records from the "
                                      "headers, until then the messages after record " +
                                          std::to_string(std::min(index_count, to_index_count)) +
                                          " are not seen"
                                    : "; records without a header cannot be rebuilt, and the "
                                      "base is not opened (error 5000)"));
      }
      count = std::min({count, index_count, to_index_count});
    }
    uint16_t high = 0xFFFF;
    if (const uint8_t* info = info_ok ? info_.at(0, kInfoSize) : nullptr; info != nullptr) {
      high = decode_fixed16(info + kInfoHighMsg);
    }
    const size_t uncounted_from = first_uncounted_record(count, high);
    if (uncounted_from < count) {
      findings.warn(info_.name + ": the last " + std::to_string(count - uncounted_from) +
                    " messages (records " + std::to_string(uncounted_from) + " to " +
                    std::to_string(count - 1) +
                    ") are numbered above the highest number here: their writers were "
                    "interrupted before they counted them; the next write counts them");
    }
    std::array<int, kBoards + 1> live{};
    std::set<uint16_t> numbers;
    for (size_t r = 0; r < count; ++r) {
      const uint8_t* idx_bytes = index_.at(r * kIndexSize, kIndexSize);
      const uint8_t* h_bytes = headers_.at(r * kHeaderSize, kHeaderSize);
      if (idx_bytes == nullptr || h_bytes == nullptr) break;  // reported below
      // Copies: the windows move on with the next read.
      std::array<uint8_t, kIndexSize> idx;
      std::array<uint8_t, kHeaderSize> header;
      std::copy_n(idx_bytes, kIndexSize, idx.begin());
      std::copy_n(h_bytes, kHeaderSize, header.begin());
      const uint8_t* h = header.data();
      uint16_t number = decode_fixed16(h + kHeaderMsgNum);
      uint16_t index_number = decode_fixed16(idx.data());
      std::string what =
          "header record " + std::to_string(r) + " (message " + std::to_string(number) + ")";
      if (index_number == kDeletedNumber) continue;
      if (index_number != number) {
        findings.add(index_.name, "record " + std::to_string(r) + " names message " +
                                      std::to_string(index_number) + ", its header " +
                                      std::to_string(number));
      }
      uint8_t board = h[kHeaderBoard];
      if (board != idx[2]) {
        findings.add(index_.name, "record " + std::to_string(r) + " names board " +
                                      std::to_string(idx[2]) + ", its header " +
                                      std::to_string(board));
      }
      check_header(h, what, texts_ok, findings);
      if (number > high && r < uncounted_from) {
        findings.add(headers_.name,
                     what + ": number above the highest given out (" + std::to_string(high) + ")");
      }
      if ((h[kHeaderMsgAttr] & kAttrDeleted) != 0) continue;
      if (!numbers.insert(number).second) {
        findings.add(headers_.name, what + ": number used by another live message");
      }
      if (board >= 1 && board <= kBoards) {
        if (r < uncounted_from) ++live[board];
      } else {
        findings.add(headers_.name,
                     what + ": board " + std::to_string(board) + " is outside 1 to 200");
      }
    }
    report_read_failures({&info_, &headers_, &index_, &to_index_, &texts_}, findings);
    if (info_ok) check_counts(live, findings);
  }

 private:
  // The lengths a writer killed between the records of its last message
  // leaves: that message has its header, and perhaps its recipient record,
  // but not its index record (the records are written in that order).
  static bool left_by_interrupted_append(size_t headers, size_t index_count,
                                         size_t to_index_count) {
    return headers > 0 && index_count == headers - 1 &&
           (to_index_count == headers - 1 || to_index_count == headers);
  }

  // The info record is written back when a writer gives up the base lock,
  // after its messages' index records: writers killed before that leave
  // their messages at the end of the index, numbered above the info's
  // highest number and not counted in it. The first record of that run,
  // or `count` when there is none. Deleted records end it (a delete counts
  // the run and writes the info record back).
  size_t first_uncounted_record(size_t count, uint16_t high) {
    size_t first = count;
    while (first > 0) {
      const uint8_t* idx = index_.at((first - 1) * kIndexSize, kIndexSize);
      if (idx == nullptr) break;
      const uint16_t number = decode_fixed16(idx);
      if (number == kDeletedNumber || number <= high) break;
      --first;
    }
    return first;
  }

  void check_header(const uint8_t* h, const std::string& what, bool texts_ok, Findings& findings) {
    for (const TextField& field : kHeaderTexts) {
      if (h[field.offset] > field.max_length) {
        findings.add(headers_.name, what + ": " + field.name + " length " +
                                        std::to_string(h[field.offset]) + " exceeds " +
                                        std::to_string(field.max_length));
      }
    }
    uint32_t start = decode_fixed16(h + kHeaderStartBlock);
    uint32_t blocks = decode_fixed16(h + kHeaderNumBlocks);
    if (texts_ok && start + blocks > texts_.size() / kTextBlockSize) {
      findings.add(texts_.name, "text of " + what + " (blocks " + std::to_string(start) + " to " +
                                    std::to_string(start + blocks) + ") lies outside the file");
    }
  }

  // Counts a delete killed before it wrote the info record left behind
  // (its mark "msginfo.chg" is still there) are redone by the next writer
  // or pack; any other wrong count by the next pack.
  void check_counts(const std::array<int, kBoards + 1>& live, Findings& findings) {
    const uint8_t* info = info_.at(0, kInfoSize);
    if (info == nullptr) return;
    const bool unfinished = file_exists(dir_ + kCountsChangingFileName);
    std::vector<std::string> wrong;
    int total = 0;
    for (int b = 1; b <= kBoards; ++b) {
      total += live[b];
      uint16_t counted = decode_fixed16(info + kInfoActiveMsgs + 2 * (b - 1));
      if (counted != live[b]) {
        wrong.push_back("board " + std::to_string(b) + " is said to hold " +
                        std::to_string(counted) + " live messages, the index has " +
                        std::to_string(live[b]));
      }
    }
    uint16_t counted_total = decode_fixed16(info + kInfoTotalMsgs);
    if (counted_total != total) {
      wrong.push_back("said to hold " + std::to_string(counted_total) +
                      " live messages in all, the index has " + std::to_string(total));
    }
    for (const std::string& text : wrong) {
      if (unfinished) {
        findings.warn(info_.name + ": " + text + ": a delete was interrupted before it wrote the "
                      "counts; the next write or pack counts again");
      } else if (for_pack_) {
        findings.warn(info_.name + ": " + text + "; counted again");
      } else {
        findings.add(info_.name, text + " (mbtool pack counts again)");
      }
    }
  }

  bool for_pack_;
  std::string path_;
  int32_t board_;
  std::string dir_;
  FileImage info_, headers_, index_, to_index_, texts_;
};

}  // namespace

std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path) {
  return std::make_unique<HudsonFiles>(area_path);
}

void check_before_pack(const std::string& area_path, Findings& findings) {
  HudsonFiles(area_path, true).check(findings);
}

}  // namespace morvalen::hudson
