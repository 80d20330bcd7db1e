// SPDX-License-Identifier: MIT
// The Ezycom area's files as `info` and `check` see them: the 186-byte
// headers of AREAg/MsgHnnn.BBS (1.10: MHnnnnn.BBS), each pointing at its
// text in MsgTnnn.BBS (four digits for 1.02's areas 1001 to 1024), and the
// base directory's MsgFast.Bbs, MsgExprt.Bbs and MsgCount.Bbs. The area
// path is the area number (four characters, or five digits for 1.10)
// followed by the base directory.
#include <array>
#include <string>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/ezycom/ezycom_files.h"
#include "msgbase/ezycom/ezycom_pack.h"
#include "msgbase/ezycom/ezycom_records.h"
#include "msgbase/core/file_access.h"
#include "msgbase/core/text.h"

namespace morvalen::ezycom {
namespace {

// The names the check's arithmetic uses, all Ezycom's own (ezycom_records.h).
constexpr size_t kHeaderTextStart = kTextStartOffset;
constexpr size_t kHeaderTextLength = kTextLengthOffset;

// One length-prefixed text in a header: the byte at offset holds the length, which check compares
// with max_length.
struct TextField {
  const char* name;
  size_t offset;
  size_t max_length;
};
// The field sizes count the length byte too, hence the 1 taken off for the longest text.
constexpr std::array<TextField, 3> kHeaderTexts = {{
    {"recipient", kWhoToOffset, kNameFieldSize - 1},
    {"sender", kWhoFromOffset, kNameFieldSize - 1},
    {"subject", kSubjectOffset, kSubjectFieldSize - 1},
}};

class EzycomFiles : public BaseSurvey {
 public:
  explicit EzycomFiles(const std::string& path)
      : path_(path),
        location_(locate_area(path)),
        layout_(*location_.layout),
        paths_(area_files_of(location_)),
        area_(location_.area),
        base_dir_(location_.base_dir),
        headers_(load_file(paths_.header)),
        texts_(load_file(paths_.text)),
        fast_(load_file(base_dir_ + kFastFileName)),
        export_flags_(load_file(base_dir_ + kExportFileName)),
        counts_(load_file(base_dir_ + kCountFileName)) {}

  std::string format_name() const override { return "Ezycom"; }

  Facts describe() override {
    Facts facts;
    facts.emplace_back("area", std::to_string(area_));
    facts.emplace_back("layout", std::string("Ezycom ") + layout_.name + " (" + location_.told_by + ")");
    facts.emplace_back("base header", "none: the header file holds the messages");
    facts.emplace_back("header records", std::to_string(headers_.size() / kHeaderSize));
    facts.emplace_back("text bytes", std::to_string(texts_.size()));
    const uint8_t* count =
        in_range() && counts_.size() >= 2 * static_cast<size_t>(area_)
            ? counts_.at(2 * static_cast<size_t>(count_record(static_cast<uint16_t>(area_))), 2)
            : nullptr;
    if (count != nullptr) {
      facts.emplace_back("messages written (MsgCount.Bbs)", std::to_string(decode_fixed16(count)));
    }
    const uint8_t* flag = in_range() && export_flags_.size() >= static_cast<size_t>(area_)
                              ? export_flags_.at(
                                    static_cast<size_t>(export_flag_offset(static_cast<uint16_t>(area_))), 1)
                              : nullptr;
    if (flag != nullptr) facts.emplace_back("export flag (MsgExprt.Bbs)", std::to_string(*flag));
    facts.emplace_back("quick-find records (MsgFast.Bbs)",
                       std::to_string(fast_.size() / kFastRecordSize));
    return facts;
  }

  void check(Findings& findings) override {
    if (!in_range()) {
      findings.add(path_, area_number_problem(path_));
      return;
    }
    for (const std::string& warning :
         naming_warnings(base_dir_, static_cast<uint16_t>(area_), layout_)) {
      findings.warn(warning);
    }
    if (!location_.unreadable_configuration.empty()) {
      findings.warn(location_.unreadable_configuration +
                    ": its version field holds no version; the area is read in the " +
                    layout_.name + " layout");
    }
    // Not a problem: the area is whole either way, and the words it would
    // move are at most lower than they should be.
    if (!paths_.header.empty() &&
        platform::exists_as_spelled(pack_record_name(platform::resolve_path(paths_.header)))) {
      findings.warn(paths_.header + ": a pack was stopped after it committed; the next pack or "
                    "writer finishes it");
    }
    bool headers_ok = require_file(headers_, findings);
    bool texts_ok = require_file(texts_, findings);
    if (require_file(export_flags_, findings)) {
      check_size(export_flags_, static_cast<size_t>(layout_.export_file_size),
                 static_cast<size_t>(area_), findings);
    }
    if (require_file(counts_, findings)) {
      check_size(counts_, static_cast<size_t>(layout_.count_file_size),
                 2 * static_cast<size_t>(area_), findings);
    }
    if (fast_.present && fast_.size() % kFastRecordSize != 0) {
      findings.add(fast_.name, "ends with a partial 8-byte record");
    }
    if (!headers_ok) return;
    if (headers_.size() % kHeaderSize != 0) {
      findings.add(headers_.name, "ends with a partial header record (" +
                                      std::to_string(headers_.size() % kHeaderSize) + " bytes)");
    }
    for (size_t r = 0; r < headers_.size() / kHeaderSize; ++r) {
      const uint8_t* h = headers_.at(r * kHeaderSize, kHeaderSize);
      if (h == nullptr) break;  // reported below
      std::string what = "message " + std::to_string(r + 1);
      for (const TextField& field : kHeaderTexts) {
        if (h[field.offset] > field.max_length) {
          findings.add(headers_.name, what + ": " + field.name + " length " +
                                          std::to_string(h[field.offset]) + " exceeds " +
                                          std::to_string(field.max_length));
        }
      }
      int32_t start = decode_signed32(h + kHeaderTextStart);
      int32_t length = decode_signed32(h + kHeaderTextLength);
      if (texts_ok &&
          (start < 0 || length < 0 || int64_t{start} + length > int64_t(texts_.size()))) {
        findings.add(texts_.name, "text of " + what + " (offset " + std::to_string(start) +
                                      ", length " + std::to_string(length) +
                                      ") lies outside the file");
      }
    }
    report_read_failures({&headers_, &texts_, &fast_, &export_flags_, &counts_}, findings);
  }

 private:
  bool in_range() const { return location_.valid(); }

  // A summary file of the size its layout gives. 1.02's sizes are what
  // every 1.02 program keeps; 1.10's follow from its area count, and a
  // file of another size there is only a problem when it ends before
  // this area's entry (`needed` bytes).
  void check_size(const FileImage& file, size_t expected, size_t needed, Findings& findings) {
    if (file.size() == expected) return;
    const std::string what = "is " + std::to_string(file.size()) + " bytes instead of " +
                             std::to_string(expected);
    if (layout_.version == Version::k102 || file.size() < needed) {
      findings.add(file.name, what);
    } else {
      findings.warn(file.name + ": " + what + " (the Ezycom " + layout_.name + " size)");
    }
  }

  std::string path_;
  AreaLocation location_;
  const Layout& layout_;
  AreaFiles paths_;
  int32_t area_;
  std::string base_dir_;
  FileImage headers_, texts_, fast_, export_flags_, counts_;
};

}  // namespace

std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path) {
  return std::make_unique<EzycomFiles>(area_path);
}

}  // namespace morvalen::ezycom
