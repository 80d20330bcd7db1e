// SPDX-License-Identifier: MIT
// Packing an Ezycom area, under the writers' own lock: the area's text file
// held open deny-write, which every Ezycom writer takes before it appends.
//
// The text file is never replaced: it is the lock, and a file renamed over
// it would let a waiting writer in at once. It is changed only where no
// header points. The header file is switched by rename, once per phase;
// every name other programs open holds a whole area at every moment:
//
//  1. Every live text is appended to the text file once more, after its old
//     end. No header points there yet: to every reader it is dead space.
//  2. The new header file (live records only, reply links renumbered, text
//     offsets pointing at the copies) is written beside the old one as
//     msghNNN.new and committed to storage.
//  3. The pack record msghNNN.pak is written and committed: the words of
//     lastcomb.bbs, msgfast.bbs and msgcount.bbs that change with the
//     numbers, each with its old and new value, and a CRC. Once it is
//     whole the pack is committed; before that, a kill leaves the old area
//     and a .new file the next pack removes.
//  4. The words move (each only while it still holds its old value, so
//     doing it again changes nothing), then msghNNN.new is renamed over the
//     header file and the record removed. The next writer or pack of this
//     library finishes steps 4 when a kill stopped them (a read-only open
//     leaves them: the old header file is whole and the words it meets are
//     at most lower, see below).
//  5. The copies are copied down to the start of the text file (over
//     bytes no header points at any more), the header file's text offsets
//     are moved down to them in place (the copies start at a multiple of
//     16 MiB, so only the top byte of each offset changes, and a kill
//     leaves each record pointing at one of two whole copies), and the
//     text file is cut after them.
//
// What other programs can see: between the first word moved and the rename
// of step 4 (or, after a kill there, until this library next writes or
// packs the area) the last-read words are already in the new numbers while
// the old header file is in place; they are then lower than they were, so
// a reader sees some messages again and never misses one. A program that
// keeps the header file open across a pack goes on seeing the old file
// (its writes to it are lost); this
// library's writers compare the open file with the name and reopen, and
// its header rewrites refuse a file that was replaced.
#include "msgbase/ezycom/ezycom_pack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/crc32.h"
#include "msgbase/core/error_text.h"
#include "msgbase/ezycom/ezycom_settings.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"

namespace morvalen::ezycom {
namespace {

constexpr size_t kCopyBytes = 1 << 20;
constexpr int64_t kRecordsPerRead = 4096;
constexpr int64_t kProgressStep = 1000;
constexpr size_t kPage = 4096;
constexpr int64_t kCopyAlignment = int64_t{1} << 24;  // the copies' start: only a top byte moves  // a kill never splits the write of a word inside one page
constexpr uint8_t kSharedReadWrite = platform::kAccessReadWrite | platform::kShareDenyNone;
constexpr uint8_t kAppendExclusive = platform::kAccessReadWrite | platform::kShareDenyWrite;
constexpr char kRecordMagic[] = "MVEZPAK1";
constexpr size_t kMagicSize = 8;
constexpr uint32_t kMaxFilesInRecord = 3;

std::string with_extension(const std::string& path, const char* extension) {
  size_t dot = path.rfind('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// One 16-bit word of a shared file that moves with the numbers.
struct WordPatch {
  uint32_t offset;
  uint16_t old_word;
  uint16_t new_word;
};

// The shared files a pack changes words of. The record names them by kind,
// never by path: a record found in the area's directory could otherwise
// have this library write into any file.
enum class SharedFile : uint8_t { kCounts = 0, kLastRead = 1, kQuickFind = 2 };
constexpr uint8_t kSharedFileKinds = 3;

struct FilePatches {
  SharedFile kind;
  std::vector<WordPatch> patches;
};

std::string shared_file_path(SharedFile kind, const std::string& base_dir) {
  switch (kind) {
    case SharedFile::kCounts: return base_dir + kCountFileName;
    case SharedFile::kQuickFind: return base_dir + kFastFileName;
    case SharedFile::kLastRead: break;
  }
  std::string directory = system_dir;
  add_backslash(directory);
  return directory + kLastReadFileName;
}

// The pack record: magic, then per file its kind and patches, then the
// CRC-32 of all that. All numbers little-endian.
std::vector<uint8_t> encode_record(const std::vector<FilePatches>& files) {
  std::vector<uint8_t> out(kRecordMagic, kRecordMagic + kMagicSize);
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(files.size()), 4);
  for (const FilePatches& file : files) {
    put(static_cast<uint8_t>(file.kind), 1);
    put(static_cast<uint32_t>(file.patches.size()), 4);
    for (const WordPatch& patch : file.patches) {
      put(patch.offset, 4);
      put(patch.old_word, 2);
      put(patch.new_word, 2);
    }
  }
  put(crc32_of(std::string_view(reinterpret_cast<const char*>(out.data()), out.size())), 4);
  return out;
}

// False for a record that is not whole (a kill while it was written): the
// pack did not commit.
bool decode_record(const std::vector<uint8_t>& in, std::vector<FilePatches>* files) {
  if (in.size() < kMagicSize + 8 || !std::equal(in.begin(), in.begin() + kMagicSize, kRecordMagic)) {
    return false;
  }
  const size_t body = in.size() - 4;
  if (crc32_of(std::string_view(reinterpret_cast<const char*>(in.data()), body)) !=
      decode_fixed32(in.data() + body)) {
    return false;
  }
  size_t at = kMagicSize;
  auto take = [&](size_t bytes, uint32_t* v) {
    if (at + bytes > body) return false;
    *v = 0;
    for (size_t i = 0; i < bytes; ++i) *v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    at += bytes;
    return true;
  };
  uint32_t count = 0;
  if (!take(4, &count) || count > kMaxFilesInRecord) return false;
  for (uint32_t f = 0; f < count; ++f) {
    FilePatches file;
    uint32_t kind = 0, patches = 0;
    if (!take(1, &kind) || kind >= kSharedFileKinds) return false;
    file.kind = static_cast<SharedFile>(kind);
    if (!take(4, &patches) || patches > (body - at) / 8) return false;
    for (uint32_t p = 0; p < patches; ++p) {
      uint32_t offset = 0, old_word = 0, new_word = 0;
      take(4, &offset);
      take(2, &old_word);
      take(2, &new_word);
      file.patches.push_back(
          {offset, static_cast<uint16_t>(old_word), static_cast<uint16_t>(new_word)});
    }
    files->push_back(std::move(file));
  }
  return at == body;
}

// A word is changed only while it holds its old value: moving the words a
// second time after a kill changes nothing, and a word another program has
// set meanwhile is theirs. Errors are ignored, as every writer of these
// files ignores them: a missing lastcomb.bbs has no words to move.
void apply_word_by_word(BlockFile& file, const FilePatches& patches, bool lock) {
  for (const WordPatch& patch : patches.patches) {
    if (lock && lock_region_retry(file, static_cast<int32_t>(patch.offset), 2) != 0) continue;
    uint8_t word[2];
    uint32_t read = 0;
    if (file.read_at(patch.offset, word, 2, &read) == 0 && read == 2 &&
        decode_fixed16(word) == patch.old_word) {
      encode_fixed16(word, patch.new_word);
      file.write_at(patch.offset, word, 2);
    }
    if (lock) unlock_region(file, static_cast<int32_t>(patch.offset), 2);
  }
}

// Many words (every quick-find record of a big area): one read of the
// file, one write per page that changed. Each write stays inside a page,
// so a kill leaves every word old or new.
void apply_bulk_patches(BlockFile& file, const FilePatches& patches) {
  int64_t size = 0;
  if (file.size(&size) != 0 || size <= 0 || size > INT32_MAX) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t read = 0;
  if (file.read_at(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &read) != 0) return;
  bytes.resize(read);
  std::vector<bool> dirty(bytes.size() / kPage + 1, false);
  for (const WordPatch& patch : patches.patches) {
    if (size_t{patch.offset} + 2 > bytes.size()) continue;
    uint8_t* word = &bytes[patch.offset];
    if (decode_fixed16(word) != patch.old_word) continue;
    encode_fixed16(word, patch.new_word);
    dirty[patch.offset / kPage] = true;
    dirty[(patch.offset + 1) / kPage] = true;
  }
  for (size_t page = 0; page < dirty.size(); ++page) {
    if (!dirty[page]) continue;
    size_t at = page * kPage;
    size_t length = std::min(kPage, bytes.size() - at);
    file.write_at(static_cast<int64_t>(at), &bytes[at], static_cast<uint32_t>(length));
  }
  flush_file(file);
}

void apply_patches(const FilePatches& patches, const std::string& base_dir) {
  if (patches.patches.empty()) return;
  BlockFile file;
  assign_file(file, shared_file_path(patches.kind, base_dir));
  open_mode = kSharedReadWrite;
  if (!open_retry(file, 1)) return;
  // Every Ezycom writer locks the area's two bytes of msgcount.bbs around
  // its read-add-write of the count. Last-read words of other areas change
  // while users read, so a page written back whole could undo such a
  // change: those go word by word too. Quick-find records are only ever
  // appended, and a big area has very many of them.
  if (patches.kind == SharedFile::kQuickFind) {
    apply_bulk_patches(file, patches);
  } else {
    apply_word_by_word(file, patches, patches.kind == SharedFile::kCounts);
    flush_file(file);
  }
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes) {
  BlockFile file;
  assign_file(file, path);
  open_mode = platform::kAccessRead | platform::kShareDenyNone;
  if (file.open(1) != 0) return false;
  int64_t size = 0;
  if (file.size(&size) != 0 || size > INT32_MAX) return false;
  bytes->resize(static_cast<size_t>(size));
  uint32_t read = 0;
  if (!bytes->empty() &&
      file.read_at(0, bytes->data(), static_cast<uint32_t>(bytes->size()), &read) != 0) {
    return false;
  }
  bytes->resize(read);
  return true;
}

uint16_t write_durably(const std::string& path, const std::vector<uint8_t>& bytes) {
  BlockFile file;
  assign_file(file, path);
  uint16_t error = file.create(1);
  if (error == 0) error = file.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (error == 0) error = platform::commit_file(file.handle());
  uint16_t close_error = file.close();
  return error != 0 ? error : close_error;
}

// The new header file takes the old one's place; the directory is
// committed so that a power cut cannot bring the old name back after the
// words have moved.
uint16_t switch_header_file(const std::string& header_path) {
  uint16_t error = platform::replace_file(new_header_name(header_path), header_path);
  if (error == 0) platform::commit_directory(parent_directory(header_path));
  return error;
}

void remove_if_present(const std::string& path) {
  if (platform::exists_as_spelled(path)) platform::delete_file(path);
}

}  // namespace

std::string new_header_name(const std::string& header_path) {
  return with_extension(header_path, ".new");
}

std::string pack_record_name(const std::string& header_path) {
  return with_extension(header_path, ".pak");
}

uint16_t finish_committed_pack(const std::string& header_path, const std::string& base_dir) {
  const std::string record_name = pack_record_name(header_path);
  if (!platform::exists_as_spelled(record_name)) return 0;
  std::vector<uint8_t> bytes;
  std::vector<FilePatches> files;
  if (!read_whole_file(record_name, &bytes)) return platform::kGeneralFailure;
  if (!decode_record(bytes, &files)) {
    // Cut short by a kill: the pack never committed, and its new header
    // file (complete or not) is not the area's.
    remove_if_present(new_header_name(header_path));
    platform::delete_file(record_name);
    platform::commit_directory(parent_directory(header_path));
    return 0;
  }
  for (const FilePatches& file : files) apply_patches(file, base_dir);
  if (platform::exists_as_spelled(new_header_name(header_path))) {
    if (uint16_t error = switch_header_file(header_path); error != 0) return error;
  }
  uint16_t error = platform::delete_file(record_name);
  platform::commit_directory(parent_directory(header_path));
  return error;
}

namespace {

struct OldRecord {
  int32_t text_start;
  int32_t text_length;
  bool deleted;
};

class Packer {
 public:
  Packer(const std::string& area_path, const PackOptions& options, PackReport* report)
      : area_path_(area_path), options_(options), report_(*report) {}

  bool run() {
    if (std::string problem = area_number_problem(area_path_); !problem.empty()) return fail(problem);
    const AreaLocation location = locate_area(area_path_);
    area_ = static_cast<uint16_t>(location.area);
    base_dir_ = location.base_dir;
    user_record_size_ = user_record_size_in(*location.layout);
    AreaFiles files = area_files_of(location);
    if (!file_exists(files.header)) return fail(files.header + ": no such file");
    header_path_ = platform::resolve_path(files.header);
    text_path_ = platform::resolve_path(files.text);
    // The writers' lock: while the text file is held deny-write no Ezycom
    // writer appends to the area.
    assign_file(texts_, text_path_);
    open_mode = options_.dry_run ? (platform::kAccessRead | platform::kShareDenyWrite)
                                 : kAppendExclusive;
    if (!open_retry(texts_, 1)) {
      return last_io_error == platform::kAccessDenied
                 ? fail("another program is writing to the area; try again")
                 : file_error(texts_, last_io_error);
    }
    if (!options_.dry_run && !finish_earlier_pack()) return false;
    return pack_locked();
  }

 private:
  bool fail(const std::string& why) {
    report_.failure = why;
    return false;
  }
  bool file_error(const BlockFile& file, uint16_t error) {
    return fail(file.name() + ": " + describe_file_error(error));
  }

  // A pack stopped after its commit is finished; one stopped before it
  // leaves a new header file that is nobody's.
  bool finish_earlier_pack() {
    if (uint16_t error = finish_committed_pack(header_path_, base_dir_); error != 0) {
      return fail(header_path_ + ": an interrupted pack could not be finished: " +
                  describe_file_error(error));
    }
    remove_if_present(new_header_name(header_path_));
    return true;
  }

  bool pack_locked() {
    // A damaged area is left alone: moving its records about would spread
    // the damage, and what is lost could not be told apart afterwards.
    Findings findings;
    survey_base(area_path_)->check(findings);
    if (!findings.problems().empty()) {
      return fail("the base fails its check (" + findings.problems().front() +
                  "); run mbtool check");
    }
    if (!open_headers() || !read_records()) return false;
    plan();
    if (report_.nothing_to_do || options_.dry_run) return true;
    if (dropped_ == 0 && texts_in_place_) return cut_text_file(live_text_bytes_);
    if (!fits()) return false;
    if (!append_texts() || !write_new_headers() || !commit_and_switch()) return false;
    if (copies_at_ == 0) return true;  // the copies are at the start already
    return copy_texts_down() && point_headers_at_start() && cut_text_file(live_text_bytes_);
  }

  bool open_headers() {
    assign_file(headers_, header_path_);
    open_mode = platform::kAccessRead | platform::kShareDenyNone;
    if (uint16_t error = headers_.open(kHeaderSize); error != 0) return file_error(headers_, error);
    return true;
  }

  bool read_records() {
    int64_t records = 0;
    if (uint16_t error = headers_.size(&records); error != 0) return file_error(headers_, error);
    if (uint16_t error = texts_.size(&old_text_size_); error != 0) return file_error(texts_, error);
    report_.bytes_before = records * kHeaderSize + old_text_size_;
    records_.reserve(static_cast<size_t>(records));
    std::vector<uint8_t> chunk;
    for (int64_t first = 0; first < records; first += kRecordsPerRead) {
      uint32_t count = static_cast<uint32_t>(std::min(kRecordsPerRead, records - first));
      if (!read_headers(first, count, &chunk)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* h = &chunk[size_t{i} * kHeaderSize];
        records_.push_back({decode_signed32(h + kTextStartOffset),
                            decode_signed32(h + kTextLengthOffset),
                            (h[kMsgAttrOffset] & kMsgDeleted) != 0});
      }
    }
    return true;
  }

  bool read_headers(int64_t first, uint32_t count, std::vector<uint8_t>* chunk) {
    chunk->resize(size_t{count} * kHeaderSize);
    uint32_t read = 0;
    uint16_t error = headers_.read_at(first, chunk->data(), count, &read);
    if (error != 0) return file_error(headers_, error);
    if (read != count) return fail(headers_.name() + ": changed while being packed");
    return true;
  }

  // The new number of every old one (0: dropped), and where the texts go.
  void plan() {
    new_numbers_.assign(records_.size() + 1, 0);
    int64_t text_at = 0;
    texts_in_place_ = true;
    for (size_t r = 0; r < records_.size(); ++r) {
      const OldRecord& record = records_[r];
      if (record.deleted) {
        ++dropped_;
        continue;
      }
      new_numbers_[r + 1] = static_cast<uint32_t>(++live_);
      texts_in_place_ = texts_in_place_ && record.text_start == text_at;
      text_at += record.text_length;
    }
    live_text_bytes_ = text_at;
    report_.live_messages = live_;
    report_.dropped_messages = dropped_;
    report_.renumbered = dropped_ > 0;
    report_.nothing_to_do = dropped_ == 0 && texts_in_place_ && text_at == old_text_size_;
    report_.bytes_after = report_.nothing_to_do ? report_.bytes_before
                                                : live_ * kHeaderSize + live_text_bytes_;
  }

  // The copies go beyond the old end and then down to the start, so both
  // places must be addressable and must not overlap. They start at a
  // multiple of 16 MiB: moving them down then changes only the top byte
  // of each text offset, which step 5 can write in place (below).
  bool fits() {
    if (live_text_bytes_ > old_text_size_) {
      return fail("messages share text bytes; run mbtool check");
    }
    copies_at_ = (old_text_size_ + kCopyAlignment - 1) / kCopyAlignment * kCopyAlignment;
    if (copies_at_ + live_text_bytes_ > INT32_MAX) {
      return fail("the copies made while packing would lie beyond the 2 GiB an Ezycom text "
                  "offset can address");
    }
    return true;
  }

  void progress(int64_t done) {
    if (options_.progress && (done % kProgressStep == 0 || done == live_)) {
      options_.progress(done, live_);
    }
  }

  // Buffered writing of consecutive bytes from `start` on.
  class Appender {
   public:
    Appender(Packer& packer, BlockFile& file, int64_t start)
        : packer_(packer), file_(file), at_(start) {}
    bool add(const uint8_t* bytes, size_t length) {
      while (length > 0) {
        size_t take = std::min(length, kCopyBytes - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (buffer_.size() == kCopyBytes && !flush()) return false;
      }
      return true;
    }
    bool flush() {
      if (buffer_.empty()) return true;
      uint16_t error =
          file_.write_at(at_, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
      if (error != 0) return packer_.file_error(file_, error);
      at_ += static_cast<int64_t>(buffer_.size());
      buffer_.clear();
      return true;
    }

   private:
    Packer& packer_;
    BlockFile& file_;
    int64_t at_;
    std::vector<uint8_t> buffer_;
  };

  bool read_text(int64_t offset, uint8_t* out, uint32_t length) {
    uint32_t read = 0;
    uint16_t error = texts_.read_at(offset, out, length, &read);
    if (error != 0) return file_error(texts_, error);
    if (read != length) return fail(texts_.name() + ": changed while being packed");
    return true;
  }

  // Step 1. Texts mostly lie in the order of their numbers, so one read of
  // kCopyBytes serves many of them.
  bool append_texts() {
    Appender out(*this, texts_, copies_at_);
    std::vector<uint8_t> window;
    int64_t window_start = 0;
    int64_t done = 0;
    for (const OldRecord& record : records_) {
      if (record.deleted) continue;
      int64_t start = record.text_start, end = start + record.text_length;
      while (start < end) {
        if (start < window_start || start >= window_start + static_cast<int64_t>(window.size())) {
          window_start = start;
          window.resize(static_cast<size_t>(std::min<int64_t>(kCopyBytes, old_text_size_ - start)));
          if (!read_text(start, window.data(), static_cast<uint32_t>(window.size()))) return false;
        }
        int64_t take = std::min(end, window_start + static_cast<int64_t>(window.size())) - start;
        if (!out.add(&window[static_cast<size_t>(start - window_start)], static_cast<size_t>(take))) {
          return false;
        }
        start += take;
      }
      progress(++done);
    }
    if (!out.flush()) return false;
    flush_file(texts_);
    return true;
  }

  uint16_t renumbered(uint16_t link) const {
    if (link == 0 || link >= new_numbers_.size()) return dropped_ > 0 ? 0 : link;
    uint32_t number = new_numbers_[link];
    return number <= 0xFFFF ? static_cast<uint16_t>(number) : 0;
  }

  // Step 2: the live records, renumbered and pointing at the copies, into
  // msghNNN.new, committed to storage.
  bool write_new_headers() {
    BlockFile out_file;
    assign_file(out_file, new_header_name(header_path_));
    if (uint16_t error = out_file.create(1); error != 0) return file_error(out_file, error);
    Appender out(*this, out_file, 0);
    int64_t records = 0;
    if (uint16_t error = headers_.size(&records); error != 0) return file_error(headers_, error);
    records = std::min<int64_t>(records, static_cast<int64_t>(records_.size()));
    std::vector<uint8_t> chunk;
    int64_t text_at = 0;
    for (int64_t first = 0; first < records; first += kRecordsPerRead) {
      uint32_t count = static_cast<uint32_t>(std::min(kRecordsPerRead, records - first));
      if (!read_headers(first, count, &chunk)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* h = &chunk[size_t{i} * kHeaderSize];
        // What was planned, not what the record says now: deleting takes no
        // lock, and a message deleted meanwhile has had its text copied all
        // the same (it stays, to be dropped by the next pack).
        const OldRecord& planned = records_[static_cast<size_t>(first + i)];
        if (planned.deleted) continue;
        encode_fixed16(h + kPrevReplyOffset, renumbered(decode_fixed16(h + kPrevReplyOffset)));
        encode_fixed16(h + kNextReplyOffset, renumbered(decode_fixed16(h + kNextReplyOffset)));
        encode_signed32(h + kTextStartOffset, static_cast<int32_t>(copies_at_ + text_at));
        encode_signed32(h + kTextLengthOffset, planned.text_length);
        text_at += planned.text_length;
        if (!out.add(h, kHeaderSize)) return false;
      }
    }
    if (!out.flush()) return false;
    if (uint16_t error = platform::commit_file(out_file.handle()); error != 0) {
      return file_error(out_file, error);
    }
    headers_.close();
    return true;
  }

  // The words of the shared files that hold this area's numbers.
  std::vector<FilePatches> word_patches() {
    std::vector<FilePatches> files;
    files.push_back(count_patch());
    files.push_back(last_read_patches());
    files.push_back(quick_find_patches());
    return files;
  }

  FilePatches count_patch() {
    FilePatches file{SharedFile::kCounts, {}};
    uint8_t word[2] = {0, 0};
    const int32_t offset = 2 * count_record(area_);
    if (read_file_block_at(shared_file_path(file.kind, base_dir_), word, 2, offset) != 0) return file;
    uint16_t now = decode_fixed16(word);
    uint16_t after = static_cast<uint16_t>(std::min<int64_t>(live_, 0xFFFF));
    if (now != after) file.patches.push_back({static_cast<uint32_t>(offset), now, after});
    return file;
  }

  // A last-read word holds the number plus one (0: nothing read). It goes
  // to the highest new number not above the old one: the live messages at
  // or below it.
  FilePatches last_read_patches() {
    FilePatches file{SharedFile::kLastRead, {}};
    std::vector<uint8_t> bytes;
    if (!read_whole_file(shared_file_path(file.kind, base_dir_), &bytes)) return file;
    std::vector<uint32_t> live_at_or_below(new_numbers_.size(), 0);
    for (size_t n = 1; n < new_numbers_.size(); ++n) {
      live_at_or_below[n] = live_at_or_below[n - 1] + (new_numbers_[n] != 0 ? 1 : 0);
    }
    const int64_t stride = user_record_size_;
    for (int64_t user = 0;; ++user) {
      int64_t offset = user * stride + last_read_word_offset(area_);
      if (offset + 2 > static_cast<int64_t>(bytes.size()) || offset > INT32_MAX) break;
      uint16_t word = decode_fixed16(&bytes[static_cast<size_t>(offset)]);
      if (word != 0) {
        size_t last_read = std::min<size_t>(word - 1u, new_numbers_.size() - 1);
        uint16_t moved = static_cast<uint16_t>(live_at_or_below[last_read] + 1);
        if (moved != word) file.patches.push_back({static_cast<uint32_t>(offset), word, moved});
      }
      if (stride == 0) break;  // every user shares the one word
    }
    return file;
  }

  // Each quick-find record names the area and the low 16 bits of the
  // message number; in an area of more than 65535 records those do not
  // tell the message, so they are left.
  FilePatches quick_find_patches() {
    FilePatches file{SharedFile::kQuickFind, {}};
    if (records_.size() > 0xFFFF) return file;
    std::vector<uint8_t> bytes;
    if (!read_whole_file(shared_file_path(file.kind, base_dir_), &bytes)) return file;
    for (size_t at = 0; at + kFastRecordSize <= bytes.size(); at += kFastRecordSize) {
      if (decode_fixed16(&bytes[at + kFastAreaOffset]) != area_) continue;
      uint16_t number = decode_fixed16(&bytes[at + kFastMessageOffset]);
      if (number == 0 || number > records_.size()) continue;
      uint16_t moved = static_cast<uint16_t>(new_numbers_[number]);
      if (moved != number) {
        file.patches.push_back({static_cast<uint32_t>(at + kFastMessageOffset), number, moved});
      }
    }
    return file;
  }

  // Steps 3 and 4.
  bool commit_and_switch() {
    const std::string record_name = pack_record_name(header_path_);
    if (uint16_t error = write_durably(record_name, encode_record(word_patches())); error != 0) {
      platform::delete_file(record_name);
      return fail(record_name + ": " + describe_file_error(error));
    }
    platform::commit_directory(parent_directory(header_path_));
    if (uint16_t error = finish_committed_pack(header_path_, base_dir_); error != 0) {
      return fail(header_path_ + ": " + describe_file_error(error));
    }
    return true;
  }

  // Step 5, first half: the copies down to the start of the text file.
  // Each piece is read before anything is written over it: the copies
  // start at the old end, which lies at least one piece above the place
  // being written.
  bool copy_texts_down() {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(kCopyBytes, copies_at_));
    std::vector<uint8_t> bytes;
    for (int64_t done = 0; done < live_text_bytes_;) {
      uint32_t take = static_cast<uint32_t>(std::min<int64_t>(live_text_bytes_ - done,
                                                              static_cast<int64_t>(piece)));
      bytes.resize(take);
      if (!read_text(copies_at_ + done, bytes.data(), take)) return false;
      if (uint16_t error = texts_.write_at(done, bytes.data(), take); error != 0) {
        return file_error(texts_, error);
      }
      done += take;
    }
    flush_file(texts_);
    return true;
  }

  // Step 5, second half, in the header file itself: every offset is the
  // copies' 16 MiB multiple plus what it is in the end, so only its top
  // byte changes. A byte lies inside one page and a kill never splits the
  // write of a page, so after a kill every record points either at its
  // copy or at its place at the start, and both hold its text.
  bool point_headers_at_start() {
    assign_file(headers_, header_path_);
    open_mode = kSharedReadWrite;
    if (uint16_t error = headers_.open(kHeaderSize); error != 0) return file_error(headers_, error);
    int64_t records = 0;
    if (uint16_t error = headers_.size(&records); error != 0) return file_error(headers_, error);
    const uint8_t top = static_cast<uint8_t>(copies_at_ >> 24);
    std::vector<uint8_t> chunk;
    for (int64_t first = 0; first < records; first += kRecordsPerRead) {
      uint32_t count = static_cast<uint32_t>(std::min(kRecordsPerRead, records - first));
      if (!read_headers(first, count, &chunk)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* h = &chunk[size_t{i} * kHeaderSize];
        if (decode_signed32(h + kTextStartOffset) < copies_at_) {
          return fail(headers_.name() + ": changed while being packed");
        }
        h[kTextStartOffset + 3] = static_cast<uint8_t>(h[kTextStartOffset + 3] - top);
      }
      if (uint16_t error = headers_.write_at(first, chunk.data(), count); error != 0) {
        return file_error(headers_, error);
      }
    }
    flush_file(headers_);
    headers_.close();
    return true;
  }

  // Not committed to storage: only bytes no header points at go, and a
  // power cut that brought them back would leave dead space, nothing worse.
  // The header file was committed before, so no header can come back
  // pointing past the cut.
  bool cut_text_file(int64_t size) {
    uint16_t error = texts_.seek(size);
    if (error == 0) error = texts_.truncate();
    if (error != 0) return file_error(texts_, error);
    return true;
  }

  const std::string& area_path_;
  const PackOptions& options_;
  PackReport& report_;
  uint16_t area_ = 0;
  uint16_t user_record_size_ = 0;  // bytes per user in lastcomb.bbs
  std::string base_dir_, header_path_, text_path_;
  BlockFile headers_, texts_;
  int64_t old_text_size_ = 0, live_text_bytes_ = 0, live_ = 0, dropped_ = 0;
  int64_t copies_at_ = 0;  // where step 1 puts the copies
  bool texts_in_place_ = true;
  std::vector<OldRecord> records_;
  std::vector<uint32_t> new_numbers_;
};

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  return Packer(area_path, options, report).run();
}

}  // namespace morvalen::ezycom
