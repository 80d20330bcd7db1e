// SPDX-License-Identifier: MIT
// JAM packing works on the files in place, never by renaming new files
// over the old ones: the base is four files that point into each other, and
// no sequence of renames switches them together, so a packer killed between
// two renames would leave an index pointing into the wrong headers. Instead
// every step keeps the base whole:
//
//  1. The live texts are appended to ".jdt" and the live headers (their
//     text offsets moved along) to ".jhr". Nothing points at the new bytes
//     yet: to every reader they are dead space.
//  2. The index is rewritten to point at the appended headers. Each index
//     record is 8 bytes and the writes are page-aligned 4096-byte pieces, so
//     a kill leaves every record either old or new, and both lead to the
//     same message. After this nothing points at the old bytes.
//  3. The appended texts and headers are copied down to the start of their
//     files (over bytes nothing points at any more), and the index is
//     switched to them as in step 2.
//  4. Both files are cut after the copies.
//
// Files are committed to storage before each index switch, so a power cut
// cannot leave an index pointing at bytes that never reached the disk.
// Other programs' open handles stay valid throughout, as the files keep
// their identity; readers notice the change by the raised mod_counter.
#include "msgbase/jam/jam_pack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "msgbase/base_survey.h"
#include "msgbase/error_text.h"
#include "msgbase/codec.h"
#include "msgbase/file_access.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_records.h"

namespace morvalen::jam {
namespace {

constexpr size_t kCopyBytes = 1 << 20;
constexpr size_t kIndexWriteBytes = 4096;  // a page: a kill never splits a record
constexpr int64_t kProgressStep = 1000;
constexpr int64_t kBaseHeaderBytes = base_header::kSize;

struct LiveMessage {
  size_t slot;            // index record number
  uint32_t header_offset;
  uint32_t header_length; // fixed part and subfields
  uint32_t text_offset;
  uint32_t text_length;
  uint32_t to_crc;        // the recipient hash its index record holds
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
    // A damaged base is left alone: moving its records about would spread
    // the damage, and what is lost could not be told apart afterwards.
    Findings findings;
    survey_base(area_path_)->check(findings);
    if (!findings.problems().empty()) {
      return fail("the base fails its check (" + findings.problems().front() +
                  "); run mbtool check");
    }
    if (!read_sizes() || !read_index() || !find_live_messages()) return false;
    plan();
    if (report_.nothing_to_do || options_.dry_run) return true;
    if (!fits_in_place()) return false;
    return append_copies() && switch_index(old_header_size_) && copy_down() &&
           switch_index(kBaseHeaderBytes) && cut_files();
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
    index_image_.resize(static_cast<size_t>(index_size_ / index_record::kSize * index_record::kSize));
    return index_image_.empty() ||
           read_at(index_, 0, index_image_.data(), static_cast<uint32_t>(index_image_.size()));
  }

  size_t slots() const { return index_image_.size() / index_record::kSize; }

  bool find_live_messages() {
    uint8_t fixed[message_header::kFixedSize];
    Window headers(*this, headers_);
    for (size_t slot = 0; slot < slots(); ++slot) {
      JamIndexRecord record = decode_index_record(&index_image_[slot * index_record::kSize]);
      if (!record.has_header()) continue;
      if (!headers.read(record.hdr_offset, fixed, sizeof fixed)) return false;
      if ((decode_fixed32(fixed + message_header::kAttribute) & kAttrDeleted) != 0) {
        ++report_.dropped_messages;
        continue;
      }
      live_.push_back({slot, record.hdr_offset,
                       static_cast<uint32_t>(message_header::kFixedSize +
                                             decode_fixed32(fixed + message_header::kSubfieldLen)),
                       decode_fixed32(fixed + message_header::kTxtOffset),
                       decode_fixed32(fixed + message_header::kTxtLen), record.to_crc});
    }
    report_.live_messages = static_cast<int64_t>(live_.size());
    return true;
  }

  // Where each live header and text goes when packed, and whether they are
  // there already.
  void plan() {
    bool in_place = report_.dropped_messages == 0;
    int64_t header_at = kBaseHeaderBytes, text_at = 0;
    for (const LiveMessage& message : live_) {
      in_place = in_place && message.header_offset == header_at && message.text_offset == text_at;
      header_at += message.header_length;
      text_at += message.text_length;
    }
    live_header_bytes_ = header_at - kBaseHeaderBytes;
    live_text_bytes_ = text_at;
    report_.nothing_to_do =
        in_place && header_at == old_header_size_ && text_at == old_text_size_;
    report_.bytes_after = report_.nothing_to_do
                              ? report_.bytes_before
                              : header_at + text_at + index_size_ + last_read_size_;
  }

  // The copies are made beyond the old ends and then down to the starts,
  // so both sets of places must exist and must not overlap.
  bool fits_in_place() {
    if (kBaseHeaderBytes + live_header_bytes_ > old_header_size_ ||
        live_text_bytes_ > old_text_size_) {
      return fail("messages share header or text bytes; run mbtool check");
    }
    if (old_header_size_ + live_header_bytes_ >= kJdtAddressable ||
        old_text_size_ + live_text_bytes_ >= kJdtAddressable) {
      return fail("the copies made while packing would lie beyond the 4 GiB JAM can address");
    }
    return true;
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
      if (offset < start_ || offset + length > start_ + static_cast<int64_t>(bytes_.size())) {
        int64_t size = 0;
        if (uint16_t error = file_.size(&size); error != 0) return packer_.file_error(file_, error);
        int64_t take = std::min<int64_t>(kCopyBytes, size - offset);
        if (take < length) return packer_.fail(file_.name() + ": changed while being packed");
        bytes_.resize(static_cast<size_t>(take));
        start_ = offset;
        if (!packer_.read_at(file_, offset, bytes_.data(), static_cast<uint32_t>(take))) {
          bytes_.clear();
          return false;
        }
      }
      std::copy_n(bytes_.begin() + (offset - start_), length, out);
      return true;
    }
    void drop() { bytes_.clear(); }

   private:
    Packer& packer_;
    BlockFile& file_;
    int64_t start_ = 0;
    std::vector<uint8_t> bytes_;
  };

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

  // Step 1: every live text and header once more after the old ends.
  bool append_copies() {
    Appender texts(*this, texts_, old_text_size_);
    Window old_texts(*this, texts_);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < live_.size(); ++i) {
      const LiveMessage& message = live_[i];
      for (uint32_t done = 0; done < message.text_length;) {
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(message.text_length - done, kCopyBytes));
        bytes.resize(take);
        if (!old_texts.read(int64_t{message.text_offset} + done, bytes.data(), take) ||
            !texts.add(bytes.data(), take)) {
          return false;
        }
        done += take;
      }
      progress(i + 1);
    }
    if (!texts.flush()) return false;
    Appender headers(*this, headers_, old_header_size_);
    Window old_headers(*this, headers_);
    int64_t text_at = old_text_size_;
    for (const LiveMessage& message : live_) {
      bytes.resize(message.header_length);
      if (!old_headers.read(message.header_offset, bytes.data(), message.header_length)) {
        return false;
      }
      encode_fixed32(bytes.data() + message_header::kTxtOffset, static_cast<uint32_t>(text_at));
      text_at += message.text_length;
      if (!headers.add(bytes.data(), bytes.size())) return false;
    }
    if (!headers.flush()) return false;
    flush_file(texts_);
    flush_file(headers_);
    return true;
  }

  // Steps 2 and 3: the index leads to the copies whose headers start at
  // `first_header`; the records of the deleted messages are emptied.
  bool switch_index(int64_t first_header) {
    for (size_t slot = 0; slot < slots(); ++slot) {
      encode_index_record(JamIndexRecord{}, &index_image_[slot * index_record::kSize]);
    }
    int64_t header_at = first_header;
    for (const LiveMessage& message : live_) {
      encode_index_record({message.to_crc, static_cast<uint32_t>(header_at)},
                          &index_image_[message.slot * index_record::kSize]);
      header_at += message.header_length;
    }
    for (size_t at = 0; at < index_image_.size(); at += kIndexWriteBytes) {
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

  // Step 3: the appended copies down to the start of their files.
  bool copy_down() {
    std::vector<uint8_t> bytes;
    Appender texts(*this, texts_, 0);
    for (int64_t done = 0; done < live_text_bytes_;) {
      uint32_t take = static_cast<uint32_t>(std::min<int64_t>(live_text_bytes_ - done, kCopyBytes));
      bytes.resize(take);
      if (!read_at(texts_, old_text_size_ + done, bytes.data(), take) ||
          !texts.add(bytes.data(), take)) {
        return false;
      }
      done += take;
    }
    if (!texts.flush()) return false;
    Appender headers(*this, headers_, kBaseHeaderBytes);
    Window copies(*this, headers_);
    int64_t header_at = old_header_size_;
    for (const LiveMessage& message : live_) {
      bytes.resize(message.header_length);
      if (!copies.read(header_at, bytes.data(), message.header_length)) return false;
      header_at += message.header_length;
      uint8_t* offset = bytes.data() + message_header::kTxtOffset;
      encode_fixed32(offset, static_cast<uint32_t>(decode_fixed32(offset) - old_text_size_));
      if (!headers.add(bytes.data(), bytes.size())) return false;
    }
    if (!headers.flush()) return false;
    flush_file(texts_);
    flush_file(headers_);
    return true;
  }

  // Step 4.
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

 private:
  const std::string& area_path_;
  const PackOptions& options_;
  PackReport& report_;
  BlockFile headers_, texts_, index_;
  std::string last_read_name_;
  int64_t old_header_size_ = 0, old_text_size_ = 0, index_size_ = 0, last_read_size_ = 0;
  int64_t live_header_bytes_ = 0, live_text_bytes_ = 0;
  std::vector<uint8_t> index_image_;
  std::vector<LiveMessage> live_;
};

}  // namespace

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  return Packer(area_path, options, report).run();
}

}  // namespace morvalen::jam
