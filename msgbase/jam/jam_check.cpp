// SPDX-License-Identifier: MIT
// The JAM base's files as `info` and `check` see them: the 1024-byte base
// header of ".JHR", the 8-byte index records of ".JDX" pointing at message
// headers in ".JHR", each with its subfields and a text in ".JDT", and the
// 16-byte last-read records of ".JLR".
//
// Headers no index record leads to. Between the headers the index leads
// to lie deleted messages, copies a pack left behind and headers rewritten
// elsewhere; but a damaged index (a record overwritten, ".JDX" cut short)
// leaves a live message there too, whole, and packing would drop it for
// good. The check walks those gaps: a whole header that is not marked
// deleted, whose number leads to a record that copies another one's, or
// just past the end of the index, is a message the index lost (no deleted
// header of that number anywhere, so it is no stale copy of a deleted
// message). Pack indexes such messages again; the check warns of them. A
// header whose number leads to another header of that number is an old
// copy and stays dead.
//
// A header whose number leads to an emptied record is dead too, whatever
// its attributes say: an emptied record is what deleting leaves (ours and
// other JAM programs'), and every reader passes over it. The live-looking
// header is then a copy that a killed pack, or a header rewritten
// elsewhere, left behind; the header that was marked deleted is dead bytes
// that a later pack may already have covered, and the gap walk stops at
// the first bytes that are no whole header, so not finding it proves
// nothing. Indexing such a copy again would bring a deleted message back,
// unread and unreceived, and deliver its mail a second time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/jam/jam_files.h"
#include "msgbase/jam/jam_records.h"
#include "msgbase/core/text.h"

namespace morvalen::jam {
namespace {

// The names the check's arithmetic uses, all JAM's own (jam_records.h).
constexpr size_t kBaseHeaderSize = base_header::kSize;
constexpr size_t kBaseDateCreated = base_header::kDateCreated;
constexpr size_t kBaseModCounter = base_header::kModCounter;
constexpr size_t kBaseActiveMsgs = base_header::kActiveMsgs;
constexpr size_t kBasePasswordCrc = base_header::kPasswordCrc;
constexpr size_t kBaseMsgNum = base_header::kBaseMsgNum;

constexpr size_t kHeaderFixedSize = message_header::kFixedSize;
constexpr size_t kHeaderSubfieldLen = message_header::kSubfieldLen;
constexpr size_t kHeaderMsgNum = message_header::kMsgNum;
constexpr size_t kHeaderAttribute = message_header::kAttribute;
constexpr size_t kHeaderTxtOffset = message_header::kTxtOffset;
constexpr size_t kHeaderTxtLen = message_header::kTxtLen;
constexpr uint32_t kAttributeDeleted = kAttrDeleted;

constexpr size_t kSubfieldHeaderSize = subfield::kHeadSize;
constexpr uint16_t kSubfieldRecipient = kSubReceiverName;

constexpr size_t kIndexRecordSize = index_record::kSize;
constexpr size_t kLastReadRecordSize = last_read_record::kSize;

bool has_signature(const uint8_t* p) { return std::equal(std::begin(kSignature), std::end(kSignature), p); }

class JamFiles : public BaseSurvey {
 public:
  explicit JamFiles(const std::string& path)
      : headers_(load_file(base_path_of(path) + kHeaderExtension)),
        texts_(load_file(base_path_of(path) + kTextExtension)),
        index_(load_file(base_path_of(path) + kIndexExtension)),
        last_read_(load_file(base_path_of(path) + kLastReadExtension)) {}

  std::string format_name() const override { return "JAM"; }

  Facts describe() override {
    Facts facts;
    const uint8_t* h = headers_.present ? headers_.at(0, kBaseHeaderSize) : nullptr;
    if (h == nullptr) {
      facts.emplace_back("base header", "none readable");
      return facts;
    }
    facts.emplace_back("signature", has_signature(h) ? "JAM" : "not JAM");
    facts.emplace_back("date created (Unix seconds)",
                       std::to_string(decode_signed32(h + kBaseDateCreated)));
    facts.emplace_back("modification counter",
                       std::to_string(decode_signed32(h + kBaseModCounter)));
    facts.emplace_back("active messages", std::to_string(decode_signed32(h + kBaseActiveMsgs)));
    facts.emplace_back("password CRC", hex(decode_fixed32(h + kBasePasswordCrc)));
    facts.emplace_back("number of index record 0",
                       std::to_string(decode_signed32(h + kBaseMsgNum)));
    facts.emplace_back("index records", std::to_string(index_.size() / kIndexRecordSize));
    facts.emplace_back("last-read records",
                       std::to_string(last_read_.size() / kLastReadRecordSize));
    facts.emplace_back("control lines in header subfields", std::to_string(hidden_control_lines()));
    return facts;
  }

  int64_t hidden_control_lines() override {
    if (headers_.size() < kBaseHeaderSize) return 0;
    int64_t count = 0;
    for (size_t k = 0; k < index_.size() / kIndexRecordSize; ++k) {
      const uint8_t* record = index_.at(k * kIndexRecordSize, kIndexRecordSize);
      if (record == nullptr) break;
      uint32_t offset = decode_fixed32(record + 4);
      FixedHeader h;
      if (offset < kBaseHeaderSize || !fixed_header_at(offset, &h)) continue;
      if ((decode_fixed32(h.data() + kHeaderAttribute) & kAttributeDeleted) != 0) continue;
      int64_t subfield_len = decode_signed32(h.data() + kHeaderSubfieldLen);
      const int64_t sub = int64_t{offset} + int64_t{kHeaderFixedSize};
      if (subfield_len < 0 || sub + subfield_len > int64_t(headers_.size())) continue;
      for (int64_t pos = 0; pos + int64_t{kSubfieldHeaderSize} <= subfield_len;) {
        const uint8_t* field = headers_.at(static_cast<size_t>(sub + pos), kSubfieldHeaderSize);
        if (field == nullptr) break;
        int32_t length = decode_signed32(field + 4);
        if (length < 0) break;
        if (is_control_subfield(decode_fixed16(field))) ++count;
        pos += int64_t{kSubfieldHeaderSize} + length;
      }
    }
    return count;
  }

  void check(Findings& findings) override { check(findings, nullptr); }

  void check(Findings& findings, std::vector<IndexRepair>* repairs) {
    bool headers_ok = require_file(headers_, findings);
    bool texts_ok = require_file(texts_, findings);
    bool index_ok = require_file(index_, findings);
    if (last_read_.present && last_read_.size() % kLastReadRecordSize != 0) {
      findings.add(last_read_.name, "size " + std::to_string(last_read_.size()) +
                                        " is not a whole number of 16-byte records");
    }
    if (!headers_ok) return;
    if (headers_.size() < kBaseHeaderSize) {
      findings.add(headers_.name, "shorter than the 1024-byte base header");
      return;
    }
    std::array<uint8_t, kBaseHeaderSize> base_header{};
    if (const uint8_t* bytes = headers_.at(0, kBaseHeaderSize); bytes != nullptr) {
      std::copy_n(bytes, kBaseHeaderSize, base_header.begin());
    }
    if (!has_signature(base_header.data())) {
      findings.add(headers_.name, "base header does not begin with the JAM signature");
    }
    if (!index_ok) return;
    if (index_.size() % kIndexRecordSize != 0) {
      findings.add(index_.name, std::to_string(index_.size() % kIndexRecordSize) +
                                    " stray bytes after the last index record");
    }
    // Unsigned, as the engine takes it: a base numbered near the top of the
    // 32-bit range is read on, its numbers counted in 64 bits.
    const int64_t base_number = decode_fixed32(base_header.data() + kBaseMsgNum);
    int64_t live = 0;
    std::vector<Indexed> indexed;
    const size_t slots = index_.size() / kIndexRecordSize;
    for (size_t k = 0; k < slots; ++k) {
      const uint8_t* record = index_.at(k * kIndexRecordSize, kIndexRecordSize);
      if (record == nullptr) break;  // reported below
      uint32_t to_crc = decode_fixed32(record);
      uint32_t offset = decode_fixed32(record + 4);
      if (to_crc == 0xFFFFFFFFu && offset == 0xFFFFFFFFu) continue;  // an emptied slot
      std::string what = "index record " + std::to_string(k) + " (message " +
                         std::to_string(base_number + static_cast<int64_t>(k)) + ")";
      if (offset < kBaseHeaderSize ||
          int64_t{offset} + int64_t{kHeaderFixedSize} > int64_t(headers_.size())) {
        findings.add(index_.name, what + " points outside " + headers_.name + " (offset " +
                                      std::to_string(offset) + ")");
        continue;
      }
      const HeaderFacts facts = check_header(offset, to_crc, what, texts_ok, &findings);
      indexed.push_back({offset, facts.end, static_cast<uint32_t>(k), facts.msg_num, facts.whole,
                         facts.deleted, facts.live});
    }
    LostMessages lost = find_lost_messages(std::move(indexed), base_number, slots, texts_ok, findings);
    live = lost.live_indexed + lost.indexed_again;
    if (repairs != nullptr) *repairs = std::move(lost.repairs);
    // Most FidoNet programs count message numbers in signed 32 bits: those
    // past 2147483647 they cannot name (they wrap to negative numbers).
    const int64_t highest = base_number + static_cast<int64_t>(slots) - 1;
    if (slots > 0 && highest > INT32_MAX) {
      findings.warn(headers_.name + ": message numbers run from " + std::to_string(base_number) + " to " +
                    std::to_string(highest) + ", past the 32-bit range (2147483647) in which most "
                    "programs count them; those past it cannot be named there");
    }
    int32_t active = decode_signed32(base_header.data() + kBaseActiveMsgs);
    // The count is kept beside the index, not used to find anything: a
    // writer killed between storing a message and counting it (or between
    // deleting one and counting that) leaves it off, and every message is
    // still found. Readers that show the count show the wrong one until
    // pack counts again. Where the index is damaged, its count means
    // nothing and the damage is what is told.
    if (active != live && findings.problems().empty()) {
      findings.warn(headers_.name + ": base header counts " + std::to_string(active) +
                    " active messages, the index leads to " + std::to_string(live) +
                    " (a writer stopped between a message and its count); pack counts again");
    }
    if (hash_mismatches_ > 0) {
      findings.warn(index_.name + ": " + std::to_string(hash_mismatches_) +
                    (hash_mismatches_ == 1 ? " index record holds" : " index records hold") +
                    " a name hash that does not match the recipient (first: " +
                    first_hash_mismatch_ +
                    "); readers that find mail by name may miss these messages");
    }
    report_read_failures({&headers_, &texts_, &index_, &last_read_}, findings);
  }

 private:
  static std::string hex(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
    return out;
  }

  using FixedHeader = std::array<uint8_t, kHeaderFixedSize>;

  // A copy of the fixed part of the message header at `offset`; false when
  // it does not lie wholly in the file.
  bool fixed_header_at(uint32_t offset, FixedHeader* header) {
    const uint8_t* bytes = headers_.at(offset, kHeaderFixedSize);
    if (bytes == nullptr) return false;
    std::copy_n(bytes, kHeaderFixedSize, header->begin());
    return true;
  }

  // What check_header learns of a header.
  struct HeaderFacts {
    bool whole = false;    // signature, subfields and text all within their files
    bool live = false;     // whole enough to count, and not marked deleted
    bool deleted = false;
    int64_t end = 0;       // just past its subfields
    uint32_t msg_num = 0;
    std::string recipient;
  };

  // Checks the message header at `offset`, telling what is wrong with it
  // to `findings` (none: silently, for headers no index record leads to).
  HeaderFacts check_header(uint32_t offset, uint32_t to_crc, const std::string& what, bool texts_ok,
                           Findings* findings) {
    HeaderFacts facts;
    FixedHeader header;
    if (!fixed_header_at(offset, &header)) return facts;  // reported as a read failure
    const uint8_t* h = header.data();
    if (!has_signature(h)) {
      if (findings != nullptr) {
        findings->add(headers_.name, "header of " + what + " at offset " + std::to_string(offset) +
                                         " does not begin with the JAM signature");
      }
      return facts;
    }
    int32_t subfield_len = decode_signed32(h + kHeaderSubfieldLen);
    const int64_t sub = int64_t{offset} + int64_t{kHeaderFixedSize};
    int64_t end = sub + subfield_len;
    if (subfield_len < 0 || end > int64_t(headers_.size())) {
      if (findings != nullptr) {
        findings->add(headers_.name, "subfields of " + what + " run past the end of the file");
      }
      return facts;
    }
    std::string recipient;
    for (int64_t pos = 0; pos < subfield_len;) {
      if (pos + int64_t{kSubfieldHeaderSize} > subfield_len) {
        if (findings != nullptr) findings->add(headers_.name, "a subfield of " + what + " is cut off");
        return facts;
      }
      const uint8_t* field = headers_.at(static_cast<size_t>(sub + pos), kSubfieldHeaderSize);
      if (field == nullptr) return facts;  // reported as a read failure
      const uint16_t id = decode_fixed16(field);
      int32_t length = decode_signed32(field + 4);
      if (length < 0 || pos + int64_t{kSubfieldHeaderSize} + length > subfield_len) {
        if (findings != nullptr) {
          findings->add(headers_.name, "a subfield of " + what + " runs past its header");
        }
        return facts;
      }
      if (id == kSubfieldRecipient) {
        // A name is a few dozen bytes; one the size of the file is not
        // loaded whole to find that it does not match.
        std::vector<uint8_t> name;
        headers_.copy(static_cast<size_t>(sub + pos) + kSubfieldHeaderSize,
                       std::min<size_t>(static_cast<size_t>(length), FileImage::kWindowBytes),
                       &name);
        recipient.assign(name.begin(), name.end());
      }
      pos += kSubfieldHeaderSize + length;
    }
    // A hash that does not match is not damage: every message is still
    // found through its index record. Tossers that compute the hash with
    // sign-extended bytes (crashmail's 64-bit builds) write such bases as a
    // matter of course, and packing or checking them must go on; only
    // readers that look mail up by the recipient's name could miss it.
    if (findings != nullptr && lower_name_crc(recipient) != to_crc) {
      if (hash_mismatches_++ == 0) first_hash_mismatch_ = what + ", \"" + recipient + "\"";
    }
    facts.end = end;
    facts.msg_num = decode_fixed32(h + kHeaderMsgNum);
    facts.deleted = (decode_fixed32(h + kHeaderAttribute) & kAttributeDeleted) != 0;
    facts.live = !facts.deleted;
    facts.whole = true;
    facts.recipient = std::move(recipient);
    // Unsigned 32-bit, as JAM stores them: a text may lie past 2 GiB.
    uint32_t text_offset = decode_fixed32(h + kHeaderTxtOffset);
    uint32_t text_length = decode_fixed32(h + kHeaderTxtLen);
    if (!texts_ok || int64_t{text_offset} + text_length > int64_t(texts_.size())) {
      facts.whole = false;
      if (texts_ok && findings != nullptr) {
        findings->add(texts_.name, "text of " + what + " (message number " +
                                       std::to_string(decode_signed32(h + kHeaderMsgNum)) +
                                       ", offset " + std::to_string(text_offset) + ", length " +
                                       std::to_string(text_length) + ") lies outside the file");
      }
    }
    return facts;
  }

  // A header an index record leads to.
  struct Indexed {
    uint32_t offset;
    int64_t end;
    uint32_t slot;
    uint32_t msg_num;
    bool whole;
    bool deleted;
    bool live;
  };

  // A whole header no index record leads to.
  struct Unindexed {
    uint32_t offset;
    uint32_t msg_num;
    bool deleted;
    uint32_t to_crc;
  };

  struct LostMessages {
    std::vector<IndexRepair> repairs;
    int64_t indexed_again = 0;               // the repairs that lead to a header
    int64_t live_indexed = 0;                // live headers the index leads to, each once
  };

  // The headers between those the index leads to (in `indexed`), and what
  // the index has lost of them; duplicated records are told here too.
  LostMessages find_lost_messages(std::vector<Indexed> indexed, int64_t base_number, size_t slots,
                                  bool texts_ok, Findings& findings) {
    std::sort(indexed.begin(), indexed.end(),
              [](const Indexed& a, const Indexed& b) { return a.offset < b.offset || (a.offset == b.offset && a.slot < b.slot); });
    std::vector<uint32_t> deleted_numbers;
    int64_t live_indexed = 0;
    std::vector<uint32_t> copied_slots;  // records that copy another one's
    std::map<uint32_t, uint32_t> copy_of;
    for (size_t i = 0; i < indexed.size();) {
      size_t j = i;
      while (j < indexed.size() && indexed[j].offset == indexed[i].offset) ++j;
      if (indexed[i].deleted) deleted_numbers.push_back(indexed[i].msg_num);
      if (indexed[i].live) ++live_indexed;
      if (j - i > 1) sort_out_shared_header(indexed, i, j, base_number, findings, &copied_slots, &copy_of);
      i = j;
    }
    // The gaps, from the end of the base header on.
    std::vector<Unindexed> unindexed;
    int64_t from = kBaseHeaderSize;
    for (const Indexed& header : indexed) {
      if (header.offset > from) walk_gap(from, header.offset, texts_ok, &unindexed, &deleted_numbers);
      if (header.whole) from = std::max(from, header.end);
      else from = std::max<int64_t>(from, int64_t{header.offset} + kHeaderFixedSize);
    }
    walk_gap(from, static_cast<int64_t>(headers_.size()), texts_ok, &unindexed, &deleted_numbers);
    std::sort(deleted_numbers.begin(), deleted_numbers.end());
    std::sort(copied_slots.begin(), copied_slots.end());

    // Which record each lost message goes back to; a later header of the
    // same number wins, as the later copy of a rewritten header does.
    std::map<int64_t, Unindexed> lost;
    for (const Unindexed& header : unindexed) {
      const int64_t slot = int64_t{header.msg_num} - base_number;
      if (header.deleted || slot < 0 ||
          std::binary_search(deleted_numbers.begin(), deleted_numbers.end(), header.msg_num)) {
        continue;
      }
      if (slot >= static_cast<int64_t>(slots) ||
          std::binary_search(copied_slots.begin(), copied_slots.end(), static_cast<uint32_t>(slot))) {
        lost[slot] = header;
      }
    }
    // Past the end of the index only from its end on, without a gap.
    for (auto it = lost.lower_bound(static_cast<int64_t>(slots)); it != lost.end();) {
      const bool follows = it->first == static_cast<int64_t>(slots) ||
                           (it != lost.begin() && std::prev(it)->first == it->first - 1);
      it = follows ? std::next(it) : lost.erase(it, lost.end());
    }
    LostMessages result;
    result.live_indexed = live_indexed;
    for (const auto& [slot, header] : lost) {
      const IndexRepair repair{static_cast<uint32_t>(slot), header.to_crc, header.offset};
      result.repairs.push_back(repair);
      ++result.indexed_again;
    }
    int64_t emptied = 0;
    std::string first_emptied;
    for (uint32_t slot : copied_slots) {
      if (lost.count(slot) != 0) continue;
      result.repairs.push_back({slot, 0xFFFFFFFFu, 0xFFFFFFFFu});
      if (emptied++ == 0) {
        first_emptied = "index record " + std::to_string(slot) + " copies record " +
                        std::to_string(copy_of[slot]);
      }
    }
    std::sort(result.repairs.begin(), result.repairs.end(),
              [](const IndexRepair& a, const IndexRepair& b) { return a.slot < b.slot; });
    if (!lost.empty()) {
      const auto& [slot, header] = *lost.begin();
      const std::string why = slot >= static_cast<int64_t>(slots)
                                  ? "lies past the end of the index"
                                  : "copies record " + std::to_string(copy_of[static_cast<uint32_t>(slot)]);
      findings.warn(index_.name + ": " + std::to_string(lost.size()) +
                    (lost.size() == 1 ? " message is" : " messages are") +
                    " reached by no index record though whole and not deleted (first: message " +
                    std::to_string(header.msg_num) + ", header at offset " +
                    std::to_string(header.offset) + ", whose record " + why +
                    "); pack indexes them again");
    }
    if (emptied > 0) {
      findings.warn(index_.name + ": " + std::to_string(emptied) +
                    (emptied == 1 ? " index record leads" : " index records lead") +
                    " to another number's header, and no header of their own is left (first: " +
                    first_emptied + "); pack empties them");
    }
    return result;
  }

  // Index records [i, j) of `indexed` lead to one header: the record of the
  // header's own number keeps it, the others are copies (to be pointed at
  // their own headers, or emptied). Where none is its own, or the header is
  // not whole, nothing tells which is right.
  void sort_out_shared_header(const std::vector<Indexed>& indexed, size_t i, size_t j,
                              int64_t base_number, Findings& findings,
                              std::vector<uint32_t>* copied_slots, std::map<uint32_t, uint32_t>* copy_of) {
    const Indexed* own = nullptr;
    for (size_t k = i; k < j; ++k) {
      if (base_number + indexed[k].slot == indexed[k].msg_num) own = &indexed[k];
    }
    for (size_t k = i; k < j; ++k) {
      if (&indexed[k] == own) continue;
      if (own == nullptr || !own->whole) {
        findings.add(index_.name, "index record " + std::to_string(indexed[k].slot) + " (message " +
                                      std::to_string(base_number + indexed[k].slot) +
                                      ") points at a header another index record uses");
        continue;
      }
      copied_slots->push_back(indexed[k].slot);
      (*copy_of)[indexed[k].slot] = own->slot;
    }
  }

  // The headers lying one after another from `from` up to `to`, until
  // bytes that are no whole header.
  void walk_gap(int64_t from, int64_t to, bool texts_ok, std::vector<Unindexed>* found,
                std::vector<uint32_t>* deleted_numbers) {
    while (from + int64_t{kHeaderFixedSize} <= to) {
      const HeaderFacts facts =
          check_header(static_cast<uint32_t>(from), 0, std::string(), texts_ok, nullptr);
      if (!facts.whole || facts.end > to) return;
      if (facts.deleted) deleted_numbers->push_back(facts.msg_num);
      found->push_back({static_cast<uint32_t>(from), facts.msg_num, facts.deleted,
                        lower_name_crc(facts.recipient)});
      from = facts.end;
    }
  }

  FileImage headers_, texts_, index_, last_read_;
  int64_t hash_mismatches_ = 0;
  std::string first_hash_mismatch_;
};

}  // namespace

std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path) {
  return std::make_unique<JamFiles>(area_path);
}

void check_base(const std::string& area_path, Findings& findings, std::vector<IndexRepair>* repairs) {
  JamFiles(area_path).check(findings, repairs);
}

}  // namespace morvalen::jam
