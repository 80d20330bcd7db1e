// SPDX-License-Identifier: MIT
// Why the packed files are staged and then copied over the base's own, and
// neither packed in place nor renamed over them:
//
//  - In place is not possible step by step: an index record names its
//    frame, and the frame's links and the base header's chain ends must
//    agree with it. A frame moved down changes its neighbours' links, the
//    index and the header in three writes to two files, and between any
//    two of them the base is not whole.
//  - Renaming new files over the old ones gives them new identities.
//    Husky programs (smapi) and our own writers keep a base open and take
//    its lock on the handle they hold; a program that waited for the lock
//    while the files were renamed would then store its mail in a file that
//    is no longer the base, and that mail would be lost.
//
// So the steps are:
//  1. Under the base lock, the packed data file and index are built under
//     staged names beside the base and committed to storage. Killed here,
//     the base is untouched; the partial staged files are dropped by the
//     next pack.
//  2. The pack record is written and committed with its directory: the
//     staged files are now whole and are the base. From here on this
//     library's readers read the staged files; a writer or pack of this
//     library finishes step 3 under the lock before anything else.
//  3. The staged files are copied over the base's own (the handles other
//     programs hold stay valid and see the packed base when the copy is
//     done), committed, and the record and the staged files are removed.
//
// The one window other programs could see a base that is not whole is
// step 3 (a fraction of a second for large bases, as it is a plain copy of
// the packed bytes): a reader that takes no lock may read there while the
// copy runs, and if the packer is killed during it, programs that do not
// know the pack record (Husky's) see a half-copied base until the next
// writer or pack of this library finishes the copy. A writer of theirs
// waits for the lock, which is held throughout.
#include "msgbase/squish/squish_pack.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/error_text.h"
#include "msgbase/squish/squish_engine.h"
#include "msgbase/squish/squish_files.h"
#include "msgbase/squish/squish_records.h"
#include "msgbase/core/text.h"

namespace morvalen::squish {
namespace {

constexpr const char* kStagedDataSuffix = ".sqd.pack";
constexpr const char* kStagedIndexSuffix = ".sqi.pack";
constexpr const char* kRecordSuffix = ".sqpack";
constexpr const char* kRecordTitle = "Squish pack";
constexpr const char* kRecordEnd = "end";
constexpr size_t kRecordMaxBytes = 128;

constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
constexpr uint8_t kSharedRead = platform::kAccessRead | platform::kShareDenyNone;
constexpr uint32_t kCopyBytes = 1 << 20;
constexpr int64_t kProgressStep = 1000;

std::string staged_data_name(const std::string& base) { return base + kStagedDataSuffix; }
std::string staged_index_name(const std::string& base) { return base + kStagedIndexSuffix; }

int64_t size_of_file(const std::string& name) {
  platform::PathInfo info;
  if (platform::path_info(name, &info) != 0 || !info.is_plain_file) return -1;
  return info.size;
}

// What the pack record says: the sizes of the staged files, and which
// file the base's own data file was (device and inode) when they were
// made, so that a base put back in its place since (a backup restored)
// is never overwritten with them. False when there is no record or it was
// never written whole (it ends in its own end line).
struct PackRecord {
  int64_t data = -1;
  int64_t index = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
};

std::string record_text(const PackRecord& record) {
  return std::string(kRecordTitle) + "\n" + std::to_string(record.data) + "\n" +
         std::to_string(record.index) + "\n" + std::to_string(record.device) + "\n" +
         std::to_string(record.inode) + "\n" + kRecordEnd + "\n";
}

enum class RecordState { kNone, kCutShort, kWhole, kUnreadable };

RecordState pack_record_state(const std::string& base, PackRecord* record);

bool read_pack_record(const std::string& base, PackRecord* record) {
  return pack_record_state(base, record) == RecordState::kWhole;
}

RecordState pack_record_state(const std::string& base, PackRecord* record) {
  const std::string name = pack_record_name(base);
  int64_t size = size_of_file(name);
  if (size < 0) return RecordState::kNone;
  if (size == 0) return RecordState::kCutShort;
  if (size > static_cast<int64_t>(kRecordMaxBytes)) return RecordState::kUnreadable;
  std::string text(static_cast<size_t>(size), '\0');
  if (read_file_block(name, text.data(), static_cast<uint32_t>(size)) != 0) {
    return RecordState::kUnreadable;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return RecordState::kCutShort;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  auto number = [](const std::string& line, uint64_t* value) {
    if (line.empty() || line.size() > 19 ||
        line.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *value = std::stoull(line);
    return true;
  };
  if (lines.empty() || lines.back() != kRecordEnd) return RecordState::kCutShort;
  uint64_t data = 0, index = 0;
  if (lines.size() != 6 || lines[0] != kRecordTitle || !number(lines[1], &data) ||
      !number(lines[2], &index) || !number(lines[3], &record->device) ||
      !number(lines[4], &record->inode)) {
    return RecordState::kUnreadable;  // not what a pack writes
  }
  record->data = static_cast<int64_t>(data);
  record->index = static_cast<int64_t>(index);
  return RecordState::kWhole;
}

bool staged_files_match(const std::string& base, const PackRecord& record) {
  platform::PathInfo own;
  return size_of_file(staged_data_name(base)) == record.data &&
         size_of_file(staged_index_name(base)) == record.index &&
         platform::path_info(base + kSquishDataExtension, &own) == 0 &&
         own.device == record.device && own.inode == record.inode;
}

void remove_staged_files(const std::string& base) {
  for (const std::string& name : {staged_data_name(base), staged_index_name(base)}) {
    if (size_of_file(name) >= 0) platform::delete_file(name);
  }
}

// Copies the file `from` over the open `to`, which ends up exactly as long.
// The copy is made inside the kernel where it can be: it is the packed
// base once more, and going through this process would double its cost.
bool copy_over(const std::string& from, BlockFile& to, std::string* failure) {
  BlockFile source;
  assign_file(source, from);
  open_mode = kSharedRead;
  int64_t size = 0;
  if (!open_retry(source, 1) || source.size(&size) != 0) {
    *failure = from + ": " + describe_file_error(last_io_error);
    return false;
  }
  int64_t copied = 0;
  uint16_t error = platform::copy_file_bytes(source.handle(), 0, to.handle(), 0, size, &copied);
  if (error == 0 && copied != size) {
    *failure = from + ": changed while being copied";
    return false;
  }
  // `to` may count in records (an index opened with 12-byte records).
  const uint32_t unit = std::max<uint32_t>(to.record_size(), 1);
  if (error == 0) error = to.seek(size / unit);
  if (error == 0) error = to.truncate();
  if (error != 0) {
    *failure = to.name() + ": " + describe_file_error(error);
    return false;
  }
  flush_file(to);
  return true;
}

}  // namespace

std::string pack_record_name(const std::string& base_path) { return base_path + kRecordSuffix; }

bool pack_record_present(const std::string& base_path) {
  return size_of_file(pack_record_name(base_path)) >= 0;
}

bool pack_record_broken(const std::string& base_path) {
  PackRecord sizes;
  const RecordState state = pack_record_state(base_path, &sizes);
  return state == RecordState::kUnreadable ||
         (state == RecordState::kWhole && !staged_files_match(base_path, sizes));
}

SquishFileNames current_file_names(const std::string& base_path) {
  PackRecord sizes;
  if (read_pack_record(base_path, &sizes) && staged_files_match(base_path, sizes)) {
    return {staged_data_name(base_path), staged_index_name(base_path), true};
  }
  return {base_path + kSquishDataExtension, base_path + kSquishIndexExtension, false};
}

bool finish_pending_pack(const std::string& base_path, BlockFile& data, BlockFile& index,
                         std::string* failure) {
  PackRecord sizes;
  const RecordState state = pack_record_state(base_path, &sizes);
  if (state == RecordState::kNone) return true;
  if (state == RecordState::kUnreadable) {
    *failure = pack_record_name(base_path) +
               ": the record of an unfinished pack cannot be read; run mbtool check";
    return false;
  }
  if (state == RecordState::kCutShort) {
    // Killed while writing the record: the staged files were not yet the
    // base, and the base's own files were never touched.
    platform::delete_file(pack_record_name(base_path));
    platform::commit_directory(parent_directory(base_path));
    remove_staged_files(base_path);
    return true;
  }
  if (!staged_files_match(base_path, sizes)) {
    // Never left so by a pack: somebody changed or removed the staged
    // files, and the base's own files may be copied over part way.
    *failure = pack_record_name(base_path) +
               ": an unfinished pack's staged files are missing or changed, or the base's "
               "files were replaced since; run mbtool check";
    return false;
  }
  if (!copy_over(staged_data_name(base_path), data, failure) ||
      !copy_over(staged_index_name(base_path), index, failure)) {
    return false;
  }
  // The record goes first: while it is there the staged files are the
  // base, so they must outlive it.
  if (uint16_t error = platform::delete_file(pack_record_name(base_path)); error != 0) {
    *failure = pack_record_name(base_path) + ": " + describe_file_error(error);
    return false;
  }
  platform::commit_directory(parent_directory(base_path));
  remove_staged_files(base_path);
  return true;
}

namespace {

struct LiveFrame {
  uint32_t old_offset = 0;
  uint32_t message_length = 0;  // bytes of the frame's data in use
  uint32_t new_offset = 0;
  // As the frame header holds them now.
  uint32_t frame_length = 0;
  uint32_t prev_frame = 0;
  uint32_t next_frame = 0;
  uint32_t control_length = 0;
  uint16_t frame_type = 0;
};

class Packer {
 public:
  Packer(const std::string& area_path, const PackOptions& options, PackReport* report)
      : base_(base_path_of(area_path)), area_path_(area_path), options_(options),
        report_(*report) {}

  // The base holds what a killed writer left unfinished (see pack_locked).
  bool found_unfinished_change() const { return unfinished_change_; }

  bool run() {
    if (options_.renumber) {
      return fail("Squish keeps its unique numbers: last-read records and reply links hold "
                  "them, and the message numbers close up by themselves");
    }
    assign_file(data_, base_ + kSquishDataExtension);
    assign_file(index_, base_ + kSquishIndexExtension);
    for (BlockFile* file : {&data_, &index_}) {
      open_mode = kSharedReadWrite;
      if (!open_retry(*file, 1)) return file_error(*file, last_io_error);
    }
    if (lock_region_retry(data_, 0, 1) != 0) return fail("the base lock could not be had");
    bool ok = pack_locked();
    unlock_region(data_, 0, 1);
    return ok;
  }

 private:
  bool fail(const std::string& why) {
    report_.failure = why;
    return false;
  }
  bool file_error(const BlockFile& file, uint16_t error) {
    return fail(file.name() + ": " + describe_file_error(error));
  }

  bool pack_locked() {
    if (!options_.dry_run) {
      std::string failure;
      if (!finish_pending_pack(base_, data_, index_, &failure)) return fail(failure);
      // No record is left now: staged files still there are those of a
      // pack killed before it wrote one.
      remove_staged_files(base_);
    }
    // A dry run leaves an unfinished switch as it is and looks at the
    // files that are the base meanwhile.
    const SquishFileNames names = current_file_names(base_);
    assign_file(source_data_, names.data);
    assign_file(source_index_, names.index);
    for (BlockFile* file : {&source_data_, &source_index_}) {
      open_mode = kSharedRead;
      if (!open_retry(*file, 1)) return file_error(*file, last_io_error);
    }
    if (!read_base_header() || !read_index()) return false;
    // What a writer killed in the middle of a change left (more or fewer
    // index records than counted, some of them twice) is the next writer's
    // to mend, and pack_base has it mended so before it packs: refusing
    // would leave the base as it is until some writer came along.
    if (!options_.dry_run && (records_.size() != header_.message_count ||
                              has_leftover_records(records_.data(), records_.size()))) {
      unfinished_change_ = true;
      return fail("a writer killed in the middle of a change left the base unfinished");
    }
    if (!read_frames() || !walk_free_chain()) return false;
    // A damaged base is left alone: moving its frames about would spread
    // the damage, and what is lost could not be told apart afterwards. The
    // frames read above tell at once that the usual base is whole; only
    // when they cannot does the full check (which follows every link
    // through the file, the larger part of a pack's time) decide.
    if (!looks_whole()) {
      Findings findings;
      survey_base(area_path_)->check(findings);
      if (!findings.problems().empty()) {
        return fail("the base fails its check (" + findings.problems().front() +
                    "); run mbtool check");
      }
      if (frames_unreadable_) return fail("the base's frames cannot be read; run mbtool check");
    }
    plan();
    if (report_.nothing_to_do || options_.dry_run) return true;
    if (!stage_files()) {
      remove_staged_files(base_);
      return false;
    }
    if (!commit_pack_record()) return false;
    source_data_.close();
    source_index_.close();
    std::string failure;
    return finish_pending_pack(base_, data_, index_, &failure) || fail(failure);
  }

  bool read_at(BlockFile& file, int64_t offset, void* buffer, uint32_t length) {
    uint32_t got = 0;
    if (!read_retry_at(file, offset, buffer, length, &got)) return file_error(file, last_io_error);
    if (got != length) return fail(file.name() + ": changed while being packed");
    return true;
  }

  bool read_base_header() {
    for (auto [file, size] : {std::pair{&source_data_, &data_size_}, {&source_index_, &index_size_}}) {
      if (uint16_t error = file->size(size); error != 0) return file_error(*file, error);
    }
    int64_t last_read = size_of_file(base_ + kSquishLastReadExtension);
    last_read_size_ = std::max<int64_t>(last_read, 0);
    report_.bytes_before = data_size_ + index_size_ + last_read_size_;

    header_bytes_.assign(kSquishMaxBaseHeaderLength, 0);
    uint32_t take = static_cast<uint32_t>(
        std::min<int64_t>(data_size_, kSquishMaxBaseHeaderLength));
    if (!read_at(source_data_, 0, header_bytes_.data(), take)) return false;
    header_ = decode_base_header(header_bytes_.data());
    // As the check reads them: 0 keeps the usual lengths, and frame headers
    // are never shorter than the 28 bytes their fields take.
    header_length_ = header_.header_length == 0 ? kSquishDefaultBaseHeaderLength
                                                : header_.header_length;
    frame_room_ = header_.frame_header_size < kSquishFrameHeaderSize
                      ? kSquishFrameHeaderSize
                      : header_.frame_header_size;
    return true;
  }

  bool read_index() {
    const size_t records = static_cast<size_t>(index_size_ / kSquishIndexRecordSize);
    std::vector<uint8_t> bytes(records * kSquishIndexRecordSize);
    if (!bytes.empty() &&
        !read_at(source_index_, 0, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      return false;
    }
    records_.resize(records);
    decode_index_records(bytes.data(), records, records_.data());
    return true;
  }

  // Reading through a window of kCopyBytes: frames mostly lie in the order
  // of their index records, so one read serves many of them.
  class Window {
   public:
    Window(Packer& packer, BlockFile& file, int64_t file_size)
        : packer_(packer), file_(file), file_size_(file_size) {}
    const uint8_t* at(int64_t offset, uint32_t length) {
      if (offset < 0 || offset + length > file_size_) {
        packer_.fail(file_.name() + ": changed while being packed");
        return nullptr;
      }
      if (offset < start_ || offset + length > start_ + static_cast<int64_t>(bytes_.size())) {
        const int64_t take = std::max<int64_t>(
            length, std::min<int64_t>(kCopyBytes, file_size_ - offset));
        bytes_.resize(static_cast<size_t>(take));
        start_ = offset;
        if (!packer_.read_at(file_, offset, bytes_.data(), static_cast<uint32_t>(take))) {
          bytes_.clear();
          return nullptr;
        }
      }
      return bytes_.data() + (offset - start_);
    }

   private:
    Packer& packer_;
    BlockFile& file_;
    int64_t file_size_;
    int64_t start_ = 0;
    std::vector<uint8_t> bytes_;
  };

  // Each message's frame, as the index names it; the check has made sure
  // that every one lies in the message chain and in the file. They are
  // read, and later copied, in the order they lie in the file: after years
  // of reused free frames that is far from the order of the messages, and
  // reading in message order would jump about the whole file.
  bool read_frames() {
    live_.resize(records_.size());
    file_order_.resize(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) {
      live_[i].old_offset = records_[i].frame_offset;
      file_order_[i] = i;
    }
    std::sort(file_order_.begin(), file_order_.end(),
              [this](size_t a, size_t b) { return live_[a].old_offset < live_[b].old_offset; });
    Window window(*this, source_data_, data_size_);
    int64_t tile_at = header_length_;
    for (size_t k = 0; k < file_order_.size(); ++k) {
      LiveFrame& live = live_[file_order_[k]];
      if (!read_frames_between(window, &tile_at, live.old_offset)) return false;
      if (k > 0 && live_[file_order_[k - 1]].old_offset == live.old_offset) {
        return fail("two index records name the frame at " + std::to_string(live.old_offset) +
                    "; run mbtool check");
      }
      if (live.old_offset < header_length_ ||
          int64_t{live.old_offset} + kSquishFrameHeaderSize > data_size_) {
        frames_unreadable_ = true;  // the check tells where
        continue;
      }
      const uint8_t* bytes = window.at(live.old_offset, kSquishFrameHeaderSize);
      if (bytes == nullptr) return false;
      const SquishFrameHeader frame = decode_frame_header(bytes);
      if (int64_t{live.old_offset} + frame_room_ + frame.message_length > data_size_) {
        frames_unreadable_ = true;
      }
      live.message_length = frame.message_length;
      live.control_length = frame.control_length;
      live.frame_type = frame.frame_type;
      live.frame_length = frame.frame_length;
      live.prev_frame = frame.prev_frame;
      live.next_frame = frame.next_frame;
      tile_at = int64_t{live.old_offset} + frame_room_ + frame.frame_length;
    }
    if (!read_frames_between(window, &tile_at, std::min<int64_t>(header_.end_offset, data_size_))) {
      return false;
    }
    report_.live_messages = static_cast<int64_t>(live_.size());
    return true;
  }

  // The frames of a whole base lie one after the other, so the ones
  // between two message frames (the free frames) are read on the way, from
  // the same window, instead of one read each when the free chain is
  // walked: a base with half its messages deleted has as many of them.
  // Stops where the frames no longer tile the file; the walk reads
  // whatever it did not find here.
  bool read_frames_between(Window& window, int64_t* at, int64_t end) {
    while (*at >= header_length_ && *at + kSquishFrameHeaderSize <= end) {
      const uint8_t* bytes = window.at(*at, kSquishFrameHeaderSize);
      if (bytes == nullptr) return false;
      const SquishFrameHeader frame = decode_frame_header(bytes);
      const int64_t next = *at + frame_room_ + frame.frame_length;
      if (frame.frame_type == kSquishFreeFrame && next <= end) {
        passed_frames_.push_back({static_cast<uint32_t>(*at), frame});
      }
      if (next > end) break;
      *at = next;
    }
    return true;
  }

  bool free_frame_header(uint32_t offset, SquishFrameHeader* frame) {
    auto found = std::lower_bound(
        passed_frames_.begin(), passed_frames_.end(), offset,
        [](const PassedFrame& passed, uint32_t wanted) { return passed.offset < wanted; });
    if (found != passed_frames_.end() && found->offset == offset) {
      *frame = found->header;
      return true;
    }
    uint8_t bytes[kSquishFrameHeaderSize];
    if (!read_at(source_data_, offset, bytes, sizeof bytes)) return false;
    *frame = decode_frame_header(bytes);
    return true;
  }

  // The free frames are the deleted messages whose space pack gives back.
  // Walked as far as it is whole; looks_whole tells whether it was.
  bool walk_free_chain() {
    // No more frames fit in the file than this: a chain that runs longer
    // loops.
    const int64_t most_frames = data_size_ / kSquishFrameHeaderSize;
    uint32_t previous = 0;
    free_chain_whole_ = true;
    for (uint32_t at = header_.first_free_frame; at != 0;) {
      if (at < header_length_ || int64_t{at} + kSquishFrameHeaderSize > data_size_ ||
          static_cast<int64_t>(free_frames_.size()) > most_frames) {
        free_chain_whole_ = false;
        return true;
      }
      SquishFrameHeader frame;
      if (!free_frame_header(at, &frame)) return false;
      if (frame.prev_frame != previous || frame.frame_type != kSquishFreeFrame ||
          int64_t{at} + frame_room_ + frame.frame_length > data_size_) {
        free_chain_whole_ = false;  // the check tells where, and a loop ends here
        return true;
      }
      free_frames_.push_back(at);
      ++report_.dropped_messages;
      previous = at;
      at = frame.next_frame;
    }
    if (previous != header_.last_free_frame) free_chain_whole_ = false;
    return true;
  }

  // What the check would find wrong, told from the frames and records
  // already read, for a base whose message chain runs in the order of its
  // index (as every writer leaves it). False means: ask the check.
  bool looks_whole() const {
    const uint16_t stated_room = header_.frame_header_size;
    if (frames_unreadable_ || !free_chain_whole_ ||
        (stated_room != 0 && stated_room < kSquishFrameHeaderSize) ||
        header_length_ > kSquishMaxBaseHeaderLength ||
        header_length_ < squish_base_header::kTrailing ||
        data_size_ < header_length_ || header_.end_offset > data_size_ ||
        index_size_ % kSquishIndexRecordSize != 0 || last_read_size_ % 4 != 0 ||
        records_.size() != header_.message_count) {
      return false;
    }
    const uint32_t first = live_.empty() ? 0 : live_.front().old_offset;
    const uint32_t last = live_.empty() ? 0 : live_.back().old_offset;
    if (header_.first_frame != first || header_.last_frame != last) return false;
    uint32_t previous_umsgid = 0;
    for (size_t i = 0; i < live_.size(); ++i) {
      const LiveFrame& frame = live_[i];
      const uint32_t umsgid = records_[i].umsgid;
      if (umsgid <= previous_umsgid || umsgid >= header_.next_umsgid) return false;
      previous_umsgid = umsgid;
      if (frame.frame_type != kSquishMessageFrame || frame.message_length > frame.frame_length ||
          uint64_t{frame.message_length} <
              uint64_t{kSquishMessageHeaderSize} + frame.control_length ||
          int64_t{frame.old_offset} + frame_room_ + frame.frame_length > data_size_ ||
          frame.prev_frame != (i == 0 ? 0 : live_[i - 1].old_offset) ||
          frame.next_frame != (i + 1 == live_.size() ? 0 : live_[i + 1].old_offset)) {
        return false;
      }
    }
    for (uint32_t free_frame : free_frames_) {
      auto at = std::lower_bound(file_order_.begin(), file_order_.end(), free_frame,
                                 [this](size_t i, uint32_t offset) {
                                   return live_[i].old_offset < offset;
                                 });
      if (at != file_order_.end() && live_[*at].old_offset == free_frame) return false;
    }
    return true;
  }

  // Where each frame goes, and whether the base is packed already: the
  // frames one after the other from the end of the base header, in the
  // order they lie in now, each exactly as long as its message, linked in
  // the order of the messages, and nothing after them.
  void plan() {
    bool packed = header_.first_free_frame == 0 && header_.last_free_frame == 0;
    int64_t at = header_length_;
    for (size_t i : file_order_) {
      LiveFrame& frame = live_[i];
      frame.new_offset = static_cast<uint32_t>(at);
      packed = packed && frame.old_offset == frame.new_offset &&
               frame.frame_length == frame.message_length;
      at += frame_room_ + frame.message_length;
    }
    for (size_t i = 0; packed && i < live_.size(); ++i) {
      packed = live_[i].prev_frame == previous_of(i) && live_[i].next_frame == next_of(i);
    }
    new_data_size_ = at;
    packed = packed && header_.end_offset == at && data_size_ == at &&
             header_.message_count == live_.size() &&
             header_.highest_message == live_.size() &&
             header_.first_frame == (live_.empty() ? 0 : live_.front().new_offset) &&
             header_.last_frame == (live_.empty() ? 0 : live_.back().new_offset);
    report_.nothing_to_do = packed;
    report_.bytes_after =
        packed ? report_.bytes_before : new_data_size_ + index_size_ + last_read_size_;
  }

  uint32_t previous_of(size_t i) const { return i == 0 ? 0 : live_[i - 1].new_offset; }
  uint32_t next_of(size_t i) const { return i + 1 == live_.size() ? 0 : live_[i + 1].new_offset; }

  // Buffered writing of a new file from its start.
  class Appender {
   public:
    Appender(Packer& packer, BlockFile& file) : packer_(packer), file_(file) {}
    bool add(const uint8_t* bytes, size_t length) {
      while (length > 0) {
        size_t take = std::min<size_t>(length, kCopyBytes - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (buffer_.size() == kCopyBytes && !flush()) return false;
      }
      return true;
    }
    bool flush() {
      if (buffer_.empty()) return true;
      if (!write_retry_at(file_, at_, buffer_.data(), static_cast<uint32_t>(buffer_.size()))) {
        return packer_.file_error(file_, last_io_error);
      }
      at_ += static_cast<int64_t>(buffer_.size());
      buffer_.clear();
      return true;
    }

   private:
    Packer& packer_;
    BlockFile& file_;
    int64_t at_ = 0;
    std::vector<uint8_t> buffer_;
  };

  bool create_staged(BlockFile& file, const std::string& name) {
    assign_file(file, name);
    uint16_t error = file.create(1);
    return error == 0 || file_error(file, error);
  }

  void progress(size_t done) {
    if (options_.progress && (done % kProgressStep == 0 || done == live_.size())) {
      options_.progress(static_cast<int64_t>(done), static_cast<int64_t>(live_.size()));
    }
  }

  // Step 1: the packed data file and index under their staged names.
  bool stage_files() {
    BlockFile staged_data, staged_index;
    if (!create_staged(staged_data, staged_data_name(base_)) ||
        !create_staged(staged_index, staged_index_name(base_))) {
      return false;
    }
    // The header keeps every field as it was (unique numbers, high water,
    // purge limits, name, reserved bytes) but the chains, the count and the
    // end of the used file.
    SquishBaseHeader header = header_;
    header.message_count = static_cast<uint32_t>(live_.size());
    header.highest_message = header.message_count;
    header.first_frame = live_.empty() ? 0 : live_.front().new_offset;
    header.last_frame = live_.empty() ? 0 : live_.back().new_offset;
    header.first_free_frame = 0;
    header.last_free_frame = 0;
    header.end_offset = static_cast<uint32_t>(new_data_size_);
    std::vector<uint8_t> header_bytes = header_bytes_;
    encode_base_header(header, header_bytes.data());
    header_bytes.resize(header_length_);

    Appender data(*this, staged_data);
    if (!data.add(header_bytes.data(), header_bytes.size())) return false;
    Window window(*this, source_data_, data_size_);
    std::vector<uint8_t> frame_bytes;
    std::vector<uint8_t> index_bytes(live_.size() * kSquishIndexRecordSize);
    for (size_t k = 0; k < file_order_.size(); ++k) {
      const size_t i = file_order_[k];
      const LiveFrame& frame = live_[i];
      const uint32_t length = frame_room_ + frame.message_length;
      const uint8_t* bytes = window.at(frame.old_offset, length);
      if (bytes == nullptr) return false;
      frame_bytes.assign(bytes, bytes + length);
      SquishFrameHeader links = decode_frame_header(frame_bytes.data());
      links.prev_frame = previous_of(i);
      links.next_frame = next_of(i);
      links.frame_length = frame.message_length;
      encode_frame_header(links, frame_bytes.data());
      if (!data.add(frame_bytes.data(), frame_bytes.size())) return false;
      progress(k + 1);
    }
    for (size_t i = 0; i < live_.size(); ++i) {
      SquishIndexRecord record = records_[i];
      record.frame_offset = live_[i].new_offset;
      encode_index_record(record, &index_bytes[i * kSquishIndexRecordSize]);
    }
    if (!data.flush()) return false;
    Appender index(*this, staged_index);
    if (!index.add(index_bytes.data(), index_bytes.size()) || !index.flush()) return false;
    flush_file(staged_data);
    flush_file(staged_index);
    staged_index_size_ = static_cast<int64_t>(index_bytes.size());
    return true;
  }

  // Step 2: from this write on, the staged files are the base.
  bool commit_pack_record() {
    platform::PathInfo own;
    if (uint16_t error = platform::file_info_of(data_.handle(), &own); error != 0) {
      remove_staged_files(base_);
      return file_error(data_, error);
    }
    const std::string text =
        record_text({new_data_size_, staged_index_size_, own.device, own.inode});
    BlockFile record;
    assign_file(record, pack_record_name(base_));
    uint16_t error = record.create(1);
    if (error == 0) error = record.write(text.data(), static_cast<uint32_t>(text.size()));
    if (error != 0) {
      record.close();
      platform::delete_file(pack_record_name(base_));
      remove_staged_files(base_);
      return file_error(record, error);
    }
    flush_file(record);
    platform::commit_directory(parent_directory(base_));
    return true;
  }

  const std::string base_;
  const std::string& area_path_;
  const PackOptions& options_;
  PackReport& report_;
  BlockFile data_, index_;                // the base's own, for the lock and the copy
  BlockFile source_data_, source_index_;  // what the base is now, read for the pack
  int64_t data_size_ = 0, index_size_ = 0, last_read_size_ = 0;
  int64_t new_data_size_ = 0, staged_index_size_ = 0;
  std::vector<uint8_t> header_bytes_;
  SquishBaseHeader header_;
  uint32_t header_length_ = kSquishDefaultBaseHeaderLength;
  uint32_t frame_room_ = kSquishFrameHeaderSize;
  std::vector<SquishIndexRecord> records_;
  std::vector<LiveFrame> live_;     // in the order of the index
  std::vector<size_t> file_order_;  // live_ positions by their frame's offset
  std::vector<uint32_t> free_frames_;
  struct PassedFrame {
    uint32_t offset;
    SquishFrameHeader header;
  };
  std::vector<PassedFrame> passed_frames_;  // free frames met between messages, by offset
  bool frames_unreadable_ = false;  // an index record names no frame in the file
  bool unfinished_change_ = false;
  bool free_chain_whole_ = true;
};

}  // namespace

namespace {

// Mends what a killed writer left as the next writer would: the lock of
// the engine reads the whole index and repairs the base under it, and its
// release writes the result.
bool mend_unfinished_change(const std::string& area_path, std::string* failure) {
  SquishEngine engine;
  engine.set_path(area_path);
  if (Status opened = engine.open(OpenMode::kReadWrite); !opened.ok()) {
    *failure = "the base could not be opened to mend it (error " + std::to_string(opened.number()) + ")";
    return false;
  }
  const Status locked = engine.lock();
  const Status unlocked = locked.ok() ? engine.unlock() : Status();
  engine.close();
  if (!locked.ok()) *failure = "the base lock could not be had to mend the base";
  if (locked.ok() && !unlocked.ok()) {
    *failure = "the mended base could not be written (error " + std::to_string(unlocked.number()) + ")";
  }
  return locked.ok() && unlocked.ok();
}

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  Packer packer(area_path, options, report);
  if (packer.run()) return true;
  if (!packer.found_unfinished_change()) return false;
  std::string failure;
  if (!mend_unfinished_change(area_path, &failure)) {
    report->failure = failure;
    return false;
  }
  *report = PackReport{};
  return Packer(area_path, options, report).run();
}

}  // namespace morvalen::squish
