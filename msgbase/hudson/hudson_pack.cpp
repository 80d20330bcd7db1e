// SPDX-License-Identifier: MIT
// Hudson packing builds the packed files beside the old ones and switches
// the base to them with a committed switch record (hudson_switch.h), all
// under the base lock. Packing in place, as JAM does, does not fit Hudson:
// a message lives at one record number in three parallel files, so moving
// it down takes writes to three files that no kill can be kept out of
// (between them it is there twice or not at all), and copies of the texts
// cannot be appended first, as the 16-bit start block leaves no room beyond
// a full text file.
//
// What other programs could see: the renames follow each other at once,
// but a program opening the base between two of them finds old and new
// files mixed, the parallel files then of different lengths (most programs
// refuse the base then) or headers leading to the wrong text blocks. The
// window is the few renames; after a packer killed inside it, it lasts
// until this library next takes the base lock (any write or pack), while
// readers of this library read the new files throughout.
#include "msgbase/hudson/hudson_pack.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/error_text.h"
#include "msgbase/core/file_access.h"
#include "msgbase/hudson/hudson_engine.h"
#include "msgbase/hudson/hudson_files.h"
#include "msgbase/hudson/hudson_lock.h"
#include "msgbase/hudson/hudson_records.h"
#include "msgbase/hudson/hudson_switch.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::hudson {
namespace {

constexpr int64_t kProgressStep = 1000;
constexpr uint32_t kCopyBlocks = 4096;  // text blocks per read and write: 1 MiB
constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;

using Bytes = std::vector<uint8_t>;

// Consecutive text blocks that stay together: a base's live texts mostly
// lie in runs, which are copied a megabyte at a time.
struct BlockRun {
  uint32_t from;
  uint32_t count;
};

struct LiveRecord {
  uint32_t record;      // in the old files
  uint16_t old_number;
  uint16_t new_number;
};

// A path that means the same to a later process in another directory.
std::string absolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return path;
  return in_directory(platform::current_directory(), path);
}

class Packer {
 public:
  Packer(const std::string& area_path, const PackOptions& options, PackReport* report)
      : area_path_(area_path),
        dir_(base_directory_of(area_path)),
        options_(options),
        report_(*report) {}

  bool run() {
    assign_file(info_, dir_ + kInfoFileName);
    open_mode = kSharedReadWrite;
    if (!open_retry(info_, kInfoSize)) return file_error(info_.name(), last_io_error);
    if (take_base_lock(info_) != 0) return fail("the base lock could not be had");
    bool ok = pack_locked();
    release_base_lock(info_);
    return ok;
  }

 private:
  bool fail(const std::string& why) {
    report_.failure = why;
    return false;
  }
  bool file_error(const std::string& name, uint16_t error) {
    return fail(name + ": " + describe_file_error(error));
  }

  bool pack_locked() {
    // A pack killed after it committed its switch is finished first: its
    // files are the base. A dry run leaves it and looks at those files.
    bool switched = false;
    if (uint16_t error = options_.dry_run ? 0 : finish_switch(dir_, info_, &switched); error != 0) {
      return fail(dir_ + kSwitchFileName + ": the switch to packed files could not be finished (" +
                  describe_file_error(error) + ")");
    }
    // A damaged base is left alone: moving its records about would spread
    // the damage, and what is lost could not be told apart afterwards.
    Findings findings;
    check_before_pack(area_path_, findings);
    if (!findings.problems().empty()) {
      return fail("the base fails its check (" + findings.problems().front() +
                  "); run mbtool check");
    }
    if (!read_files() || !find_live()) return false;
    remove_stale_staged_files();
    plan_numbers();
    build();
    if (options_.dry_run) return true;
    if (!report_.nothing_to_do && !(write_staged() && commit_and_switch())) return false;
    // Counted again just now and written (or found right): a mark of a
    // delete killed before it wrote the counts has done its work.
    if (file_exists(dir_ + kCountsChangingFileName)) {
      platform::delete_file(dir_ + kCountsChangingFileName);
    }
    return true;
  }

  bool read_one(const std::string& target, Bytes* bytes) {
    const std::string name = current_path(dir_, target);
    int32_t size = file_size(name);
    if (size < 0) return file_error(name, platform::kFileNotFound);
    bytes->assign(static_cast<size_t>(size), 0);
    if (size > 0) {
      if (uint16_t error = read_file_block(name, bytes->data(), static_cast<uint32_t>(size));
          error != 0) {
        return file_error(name, error);
      }
    }
    report_.bytes_before += size;
    return true;
  }

  // The records in memory (16-bit record numbers keep them within 12 MiB
  // of headers); the text blocks are copied from file to file.
  bool read_files() {
    last_read_name_ =
        last_read_dir.empty() ? dir_ + kLastReadFileName : with_backslash(last_read_dir) + kLastReadFileName;
    const std::string export_dir_used = export_dir.empty() ? dir_ : with_backslash(export_dir);
    export_names_ = {export_dir_used + kEchoExportFileName, export_dir_used + kNetExportFileName};
    if (!read_one(dir_ + kInfoFileName, &info_bytes_) || !read_one(dir_ + kHeaderFileName, &headers_) ||
        !read_one(dir_ + kIndexFileName, &index_) || !read_one(dir_ + kToIndexFileName, &to_index_)) {
      return false;
    }
    text_name_ = current_path(dir_, dir_ + kTextFileName);
    int32_t text_bytes = file_size(text_name_);
    if (text_bytes < 0) return file_error(text_name_, platform::kFileNotFound);
    old_text_bytes_ = text_bytes;
    report_.bytes_before += text_bytes;
    has_last_read_ = file_exists(last_read_name_);
    if (has_last_read_ && !read_one(last_read_name_, &last_read_)) return false;
    for (size_t i = 0; i < export_names_.size(); ++i) {
      has_export_[i] = file_exists(export_names_[i]);
      if (has_export_[i] && !read_one(export_names_[i], &exports_[i])) return false;
    }
    if (info_bytes_.size() < kInfoSize) return fail(dir_ + kInfoFileName + ": no info record");
    return true;
  }

  // A pack killed before it committed its switch left its new files,
  // which nobody reads; they are as big as the base's live part.
  void remove_stale_staged_files() {
    std::vector<std::string> targets = {dir_ + kHeaderFileName, dir_ + kIndexFileName,
                                        dir_ + kToIndexFileName, dir_ + kTextFileName,
                                        dir_ + kInfoFileName, last_read_name_};
    targets.insert(targets.end(), export_names_.begin(), export_names_.end());
    for (const std::string& target : targets) {
      const std::string staged = absolute(platform::resolve_path(target)) + kStagedSuffix;
      if (!options_.dry_run && file_exists(staged)) platform::delete_file(staged);
    }
    if (!options_.dry_run && file_exists(dir_ + kSwitchDraftFileName)) {
      platform::delete_file(dir_ + kSwitchDraftFileName);
    }
  }

  const uint8_t* header_at(uint32_t record) const { return &headers_[size_t{record} * kHeaderSize]; }

  // A record's index and recipient records; where a writer killed after
  // the header left them out, the ones that follow from the header, as the
  // next writer would have written them.
  bool derived(uint32_t record) const { return (size_t{record} + 1) * kIndexSize > index_.size(); }
  std::array<uint8_t, kIndexSize> index_record(uint32_t record) const {
    std::array<uint8_t, kIndexSize> bytes{};
    if (!derived(record)) {
      std::copy_n(&index_[size_t{record} * kIndexSize], kIndexSize, bytes.begin());
    } else {
      const HudsonHeader header = decode_header(header_at(record));
      encode_index({index_number_of(header), header.board}, bytes.data());
    }
    return bytes;
  }
  std::array<uint8_t, kToIndexSize> to_index_record(uint32_t record) const {
    if ((size_t{record} + 1) * kToIndexSize > to_index_.size()) {
      return recipient_record_of(decode_header(header_at(record)));
    }
    std::array<uint8_t, kToIndexSize> bytes{};
    std::copy_n(&to_index_[size_t{record} * kToIndexSize], kToIndexSize, bytes.begin());
    return bytes;
  }

  bool find_live() {
    const uint32_t records = static_cast<uint32_t>(headers_.size() / kHeaderSize);
    for (uint32_t record = 0; record < records; ++record) {
      const HudsonIndexRecord index = decode_index(index_record(record).data());
      const uint8_t* header = header_at(record);
      // The index's 0xFFFF deletes a message whatever its header says.
      if (index.msg_num == kDeletedNumber || (header[header_offset::kMsgAttr] & kAttrDeleted) != 0) {
        ++report_.dropped_messages;
        continue;
      }
      uint16_t number = decode_fixed16(header + header_offset::kMsgNum);
      live_.push_back({record, number, number});
    }
    report_.live_messages = static_cast<int64_t>(live_.size());
    return true;
  }

  // Renumbering gives 1, 2, ... in the order of the old numbers, which is
  // the order readers walk a board in.
  void plan_numbers() {
    if (!options_.renumber) return;
    std::vector<size_t> order(live_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return live_[a].old_number < live_[b].old_number; });
    for (size_t i = 0; i < order.size(); ++i) {
      LiveRecord& live = live_[order[i]];
      live.new_number = static_cast<uint16_t>(i + 1);
      renumbered_[live.old_number] = live.new_number;
      if (live.new_number != live.old_number) report_.renumbered = true;
    }
  }

  // A reply link to a message that is gone leads nowhere after renumbering
  // (its number is given out again), so it is cleared.
  uint16_t new_link(uint16_t old_link) const {
    if (old_link == 0) return 0;
    auto found = renumbered_.find(old_link);
    return found == renumbered_.end() ? 0 : found->second;
  }

  // The new number of the highest live message whose old number is not
  // above `old_number`; 0 when there is none.
  uint16_t new_last_read(uint16_t old_number) const {
    auto above = renumbered_.upper_bound(old_number);
    return above == renumbered_.begin() ? 0 : std::prev(above)->second;
  }

  void progress(size_t done) {
    if (options_.progress && (done % kProgressStep == 0 || done == live_.size())) {
      options_.progress(static_cast<int64_t>(done), static_cast<int64_t>(live_.size()));
    }
  }

  void build() {
    bool changed = report_.dropped_messages > 0 || report_.renumbered;
    HudsonInfo info = decode_info(info_bytes_.data());
    HudsonInfo packed;
    packed.low_msg = info.low_msg;
    // Kept numbers: at least the highest one in use, which is above the
    // info's when writers were killed before they wrote it back.
    packed.high_msg = info.high_msg;
    for (const LiveRecord& live : live_) packed.high_msg = std::max(packed.high_msg, live.old_number);
    if (options_.renumber) packed.high_msg = static_cast<uint16_t>(live_.size());
    if (options_.renumber && live_.empty()) packed.low_msg = 1;
    std::map<uint32_t, uint16_t> new_record;
    new_headers_.reserve(live_.size() * kHeaderSize);
    new_index_.reserve(live_.size() * kIndexSize);
    new_to_index_.reserve(live_.size() * kToIndexSize);
    uint32_t block = 0;
    for (size_t i = 0; i < live_.size(); ++i) {
      const LiveRecord& live = live_[i];
      new_record[live.record] = static_cast<uint16_t>(i);
      const uint8_t* old_header = header_at(live.record);
      uint8_t header[kHeaderSize];
      std::copy_n(old_header, kHeaderSize, header);
      const uint16_t start = decode_fixed16(old_header + header_offset::kStartBlock);
      const uint16_t blocks = decode_fixed16(old_header + header_offset::kNumBlocks);
      changed = changed || start != block;
      encode_fixed16(header + header_offset::kStartBlock, static_cast<uint16_t>(block));
      if (options_.renumber) {
        encode_fixed16(header + header_offset::kMsgNum, live.new_number);
        for (size_t link : {header_offset::kPrevReply, header_offset::kNextReply}) {
          const uint16_t old_link = decode_fixed16(old_header + link);
          encode_fixed16(header + link, new_link(old_link));
          changed = changed || new_link(old_link) != old_link;
        }
      }
      new_headers_.insert(new_headers_.end(), header, header + kHeaderSize);
      std::array<uint8_t, kIndexSize> packed_index = index_record(live.record);
      encode_fixed16(packed_index.data() + index_offset::kMsgNum, live.new_number);
      new_index_.insert(new_index_.end(), packed_index.begin(), packed_index.end());
      const std::array<uint8_t, kToIndexSize> to = to_index_record(live.record);
      new_to_index_.insert(new_to_index_.end(), to.begin(), to.end());
      changed = changed || derived(live.record);
      add_run(start, blocks);
      block += blocks;
      const uint8_t board = header[header_offset::kBoard];
      ++packed.active_msgs[board - 1];
      ++packed.total_msgs;
      // The lowest live number; a base left empty keeps the one it had.
      if (i == 0 || live.new_number < packed.low_msg) packed.low_msg = live.new_number;
      progress(i + 1);
    }
    new_text_bytes_ = int64_t{block} * kTextBlockSize;
    // Counts that disagree with the messages are mended by the pack too.
    changed = changed || packed.total_msgs != info.total_msgs ||
              packed.active_msgs != info.active_msgs || packed.high_msg != info.high_msg;
    changed = changed || new_headers_.size() != headers_.size() || new_index_.size() != index_.size() ||
              new_to_index_.size() != to_index_.size() || new_text_bytes_ != old_text_bytes_;
    new_info_.assign(kInfoSize, 0);
    encode_info(packed, new_info_.data());
    build_export_lists(new_record);
    if (options_.renumber && has_last_read_) build_last_read();
    report_.nothing_to_do = !changed;
    report_.bytes_after =
        report_.nothing_to_do
            ? report_.bytes_before
            : report_.bytes_before - old_text_bytes_ -
                  static_cast<int64_t>(headers_.size() + index_.size() + to_index_.size()) +
                  new_text_bytes_ +
                  static_cast<int64_t>(new_headers_.size() + new_index_.size() +
                                       new_to_index_.size());
    if (!report_.nothing_to_do) {
      for (size_t i = 0; i < exports_.size(); ++i) {
        report_.bytes_after += static_cast<int64_t>(new_exports_[i].size()) -
                               static_cast<int64_t>(exports_[i].size());
      }
    }
  }

  void add_run(uint32_t from, uint32_t count) {
    if (count == 0) return;
    if (!runs_.empty() && runs_.back().from + runs_.back().count == from) {
      runs_.back().count += count;
    } else {
      runs_.push_back({from, count});
    }
  }

  // Export entries are header record numbers: each follows its message to
  // its new record, and entries of dropped messages go, so that a tosser
  // never sends another message in place of the one that was listed.
  // A message whose index record its writer never wrote never got its
  // export entry either (it comes after): it is listed as the next writer
  // would list it.
  void build_export_lists(const std::map<uint32_t, uint16_t>& new_record) {
    auto append = [this](size_t list, uint16_t record) {
      uint8_t entry[kExportEntrySize];
      encode_fixed16(entry, record);
      new_exports_[list].insert(new_exports_[list].end(), entry, entry + kExportEntrySize);
    };
    for (size_t i = 0; i < exports_.size(); ++i) {
      for (size_t at = 0; at + kExportEntrySize <= exports_[i].size(); at += kExportEntrySize) {
        auto found = new_record.find(decode_fixed16(&exports_[i][at]));
        if (found != new_record.end()) append(i, found->second);
      }
    }
    for (const auto& [old_record, packed_record] : new_record) {
      if (!derived(old_record)) continue;
      const uint8_t attr = header_at(old_record)[header_offset::kMsgAttr];
      const int list = (attr & kAttrEchoExport) != 0 ? 0 : (attr & kAttrNetExport) != 0 ? 1 : -1;
      if (list < 0) continue;
      append(static_cast<size_t>(list), packed_record);
      has_export_[static_cast<size_t>(list)] = true;
    }
  }

  void build_last_read() {
    new_last_read_ = last_read_;
    for (size_t at = 0; at + 2 <= new_last_read_.size(); at += 2) {
      const uint16_t old_number = decode_fixed16(&last_read_[at]);
      encode_fixed16(&new_last_read_[at], new_last_read(old_number));
    }
  }

  void stage(const std::string& target, Bytes* bytes, bool in_place = false) {
    const std::string path = absolute(platform::resolve_path(target));
    staged_.push_back({{path + kStagedSuffix, path, in_place}, bytes});
  }

  bool write_staged() {
    stage(dir_ + kHeaderFileName, &new_headers_);
    stage(dir_ + kIndexFileName, &new_index_);
    stage(dir_ + kToIndexFileName, &new_to_index_);
    stage(dir_ + kTextFileName, nullptr);
    for (size_t i = 0; i < exports_.size(); ++i) {
      if (has_export_[i]) stage(export_names_[i], &new_exports_[i]);
    }
    if (options_.renumber && has_last_read_) stage(last_read_name_, &new_last_read_);
    stage(dir_ + kInfoFileName, &new_info_, true);
    for (const auto& [file, bytes] : staged_) {
      BlockFile out;
      assign_file(out, file.staged);
      uint16_t error = out.create(1);
      if (error == 0 && bytes == nullptr) {
        if (!copy_texts(out)) return false;
      } else if (error == 0 && !bytes->empty()) {
        error = out.write(bytes->data(), static_cast<uint32_t>(bytes->size()));
      }
      // Durable before the switch record names it: a power cut after the
      // switch must not leave a switched name without its bytes.
      if (error == 0) error = platform::commit_file(out.handle());
      uint16_t closed = out.close();
      if (error == 0) error = closed;
      if (error != 0) return file_error(file.staged, error);
    }
    return true;
  }

  bool copy_texts(BlockFile& out) {
    BlockFile texts;
    assign_file(texts, text_name_);
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    if (!open_retry(texts, kTextBlockSize)) return file_error(text_name_, last_io_error);
    Bytes buffer(size_t{kCopyBlocks} * kTextBlockSize);
    for (const BlockRun& run : runs_) {
      for (uint32_t done = 0; done < run.count;) {
        const uint32_t take = std::min(kCopyBlocks, run.count - done);
        uint32_t read = 0;
        uint16_t error = texts.read_at(run.from + done, buffer.data(), take, &read);
        if (error == 0 && read != take) return fail(text_name_ + ": changed while being packed");
        if (error != 0) return file_error(text_name_, error);
        error = out.write(buffer.data(), uint32_t{take} * kTextBlockSize);
        if (error != 0) return file_error(out.name(), error);
        done += take;
      }
    }
    return true;
  }

  bool commit_and_switch() {
    std::vector<FileSwitch> files;
    for (const auto& entry : staged_) files.push_back(entry.first);
    for (const FileSwitch& file : files) {
      const std::string directory = file.staged.substr(0, file.staged.find_last_of('/') + 1);
      if (uint16_t error = platform::commit_directory(directory); error != 0) {
        return file_error(directory, error);
      }
    }
    if (uint16_t error = commit_switch(dir_, files); error != 0) {
      return file_error(dir_ + kSwitchFileName, error);
    }
    bool switched = false;
    if (uint16_t error = finish_switch(dir_, info_, &switched); error != 0) {
      return fail(dir_ + kSwitchFileName + ": the packed files are ready but the switch to them "
                  "stopped (" + describe_file_error(error) + "); the next write or pack finishes it");
    }
    return true;
  }

  const std::string& area_path_;
  const std::string dir_;
  const PackOptions& options_;
  PackReport& report_;
  BlockFile info_;
  std::string last_read_name_;
  std::array<std::string, 2> export_names_;
  std::array<bool, 2> has_export_{};
  bool has_last_read_ = false;
  Bytes info_bytes_, headers_, index_, to_index_, last_read_;
  std::string text_name_;
  int64_t old_text_bytes_ = 0, new_text_bytes_ = 0;
  std::vector<BlockRun> runs_;
  std::array<Bytes, 2> exports_, new_exports_;
  Bytes new_info_, new_headers_, new_index_, new_to_index_, new_last_read_;
  std::vector<LiveRecord> live_;
  std::map<uint16_t, uint16_t> renumbered_;  // old number to new, renumbering only
  std::vector<std::pair<FileSwitch, Bytes*>> staged_;  // null: the text blocks
};

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  return Packer(area_path, options, report).run();
}

}  // namespace morvalen::hudson
