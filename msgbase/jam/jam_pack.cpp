// SPDX-License-Identifier: MIT
// JAM packing works on the files in place, never by renaming new files
// over the old ones: the base is four files that point into each other, and
// no sequence of renames switches them together, so a packer killed between
// two renames would leave an index pointing into the wrong headers. Instead
// every step keeps the base whole. Each live header and text has a place in
// the packed files (in the order of the index, from the start); the leading
// messages already at their places are not touched at all. The rest moves:
//
//  1. Directly, a stretch at a time, where the places lie wholly in bytes
//     nothing points at: below every text and header still to move. The
//     index records of the dropped messages are emptied once first, so
//     their bytes are free. Each stretch is written to its places, then its
//     index records are switched to it. Each index record is 8 bytes and
//     the writes are page-aligned 4096-byte pieces, so a kill leaves every
//     record either old or new, and both lead to the same message. After a
//     switch nothing points at the stretch's old bytes, which the next
//     stretches may then cover. Writing each live byte once, into pages the
//     files have already, is what keeps a pack of a base whose dead
//     messages come first (the way purges leave bases) about as fast as a
//     copy of its files.
//  2. Where there is no such room, by copies: the messages are copied
//     beyond the old ends, the index switched to the copies, the copies
//     copied down to their places over bytes nothing points at any more,
//     and the index switched again. Where dead messages lie among live
//     ones, the room grows with each dead one passed: the leading messages
//     go by copies until it is wide enough for stretches. Where dead bytes
//     are too thin for that anywhere, all go by copies.
//  3. Both files are cut after the last place.
//
// Files are committed to storage before each index switch, and the index
// before bytes it pointed at are covered, so a power cut cannot leave an
// index pointing at bytes that never reached the disk or were overwritten.
// Other programs' open handles stay valid throughout, as the files keep
// their identity; readers notice the change by the raised mod_counter,
// raised before and after each switch of the index.
#include "msgbase/jam/jam_pack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/error_text.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_records.h"

namespace morvalen::jam {
namespace {

constexpr size_t kCopyBytes = 1 << 20;
constexpr size_t kIndexWriteBytes = 4096;  // a page: a kill never splits a record
constexpr int64_t kProgressStep = 1000;
constexpr int64_t kBaseHeaderBytes = base_header::kSize;
// A stretch moved directly costs three commits to storage. Stretches
// smaller than this share of all that moves, or than kLeastStretchBytes,
// would make those commits cost more than writing the rest twice does, so
// the rest then goes by copies. At most about kMostStretches stretches.
constexpr int64_t kMostStretches = 64;
constexpr int64_t kLeastStretchBytes = 64 << 10;

struct LiveMessage {
  uint32_t slot;          // index record number
  uint32_t header_offset;
  uint32_t header_length; // fixed part and subfields
  uint32_t text_offset;
  uint32_t text_length;
  uint32_t packed_header = 0;  // where packing puts the header
  uint32_t packed_text = 0;    // and the text

  // The header must be written anew when it moves or its text does (its
  // text offset changes); the text only when it moves.
  bool header_moves() const {
    return packed_header != header_offset || packed_text != text_offset;
  }
  bool text_moves() const { return text_length > 0 && packed_text != text_offset; }
  int64_t moving_bytes() const {
    return (header_moves() ? int64_t{header_length} : 0) +
           (text_moves() ? int64_t{text_length} : 0);
  }
};

class Packer {
 public:
  Packer(const std::string& area_path, const PackOptions& options, PackReport* report)
      : area_path_(area_path), options_(options), report_(*report) {}

  bool run() {
    if (options_.renumber) {
      return fail("JAM keeps its message numbers: readers hold them in last-read records, "
                  "reply links and their own lists");
    }
    if (!open_files()) return false;
    if (lock_region_retry(headers_, 0, 1) != 0) return fail("the base lock could not be had");
    bool ok = pack_locked();
    unlock_region(headers_, 0, 1);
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

  bool open_files() {
    const std::string base = base_path_of(area_path_);
    assign_file(headers_, base + kHeaderExtension);
    assign_file(texts_, base + kTextExtension);
    assign_file(index_, base + kIndexExtension);
    last_read_name_ = base + kLastReadExtension;
    open_mode = kSharedReadWrite;
    for (BlockFile* file : {&headers_, &texts_, &index_}) {
      if (!open_retry(*file, 1)) return file_error(*file, last_io_error);
    }
    return true;
  }

  bool pack_locked() {
    if (!read_sizes() || !read_index()) return false;
    // A damaged base is left alone: moving its records about would spread
    // the damage, and what is lost could not be told apart afterwards. The
    // headers read here tell at once that the usual base is whole; only in
    // doubt does the full check decide (it reads every header again and
    // walks between them for messages the index lost, which it gives as
    // repairs).
    bool whole = false;
    if (!headers_look_whole(&whole)) return false;
    if (!whole) {
      Findings findings;
      check_base(area_path_, findings, &repairs_);
      if (!findings.problems().empty()) {
        return fail("the base fails its check (" + findings.problems().front() +
                    "); run mbtool check");
      }
    }
    if (!repair_index() || !find_live_messages()) return false;
    plan();
    if (options_.dry_run) return true;
    if (report_.nothing_to_do) return count_live_messages();
    if (!fits_in_place()) return false;
    plan_stretches();
    if (!copies_fit()) return false;
    if (first_moving_ > 0) progress(first_moving_);
    return move_by_copies(first_moving_, copies_end_) && move_directly() &&
           move_by_copies(next_, live_.size()) && empty_dropped_records() && cut_files() &&
           count_live_messages();
  }

  // The base header's count of active messages is only a count: a writer
  // killed between storing its index record and counting it leaves it one
  // short, and nothing else sets it right. The packer knows the true one.
  bool count_live_messages() {
    uint8_t count[4];
    if (!read_at(headers_, base_header::kActiveMsgs, count, 4)) return false;
    if (decode_fixed32(count) == live_.size()) return true;
    encode_fixed32(count, static_cast<uint32_t>(live_.size()));
    if (!write_at(headers_, base_header::kActiveMsgs, count, 4)) return false;
    flush_file(headers_);
    return true;
  }

  bool read_sizes() {
    for (auto [file, size] : {std::pair{&headers_, &old_header_size_}, {&texts_, &old_text_size_},
                              {&index_, &index_size_}}) {
      if (uint16_t error = file->size(size); error != 0) return file_error(*file, error);
    }
    int32_t last_read = file_size(last_read_name_);
    last_read_size_ = last_read < 0 ? 0 : last_read;
    report_.bytes_before = old_header_size_ + old_text_size_ + index_size_ + last_read_size_;
    return true;
  }

  bool read_at(BlockFile& file, int64_t offset, void* buffer, uint32_t length) {
    uint32_t read = 0;
    uint16_t error = file.seek(offset);
    if (error == 0) error = file.read(buffer, length, &read);
    if (error == 0 && read != length) return fail(file.name() + ": changed while being packed");
    return error == 0 || file_error(file, error);
  }

  bool write_at(BlockFile& file, int64_t offset, const void* buffer, uint32_t length) {
    uint16_t error = file.seek(offset);
    if (error == 0) error = file.write(buffer, length);
    return error == 0 || file_error(file, error);
  }

  bool read_index() {
    // Index record numbers are kept in 32 bits; an index that long would
    // hold more messages than the 4 GiB of headers could.
    if (index_size_ / index_record::kSize > UINT32_MAX) return fail(index_.name() + ": too long");
    index_image_.resize(static_cast<size_t>(index_size_ / index_record::kSize * index_record::kSize));
    return index_image_.empty() ||
           read_at(index_, 0, index_image_.data(), static_cast<uint32_t>(index_image_.size()));
  }

  size_t slots() const { return index_image_.size() / index_record::kSize; }

  // What the check would find wrong (jam_check.cpp), told from one pass
  // over ".jhr" for a base laid out as JAM writers leave it: every header
  // whole (signature, subfields within their length and the file, text
  // within ".jdt"), one after another from the base header to the end of
  // the file; the index leading to them in ascending order, each once; and
  // those it does not lead to marked deleted, so that none is a message the
  // index lost. `whole` false means: ask the check. False only when the
  // files cannot be read.
  bool headers_look_whole(bool* whole) {
    *whole = false;
    if (old_header_size_ < kBaseHeaderBytes || index_size_ % index_record::kSize != 0 ||
        last_read_size_ % last_read_record::kSize != 0) {
      return true;
    }
    uint8_t signature[sizeof kSignature];
    if (!read_at(headers_, 0, signature, sizeof signature)) return false;
    if (!std::equal(std::begin(kSignature), std::end(kSignature), signature)) return true;
    size_t slot = 0;
    // The header the next index record leads to; past every offset when
    // none is left.
    const auto next_indexed = [&]() -> int64_t {
      for (; slot < slots(); ++slot) {
        const JamIndexRecord record = decode_index_record(&index_image_[slot * index_record::kSize]);
        if (record.has_header()) {
          ++slot;
          return record.hdr_offset;
        }
      }
      return INT64_MAX;
    };
    int64_t indexed = next_indexed();
    Window headers(*this, headers_);
    for (int64_t at = kBaseHeaderBytes; at < old_header_size_;) {
      if (at + static_cast<int64_t>(message_header::kFixedSize) > old_header_size_) return true;
      const uint8_t* fixed = headers.bytes_at(at, message_header::kFixedSize);
      if (fixed == nullptr) return false;
      const int64_t end = at + static_cast<int64_t>(message_header::kFixedSize) +
                          decode_fixed32(fixed + message_header::kSubfieldLen);
      const bool deleted = (decode_fixed32(fixed + message_header::kAttribute) & kAttrDeleted) != 0;
      if (!std::equal(std::begin(kSignature), std::end(kSignature), fixed) || end > old_header_size_ ||
          int64_t{decode_fixed32(fixed + message_header::kTxtOffset)} +
                  decode_fixed32(fixed + message_header::kTxtLen) >
              old_text_size_) {
        return true;
      }
      for (int64_t p = at + static_cast<int64_t>(message_header::kFixedSize); p < end;) {
        if (p + static_cast<int64_t>(subfield::kHeadSize) > end) return true;
        const uint8_t* head = headers.bytes_at(p, subfield::kHeadSize);
        if (head == nullptr) return false;
        const int64_t length = decode_fixed32(head + subfield::kDatLen);
        if (length > end - p - static_cast<int64_t>(subfield::kHeadSize)) return true;
        p += static_cast<int64_t>(subfield::kHeadSize) + length;
      }
      if (at == indexed) {
        indexed = next_indexed();
        if (indexed <= at) return true;  // not ascending: a record copies another
      } else if (!deleted || indexed < at) {
        return true;  // a live header no record leads to, or a record into a header
      }
      at = end;
    }
    *whole = indexed == INT64_MAX;
    return true;
  }

  // Messages whole in ".jhr" that the index had lost (check_base finds
  // them) are indexed again before anything moves, so that they are packed
  // as the live messages they are rather than dropped; the records are
  // written and committed first. A dry run only counts them.
  bool repair_index() {
    if (repairs_.empty()) return true;
    const size_t needed = (size_t{repairs_.back().slot} + 1) * index_record::kSize;
    if (needed > index_image_.size()) index_image_.resize(needed, 0xFF);  // new records emptied
    for (const IndexRepair& repair : repairs_) {
      encode_index_record({repair.to_crc, repair.hdr_offset},
                          &index_image_[size_t{repair.slot} * index_record::kSize]);
      if (repair.hdr_offset != kNoHeader) ++report_.reindexed_messages;
    }
    index_size_ = static_cast<int64_t>(index_image_.size());
    repaired_ = true;
    return options_.dry_run || write_index(repairs_.front().slot, repairs_.back().slot + 1);
  }

  bool find_live_messages() {
    // Room for all at once: growing the list as it fills would hold the
    // old and the new copy together, and a base of a million messages
    // would peak at half as much memory again.
    size_t indexed = 0;
    for (size_t slot = 0; slot < slots(); ++slot) {
      indexed += decode_index_record(&index_image_[slot * index_record::kSize]).has_header();
    }
    live_.reserve(indexed);
    Window headers(*this, headers_);
    for (size_t slot = 0; slot < slots(); ++slot) {
      JamIndexRecord record = decode_index_record(&index_image_[slot * index_record::kSize]);
      if (!record.has_header()) continue;
      // The fields are decoded from the bytes as read, in the window.
      const uint8_t* fixed = headers.bytes_at(record.hdr_offset, message_header::kFixedSize);
      if (fixed == nullptr) return false;
      if ((decode_fixed32(fixed + message_header::kAttribute) & kAttrDeleted) != 0) {
        ++report_.dropped_messages;
        dropped_slots_.push_back(slot);
        continue;
      }
      live_.push_back({static_cast<uint32_t>(slot), record.hdr_offset,
                       static_cast<uint32_t>(message_header::kFixedSize +
                                             decode_fixed32(fixed + message_header::kSubfieldLen)),
                       decode_fixed32(fixed + message_header::kTxtOffset),
                       decode_fixed32(fixed + message_header::kTxtLen)});
    }
    report_.live_messages = static_cast<int64_t>(live_.size());
    return true;
  }

  // Where each live header and text goes when packed, and which of the
  // leading messages are there already.
  void plan() {
    int64_t header_at = kBaseHeaderBytes, text_at = 0;
    for (LiveMessage& message : live_) {
      // Beyond 4 GiB fits_in_place refuses before anything is written.
      message.packed_header = static_cast<uint32_t>(header_at);
      message.packed_text = static_cast<uint32_t>(text_at);
      header_at += message.header_length;
      text_at += message.text_length;
    }
    first_moving_ = 0;
    while (first_moving_ < live_.size() && live_[first_moving_].moving_bytes() == 0) {
      ++first_moving_;
    }
    live_header_bytes_ = header_at - kBaseHeaderBytes;
    live_text_bytes_ = text_at;
    report_.nothing_to_do = !repaired_ && report_.dropped_messages == 0 &&
                            first_moving_ == live_.size() && header_at == old_header_size_ &&
                            text_at == old_text_size_;
    report_.bytes_after = report_.nothing_to_do
                              ? report_.bytes_before
                              : header_at + text_at + index_size_ + last_read_size_;
  }

  // The places lie below the old ends unless messages share bytes.
  bool fits_in_place() {
    if (kBaseHeaderBytes + live_header_bytes_ > old_header_size_ ||
        live_text_bytes_ > old_text_size_) {
      return fail("messages share header or text bytes; run mbtool check");
    }
    if (kBaseHeaderBytes + live_header_bytes_ >= kJdtAddressable ||
        live_text_bytes_ >= kJdtAddressable) {
      return fail("the packed files would lie beyond the 4 GiB JAM can address");
    }
    return true;
  }

  // The copies of the second way are made beyond the old ends, and are
  // addressed by the same 32-bit offsets.
  bool copies_fit() {
    for (auto [begin, end] : {std::pair{first_moving_, copies_end_}, {next_, live_.size()}}) {
      if (begin == end) continue;
      if (old_header_size_ + packed_header_end(end) - live_[begin].packed_header >=
              kJdtAddressable ||
          old_text_size_ + packed_text_end(end) - live_[begin].packed_text >= kJdtAddressable) {
        return fail("the copies made while packing would lie beyond the 4 GiB JAM can address");
      }
    }
    return true;
  }

  // Where the packed places of the messages before `end` end.
  int64_t packed_header_end(size_t end) const {
    return end < live_.size() ? live_[end].packed_header : kBaseHeaderBytes + live_header_bytes_;
  }
  int64_t packed_text_end(size_t end) const {
    return end < live_.size() ? live_[end].packed_text : live_text_bytes_;
  }

  // Reading through a window of kCopyBytes: the headers and texts of a base
  // mostly lie in the order of their numbers, so one read serves many
  // messages instead of a seek and a read each. Dropped after each write to
  // the same file.
  class Window {
   public:
    Window(Packer& packer, BlockFile& file) : packer_(packer), file_(file) {}
    bool read(int64_t offset, uint8_t* out, uint32_t length) {
      if (length > kCopyBytes) return packer_.read_at(file_, offset, out, length);
      const uint8_t* bytes = bytes_at(offset, length);
      if (bytes == nullptr) return false;
      std::copy_n(bytes, length, out);
      return true;
    }

    // The `length` bytes at `offset` (at most kCopyBytes), read into the
    // window where they are not there yet; null when they cannot be read.
    // Valid until the next call.
    const uint8_t* bytes_at(int64_t offset, uint32_t length) {
      if (offset < start_ || offset + length > start_ + static_cast<int64_t>(bytes_.size())) {
        int64_t size = 0;
        if (uint16_t error = file_.size(&size); error != 0) {
          packer_.file_error(file_, error);
          return nullptr;
        }
        int64_t take = std::min<int64_t>(kCopyBytes, size - offset);
        if (take < length) {
          packer_.fail(file_.name() + ": changed while being packed");
          return nullptr;
        }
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
    int64_t start_ = 0;
    std::vector<uint8_t> bytes_;
  };

  // Buffered writing of consecutive bytes from `start` on; `skip_to` starts
  // a new run elsewhere.
  class Appender {
   public:
    Appender(Packer& packer, BlockFile& file, int64_t start)
        : packer_(packer), file_(file), at_(start) {}
    bool skip_to(int64_t offset) {
      if (offset == at_ + static_cast<int64_t>(buffer_.size())) return true;
      if (!flush()) return false;
      at_ = offset;
      return true;
    }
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
      if (!packer_.write_at(file_, at_, buffer_.data(), static_cast<uint32_t>(buffer_.size()))) {
        return false;
      }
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

  void progress(size_t done) {
    if (options_.progress && (done % kProgressStep == 0 || done == live_.size())) {
      options_.progress(static_cast<int64_t>(done), static_cast<int64_t>(live_.size()));
    }
  }

  // Copies a text of `length` bytes from `from` through `source` to `to`.
  bool copy_text(Window& source, int64_t from, uint32_t length, Appender& to,
                 std::vector<uint8_t>& bytes) {
    for (uint32_t done = 0; done < length;) {
      uint32_t take = static_cast<uint32_t>(std::min<size_t>(length - done, kCopyBytes));
      bytes.resize(take);
      if (!source.read(from + done, bytes.data(), take) || !to.add(bytes.data(), take)) {
        return false;
      }
      done += take;
    }
    return true;
  }

  // ---- the first way: straight to the places, a stretch at a time ----

  // For each live message from `k` on, the lowest offset at which a header
  // (and a text) still to be moved lies: a stretch starting at `k` may
  // cover only bytes below both.
  void find_lowest_sources() {
    lowest_header_from_.assign(live_.size() + 1, UINT32_MAX);
    lowest_text_from_.assign(live_.size() + 1, UINT32_MAX);
    for (size_t k = live_.size(); k-- > 0;) {
      const LiveMessage& message = live_[k];
      lowest_header_from_[k] = lowest_header_from_[k + 1];
      lowest_text_from_[k] = lowest_text_from_[k + 1];
      if (message.header_moves()) {
        lowest_header_from_[k] = std::min(lowest_header_from_[k], message.header_offset);
      }
      if (message.text_moves()) {
        lowest_text_from_[k] = std::min(lowest_text_from_[k], message.text_offset);
      }
    }
  }

  // The end of the longest stretch from `k` whose places lie below every
  // header and text still to move, and the bytes it moves.
  size_t stretch_end(size_t k, int64_t* bytes) const {
    const int64_t header_room = lowest_header_from_[k], text_room = lowest_text_from_[k];
    *bytes = 0;
    size_t end = k;
    for (; end < live_.size(); ++end) {
      const LiveMessage& message = live_[end];
      if (message.header_moves() &&
          int64_t{message.packed_header} + message.header_length > header_room) {
        break;
      }
      if (message.text_moves() && int64_t{message.packed_text} + message.text_length > text_room) {
        break;
      }
      *bytes += message.moving_bytes();
    }
    return end;
  }

  // The stretches the first way moves. Where dead bytes lie among the live
  // ones, the room below the messages still to move grows with every dead
  // one passed: the leading messages whose room is too small go by copies
  // first (up to copies_end_), and the stretches start where the room has
  // grown. Where the room stops being enough the second way takes over for
  // the rest (from next_).
  void plan_stretches() {
    find_lowest_sources();
    int64_t to_move = 0;
    for (size_t k = first_moving_; k < live_.size(); ++k) to_move += live_[k].moving_bytes();
    const int64_t least = std::max(kLeastStretchBytes, to_move / kMostStretches);
    // Trying each start would take time growing with the square of the
    // messages; the next start tried is the first message that did not fit.
    size_t start = first_moving_;
    while (start < live_.size()) {
      int64_t bytes = 0;
      size_t end = stretch_end(start, &bytes);
      if (end == live_.size() || bytes >= least) break;
      start = std::max(end, start + 1);
    }
    // The leading copies are moved down while the messages from `start`
    // are still where they were: their places must lie below those.
    if (start < live_.size() && (live_[start].packed_header > lowest_header_from_[start] ||
                                 live_[start].packed_text > lowest_text_from_[start])) {
      start = live_.size();
    }
    copies_end_ = next_ = start;
    while (next_ < live_.size()) {
      int64_t bytes = 0;
      size_t end = stretch_end(next_, &bytes);
      if (end < live_.size() && bytes < least) break;
      stretch_ends_.push_back(end);
      next_ = end;
    }
    lowest_header_from_ = {};
    lowest_text_from_ = {};
  }

  bool move_directly() {
    size_t begin = copies_end_;
    for (size_t end : stretch_ends_) {
      if (!empty_dropped_records() || !move_stretch(begin, end)) return false;
      begin = end;
    }
    return true;
  }

  // Before the first bytes are covered: the dropped messages' headers and
  // texts are free only once no index record leads to them.
  bool empty_dropped_records() {
    if (dropped_emptied_) return true;
    dropped_emptied_ = true;
    if (dropped_slots_.empty()) return true;
    for (size_t slot : dropped_slots_) {
      encode_index_record(JamIndexRecord{}, &index_image_[slot * index_record::kSize]);
    }
    return write_index(dropped_slots_.front(), dropped_slots_.back() + 1);
  }

  bool move_stretch(size_t begin, size_t end) {
    std::vector<uint8_t> bytes;
    Window old_texts(*this, texts_);
    Appender texts(*this, texts_, 0);
    for (size_t k = begin; k < end; ++k) {
      const LiveMessage& message = live_[k];
      if (message.text_moves() &&
          (!texts.skip_to(message.packed_text) ||
           !copy_text(old_texts, message.text_offset, message.text_length, texts, bytes))) {
        return false;
      }
      progress(k + 1);
    }
    if (!texts.flush()) return false;
    Window old_headers(*this, headers_);
    Appender headers(*this, headers_, kBaseHeaderBytes);
    for (size_t k = begin; k < end; ++k) {
      const LiveMessage& message = live_[k];
      if (!message.header_moves()) continue;
      bytes.resize(message.header_length);
      if (!old_headers.read(message.header_offset, bytes.data(), message.header_length)) {
        return false;
      }
      encode_fixed32(bytes.data() + message_header::kTxtOffset, message.packed_text);
      if (!headers.skip_to(message.packed_header) || !headers.add(bytes.data(), bytes.size())) {
        return false;
      }
    }
    if (!headers.flush()) return false;
    flush_file(texts_);
    flush_file(headers_);
    for (size_t k = begin; k < end; ++k) point_index_at(live_[k], live_[k].packed_header);
    return begin == end || write_index(live_[begin].slot, live_[end - 1].slot + 1);
  }

  // ---- the second way: by copies beyond the old ends ----

  // Where the copy of a message of the run from `first` lies beyond the old
  // end.
  uint32_t copied_header(const LiveMessage& message, const LiveMessage& first) const {
    return static_cast<uint32_t>(old_header_size_ + message.packed_header - first.packed_header);
  }
  uint32_t copied_text(const LiveMessage& message, const LiveMessage& first) const {
    return static_cast<uint32_t>(old_text_size_ + message.packed_text - first.packed_text);
  }

  // The messages [begin, end) by copies beyond the old ends, which nothing
  // points at (copies made before are dead once switched away from).
  bool move_by_copies(size_t begin, size_t end) {
    if (begin == end) return true;
    if (!append_copies(begin, end)) return false;
    size_t first_slot = live_[begin].slot, end_slot = live_[end - 1].slot + 1;
    if (!dropped_emptied_ && !dropped_slots_.empty()) {
      for (size_t slot : dropped_slots_) {
        encode_index_record(JamIndexRecord{}, &index_image_[slot * index_record::kSize]);
      }
      first_slot = std::min(first_slot, dropped_slots_.front());
      end_slot = std::max(end_slot, dropped_slots_.back() + 1);
    }
    dropped_emptied_ = true;
    const LiveMessage& first = live_[begin];
    for (size_t k = begin; k < end; ++k) point_index_at(live_[k], copied_header(live_[k], first));
    if (!write_index(first_slot, end_slot) || !copy_down(begin, end)) return false;
    for (size_t k = begin; k < end; ++k) point_index_at(live_[k], live_[k].packed_header);
    return write_index(live_[begin].slot, live_[end - 1].slot + 1);
  }

  // Every text and header of [begin, end) once more after the old ends.
  bool append_copies(size_t begin, size_t end) {
    std::vector<uint8_t> bytes;
    Appender texts(*this, texts_, old_text_size_);
    Window old_texts(*this, texts_);
    for (size_t k = begin; k < end; ++k) {
      const LiveMessage& message = live_[k];
      if (!copy_text(old_texts, message.text_offset, message.text_length, texts, bytes)) {
        return false;
      }
      progress(k + 1);
    }
    if (!texts.flush()) return false;
    Appender headers(*this, headers_, old_header_size_);
    Window old_headers(*this, headers_);
    for (size_t k = begin; k < end; ++k) {
      const LiveMessage& message = live_[k];
      bytes.resize(message.header_length);
      if (!old_headers.read(message.header_offset, bytes.data(), message.header_length)) {
        return false;
      }
      encode_fixed32(bytes.data() + message_header::kTxtOffset, copied_text(message, live_[begin]));
      if (!headers.add(bytes.data(), bytes.size())) return false;
    }
    if (!headers.flush()) return false;
    flush_file(texts_);
    flush_file(headers_);
    return true;
  }

  // The appended copies of [begin, end) down to their places.
  bool copy_down(size_t begin, size_t end) {
    const LiveMessage& first = live_[begin];
    std::vector<uint8_t> bytes;
    Window copied_texts(*this, texts_);
    Appender texts(*this, texts_, first.packed_text);
    if (!copy_text(copied_texts, old_text_size_,
                   static_cast<uint32_t>(packed_text_end(end) - first.packed_text), texts, bytes) ||
        !texts.flush()) {
      return false;
    }
    Appender headers(*this, headers_, first.packed_header);
    Window copies(*this, headers_);
    for (size_t k = begin; k < end; ++k) {
      const LiveMessage& message = live_[k];
      bytes.resize(message.header_length);
      if (!copies.read(copied_header(message, first), bytes.data(), message.header_length)) {
        return false;
      }
      encode_fixed32(bytes.data() + message_header::kTxtOffset, message.packed_text);
      if (!headers.add(bytes.data(), bytes.size())) return false;
    }
    if (!headers.flush()) return false;
    flush_file(texts_);
    flush_file(headers_);
    return true;
  }

  // ---- the index ----

  void point_index_at(const LiveMessage& message, uint32_t header) {
    // The recipient hash stays as the record has it.
    uint8_t* record = &index_image_[size_t{message.slot} * index_record::kSize];
    encode_fixed32(record + index_record::kHdrOffset, header);
  }

  // Writes the records of slots [begin, end) from the image, in whole
  // aligned pieces, and commits them before any byte the old records led
  // to may be covered. mod_counter is raised before and after: a reader
  // that reads a window between two equal values of it has read no
  // switched record, and no covered byte (see jam_engine.h, readers beside a pack).
  bool write_index(size_t begin, size_t end) {
    if (!raise_mod_counter()) return false;
    size_t at = begin * index_record::kSize / kIndexWriteBytes * kIndexWriteBytes;
    const size_t stop = std::min(index_image_.size(), end * index_record::kSize);
    for (; at < stop; at += kIndexWriteBytes) {
      size_t length = std::min(kIndexWriteBytes, index_image_.size() - at);
      if (!write_at(index_, static_cast<int64_t>(at), &index_image_[at],
                    static_cast<uint32_t>(length))) {
        return false;
      }
    }
    flush_file(index_);
    return raise_mod_counter();
  }

  bool raise_mod_counter() {
    uint8_t counter[4];
    if (!read_at(headers_, base_header::kModCounter, counter, 4)) return false;
    encode_fixed32(counter, decode_fixed32(counter) + 1);
    return write_at(headers_, base_header::kModCounter, counter, 4);
  }

  // Step 3.
  bool cut_files() {
    for (auto [file, size] : {std::pair{&headers_, kBaseHeaderBytes + live_header_bytes_},
                              {&texts_, live_text_bytes_}}) {
      uint16_t error = file->seek(size);
      if (error == 0) error = file->truncate();
      if (error != 0) return file_error(*file, error);
      flush_file(*file);
    }
    return true;
  }

  const std::string& area_path_;
  const PackOptions& options_;
  PackReport& report_;
  BlockFile headers_, texts_, index_;
  std::string last_read_name_;
  int64_t old_header_size_ = 0, old_text_size_ = 0, index_size_ = 0, last_read_size_ = 0;
  int64_t live_header_bytes_ = 0, live_text_bytes_ = 0;
  std::vector<uint8_t> index_image_;
  std::vector<IndexRepair> repairs_;
  bool repaired_ = false;
  std::vector<LiveMessage> live_;
  std::vector<size_t> dropped_slots_;
  size_t first_moving_ = 0;  // the leading messages before it stay where they are
  size_t copies_end_ = 0;    // the leading copies end here, the stretches start
  size_t next_ = 0;          // the stretches end here, the last copies start
  bool dropped_emptied_ = false;
  std::vector<uint32_t> lowest_header_from_, lowest_text_from_;
  std::vector<size_t> stretch_ends_;
};

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  return Packer(area_path, options, report).run();
}

}  // namespace morvalen::jam
