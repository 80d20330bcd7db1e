// SPDX-License-Identifier: MIT
// The Squish base's files as `info` and `check` see them: the base header
// at the start of ".SQD", the message and free chains of frames inside it,
// the 12-byte index records of ".SQI" and the 32-bit last-read values of
// ".SQL".
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_pack.h"
#include "msgbase/squish/squish_records.h"
#include "msgbase/core/text.h"

namespace morvalen::squish {
namespace {

// The names the check's arithmetic uses, all Squish's own (squish_records.h).
constexpr size_t kDefaultBaseHeaderSize = kSquishDefaultBaseHeaderLength;
constexpr size_t kMaxBaseHeaderSize = kSquishMaxBaseHeaderLength;
// The same number in two roles: this one stands in when the base header's frame header size is 0,
// while the next is how many bytes walk_chain reads of a frame, whatever the base header says.
constexpr size_t kDefaultFrameHeaderSize = kSquishFrameHeaderSize;
constexpr size_t kFrameHeaderRecord = kSquishFrameHeaderSize;  // frame headers are always this long
constexpr size_t kMessageHeaderSize = kSquishMessageHeaderSize;

using namespace squish_base_header;

constexpr size_t kFrameNext = squish_frame_header::kNextFrame;
constexpr size_t kFramePrev = squish_frame_header::kPrevFrame;
constexpr size_t kFrameLength = squish_frame_header::kFrameLength;
constexpr size_t kFrameMessageLength = squish_frame_header::kMessageLength;
constexpr size_t kFrameControlLength = squish_frame_header::kControlLength;
constexpr size_t kFrameType = squish_frame_header::kFrameType;
constexpr uint16_t kMessageFrame = kSquishMessageFrame;
constexpr uint16_t kFreeFrame = kSquishFreeFrame;

constexpr size_t kIndexRecordSize = kSquishIndexRecordSize;

// Loads the three files when built and then answers two questions: describe() gives the base
// header's values as they are stored, and check() tests them against the chains and the index. In
// check() the order matters: the base header sets the limits walk_chain works with, and the
// message chain gives the set of offsets check_index compares the records to.
class SquishFiles : public BaseSurvey {
 public:
  // While an interrupted pack's staged files are the base, they are what
  // is looked at (squish_pack.h).
  explicit SquishFiles(const std::string& path)
      : SquishFiles(path, current_file_names(base_path_of(path))) {}
  // The names are looked up once and handed in, so the data file, the index and staged_ come from
  // the same look. The last-read file goes by the base path in both cases, staged or not.
  SquishFiles(const std::string& path, const SquishFileNames& names)
      : data_(load_file(names.data)),
        index_(load_file(names.index)),
        last_read_(load_file(base_path_of(path) + kSquishLastReadExtension)),
        staged_(names.staged),
        pack_record_broken_(pack_record_broken(base_path_of(path))),
        pack_record_name_(pack_record_name(base_path_of(path))),
        area_path_(path) {}

  std::string format_name() const override { return "Squish"; }

  // Until its files were named by the area's whole name, this library cut
  // the name at its first dot: mail stored for "fido.linux" then went to
  // fido.sqd (shared with "fido.local"), where the area no longer looks.
  // Such a base beside the area is told, so that no mail hides there.
  void warn_of_base_by_first_dot(Findings& findings) const {
    const std::string base = base_path_of(area_path_);
    const std::string older = base_path_by_first_dot(area_path_);
    // Equal names mean both rules lead to the same file, so there is no other base to tell of.
    // Otherwise the warning depends on the older data file alone; its index is not looked for.
    if (older == base || !file_exists(older + kSquishDataExtension)) return;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    auto name_of = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    findings.warn(older + kSquishDataExtension + ": the base older versions of this library used "
                  "for the area " + name_of(base) + " (they cut its name at the first dot); its "
                  "files are now " + name_of(base) + ".sqd, .sqi and .sql. If the mail there is "
                  "this area's, move " + name_of(older) + ".sqd, .sqi and .sql to those names");
  }

  // Shows stored values without judging them: a header length or frame header size of 0 appears as
  // 0 here, where check() puts the default in its place. A data file that cannot give a whole
  // default-length header yields the one line "none readable", and the index and last-read counts
  // are left out too.
  Facts describe() override {
    Facts facts;
    const uint8_t* h = data_.present ? data_.at(0, kDefaultBaseHeaderSize) : nullptr;
    if (h == nullptr) {
      facts.emplace_back("base header", "none readable");
      return facts;
    }
    facts.emplace_back("base header length", std::to_string(decode_fixed16(h + kHeaderLength)));
    facts.emplace_back("message count", std::to_string(decode_fixed32(h + kMessageCount)));
    facts.emplace_back("highest message", std::to_string(decode_fixed32(h + kHighestMessage)));
    facts.emplace_back("skip count", std::to_string(decode_fixed32(h + kSkipCount)));
    facts.emplace_back("high water mark", std::to_string(decode_fixed32(h + kHighWater)));
    facts.emplace_back("next unique number", std::to_string(decode_fixed32(h + kNextUmsgid)));
    facts.emplace_back("base name", fixed_to_text(h + kBaseName, kBaseNameSize));
    facts.emplace_back("maximum messages", std::to_string(decode_fixed32(h + kMaxMessages)));
    facts.emplace_back("keep days", std::to_string(decode_fixed16(h + kKeepDays)));
    facts.emplace_back("frame header size", std::to_string(decode_fixed16(h + kFrameHeaderSize)));
    facts.emplace_back("end of used file", std::to_string(decode_fixed32(h + kEndOffset)));
    // Whole records only: an index of 100 bytes shows 8 records, and the 4 bytes left over are
    // reported by check_index, not here.
    facts.emplace_back("index records", std::to_string(index_.size() / kIndexRecordSize));
    facts.emplace_back("last-read values", std::to_string(last_read_.size() / 4));
    return facts;
  }

  // Problems that leave the base header unusable end the check early; later ones are collected and
  // the check goes on. One broken link can therefore bring several findings: the frames behind it
  // are missing from the chain, so the message count differs and the index records of those frames
  // point at nothing known.
  void check(Findings& findings) override {
    warn_of_base_by_first_dot(findings);
    if (pack_record_broken_) {
      findings.add(pack_record_name_,
                   "names staged files of an unfinished pack that are missing or changed, or "
                   "the base's files were replaced since it was written (then remove it)");
    }
    // A warning only, and the check continues: data_ and index_ were loaded under the names chosen
    // for the staged state, so everything below judges those files.
    if (staged_) {
      findings.warn(pack_record_name_ + ": a pack was stopped while switching to its packed "
                    "files, which are checked; the next writer or pack finishes the switch");
    }
    // Both files are asked for before the first return, so a bad data file does not keep the index
    // from being looked at. The last-read file is not required; its size is tested only when it is
    // present.
    bool data_ok = require_file(data_, findings);
    bool index_ok = require_file(index_, findings);
    if (last_read_.present && last_read_.size() % 4 != 0) {
      findings.add(last_read_.name, "size is not a whole number of 32-bit values");
    }
    if (!data_ok) return;
    if (data_.size() < 2) {
      findings.add(data_.name, "too short to hold a base header");
      return;
    }
    const uint8_t* length_field = data_.at(kHeaderLength, 2);
    // The size was enough, so a null here means the read itself failed; it is reported at once
    // because the return skips the report at the end.
    if (length_field == nullptr) {
      report_read_failures({&data_}, findings);
      return;
    }
    size_t header_length = decode_fixed16(length_field);
    // A stored length of 0 stands for the default length. It is replaced before the range tests,
    // which would otherwise refuse it as too short.
    if (header_length == 0) header_length = kDefaultBaseHeaderSize;
    if (header_length > kMaxBaseHeaderSize) {
      findings.add(data_.name,
                   "base header length " + std::to_string(header_length) + " is above 356");
      return;
    }
    // kFrameHeaderSize is the offset of a 16-bit field in the base header, not a length: the
    // header must reach at least to the end of that field, which is decoded below.
    if (data_.size() < header_length || header_length < kFrameHeaderSize + 2) {
      findings.add(data_.name, "shorter than its base header");
      return;
    }
    // A copy: the window moves on while the chains are walked.
    std::array<uint8_t, kMaxBaseHeaderSize> base_header{};
    // The copy takes up to the longest header allowed, not just header_length bytes. When the file
    // is shorter than that, the rest of the array stays zero, so decoding a later field never
    // reads past the data.
    const size_t header_bytes = std::min(base_header.size(), data_.size());
    const uint8_t* bytes = data_.at(0, header_bytes);
    if (bytes == nullptr) {
      report_read_failures({&data_}, findings);
      return;
    }
    std::copy_n(bytes, header_bytes, base_header.begin());
    const uint8_t* h = base_header.data();
    // Both members must be set before the chains are walked: walk_chain uses the first as the
    // lowest offset a frame may have and the second to find where a frame's data ends.
    header_length_ = header_length;
    frame_header_size_ = decode_fixed16(h + kFrameHeaderSize);
    if (frame_header_size_ == 0) frame_header_size_ = kDefaultFrameHeaderSize;
    if (decode_fixed32(h + kEndOffset) > data_.size()) {
      findings.add(data_.name, "end of the used file (" +
                                   std::to_string(decode_fixed32(h + kEndOffset)) +
                                   ") lies beyond the end of the file");
    }

    std::vector<uint32_t> messages =
        walk_chain("message chain", decode_fixed32(h + kFirstFrame), decode_fixed32(h + kLastFrame),
                   kMessageFrame, findings);
    std::vector<uint32_t> free_frames =
        walk_chain("free chain", decode_fixed32(h + kFirstFreeFrame),
                   decode_fixed32(h + kLastFreeFrame), kFreeFrame, findings);
    // Serves twice: to find frames that are in both chains, and in check_index to tell whether a
    // record's offset belongs to the message chain.
    std::set<uint32_t> message_set(messages.begin(), messages.end());
    for (uint32_t frame : free_frames) {
      if (message_set.count(frame)) {
        findings.add(data_.name, "frame at " + std::to_string(frame) + " is in both chains");
      }
    }
    uint32_t count = decode_fixed32(h + kMessageCount);
    if (messages.size() != count) {
      findings.add(data_.name, "base header counts " + std::to_string(count) +
                                   " messages, the message chain holds " +
                                   std::to_string(messages.size()));
    }
    if (index_ok) check_index(count, decode_fixed32(h + kNextUmsgid), message_set, findings);
    // Has to stay last: walk_chain and check_index return without a finding when a read fails and
    // count on this call to report it.
    report_read_failures({&data_, &index_, &last_read_}, findings);
  }

 private:
  // Follows a chain of frames from `first`; returns the frames that could be
  // read, reporting every broken link.
  std::vector<uint32_t> walk_chain(const std::string& chain, uint32_t first, uint32_t last,
                                   uint16_t frame_type, Findings& findings) {
    std::vector<uint32_t> frames;
    std::set<uint32_t> visited;
    // The first frame must link back to 0. With frames at 256 and 600, previous goes 0, 256, 600:
    // the second frame must link back to 256, and the base header must name 600 as the last.
    uint32_t previous = 0;
    for (uint32_t frame = first; frame != 0;) {
      std::string where = chain + ": frame at " + std::to_string(frame);
      // Offsets inside the base header are refused as well as those past the end. The sum is made
      // in 64 bits, since an offset near 4 GiB would wrap in 32 and seem to fit. The walk ends
      // here because the next link cannot be read.
      if (frame < header_length_ ||
          int64_t{frame} + int64_t{kFrameHeaderRecord} > int64_t(data_.size())) {
        findings.add(data_.name, where + " lies outside the file");
        return frames;
      }
      // This is what makes the walk end on a damaged base: an offset is followed once at most, so
      // a loop cannot run forever.
      if (!visited.insert(frame).second) {
        findings.add(data_.name, where + " is reached a second time (the chain loops)");
        return frames;
      }
      const uint8_t* frame_bytes = data_.at(frame, kFrameHeaderRecord);
      if (frame_bytes == nullptr) return frames;  // reported as a read failure
      std::array<uint8_t, kFrameHeaderRecord> frame_header;
      std::copy_n(frame_bytes, kFrameHeaderRecord, frame_header.begin());
      const uint8_t* f = frame_header.data();
      // A wrong back link, type or length is reported but does not stop the walk, which needs only
      // the next link. The frame still counts as part of the chain.
      if (decode_fixed32(f + kFramePrev) != previous) {
        findings.add(data_.name, where + " links back to " +
                                     std::to_string(decode_fixed32(f + kFramePrev)) +
                                     " instead of " + std::to_string(previous));
      }
      if (decode_fixed16(f + kFrameType) != frame_type) {
        findings.add(data_.name,
                     where + " has frame type " + std::to_string(decode_fixed16(f + kFrameType)));
      }
      uint32_t length = decode_fixed32(f + kFrameLength);
      // A frame may end exactly at the end of the file. With a frame header size of 40 and a file
      // of 1000 bytes, a frame at 700 may have 260 data bytes; 261 are reported.
      if (int64_t{frame} + int64_t(frame_header_size_) + length > int64_t(data_.size())) {
        findings.add(data_.name, where + ": its " + std::to_string(length) +
                                     " data bytes run past the end of the file");
      }
      // The message and control lengths are compared for the message chain only; in a free frame
      // they are not looked at.
      if (frame_type == kMessageFrame) {
        uint32_t message_length = decode_fixed32(f + kFrameMessageLength);
        uint32_t control_length = decode_fixed32(f + kFrameControlLength);
        if (message_length > length) {
          findings.add(data_.name, where + ": message length " + std::to_string(message_length) +
                                       " exceeds the frame length " + std::to_string(length));
        }
        // The message length takes in the message header, the control information and the text, so
        // equality is allowed and means an empty text. The 64-bit sum keeps a huge control length
        // from wrapping to a small one.
        if (int64_t{message_length} < int64_t{kMessageHeaderSize} + control_length) {
          findings.add(data_.name, where + ": message length " + std::to_string(message_length) +
                                       " is too short for its header and control information");
        }
      }
      frames.push_back(frame);
      previous = frame;
      frame = decode_fixed32(f + kFrameNext);
    }
    // Reached only when the chain ended with a next link of 0; the early returns above have
    // already reported their own break. For an empty chain previous is still 0, so the base
    // header's last frame must be 0 too.
    if (previous != last) {
      findings.add(data_.name, chain + " ends at " + std::to_string(previous) +
                                   ", the base header says " + std::to_string(last));
    }
    return frames;
  }

  void check_index(uint32_t count, uint32_t next_umsgid, const std::set<uint32_t>& messages,
                   Findings& findings) {
    // Stray bytes do not end the check: the whole records before them are still compared.
    if (index_.size() % kIndexRecordSize != 0) {
      findings.add(index_.name, std::to_string(index_.size() % kIndexRecordSize) +
                                    " stray bytes after the last index record");
    }
    size_t records = index_.size() / kIndexRecordSize;
    if (records != count) {
      findings.add(index_.name, "holds " + std::to_string(records) +
                                    " records, the base header counts " + std::to_string(count));
    }
    uint32_t previous_umsgid = 0;
    for (size_t i = 0; i < records; ++i) {
      const uint8_t* record = index_.at(i * kIndexRecordSize, kIndexRecordSize);
      if (record == nullptr) return;  // reported as a read failure
      uint32_t frame = decode_fixed32(record);
      // A record starts with the frame offset, followed by the unique number; its last four bytes
      // are not looked at here.
      uint32_t umsgid = decode_fixed32(record + 4);
      std::string what = "index record " + std::to_string(i + 1);
      if (!messages.count(frame)) {
        findings.add(index_.name, what + " points at " + std::to_string(frame) +
                                      ", which is no frame of the message chain");
      }
      // Numbers must rise strictly and stay below the next one to give out. If that is 10, the
      // numbers 3, 5, 5, 12, 9 bring three findings: the second 5 repeats, 12 is too high, and 9
      // comes after 12, because previous_umsgid follows a bad number too. A number of 0 is
      // reported even in the first record.
      if (umsgid <= previous_umsgid || umsgid >= next_umsgid) {
        findings.add(index_.name, what + " has unique number " + std::to_string(umsgid) +
                                      " out of order (next to give out is " +
                                      std::to_string(next_umsgid) + ")");
      }
      previous_umsgid = umsgid;
    }
  }

  FileImage data_, index_, last_read_;
  bool staged_ = false;
  bool pack_record_broken_ = false;
  std::string pack_record_name_;
  std::string area_path_;
  // Defaults until check() has read the base header; describe() does not use these two.
  size_t header_length_ = kDefaultBaseHeaderSize;
  size_t frame_header_size_ = kDefaultFrameHeaderSize;
};

}  // namespace

// The files are chosen and loaded in the constructor, so a survey keeps to the names found at this
// moment even if a pack switches files later.
std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path) {
  return std::make_unique<SquishFiles>(area_path);
}

}  // namespace morvalen::squish
