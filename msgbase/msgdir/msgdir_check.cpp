// SPDX-License-Identifier: MIT
// The *.MSG directory as `info` and `check` see it: one file per message,
// named after its number, each beginning with a 190-byte header whose date
// text must be in one of the FTS-0001 forms, and the per-user "LastRead"
// file of 16-bit numbers.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "msgbase/core/base_survey.h"
#include "msgbase/core/codec.h"
#include "msgbase/core/file_access.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/core/text.h"
#include "platform/platform.h"

namespace morvalen::msgdir {
namespace {

// The names the check's arithmetic uses, all the format's own
// (msgdir_records.h).
constexpr size_t kDateTimeOffset = kDateTime;
constexpr size_t kDateTimeSize = kDateTimeLength;
constexpr size_t kLoadedImageLimit = kMaxImageSize;  // the reader loads no more of a file
constexpr int32_t kMaxNumber = 65535;

// True when the date text is in a form the reader recognises: the format's
// own parser decides.
bool date_text_readable(const uint8_t* field) {
  DateTime when;
  return parse_header_date(std::string_view(reinterpret_cast<const char*>(field), kDateTimeSize), &when);
}

class MsgDirFiles : public BaseSurvey {
 public:
  explicit MsgDirFiles(const std::string& path) : dir_(directory_of(path)) {
    platform::DirSearch search;
    for (uint16_t result = search.find_first(dir_ + kMessagePattern, platform::kAttrReadOnly | platform::kAttrArchive); result == 0;
         result = search.find_next()) {
      const std::string& name = search.entry().name;
      int32_t number = 0;
      if (!parse_number(name.substr(0, name.find('.')), &number)) continue;
      files_.push_back({number, name});
    }
    std::sort(files_.begin(), files_.end());
  }

  std::string format_name() const override { return "*.MSG directory"; }

  Facts describe() override {
    Facts facts;
    facts.emplace_back("base header", "none: each message is a file of its own");
    facts.emplace_back("message files", std::to_string(files_.size()));
    if (!files_.empty()) {
      facts.emplace_back("lowest file number", std::to_string(files_.front().first));
      facts.emplace_back("highest file number", std::to_string(files_.back().first));
    }
    int32_t last_read = file_size(dir_ + kLastReadName);
    facts.emplace_back("last-read entries",
                       last_read < 0 ? "no LastRead file" : std::to_string(last_read / 2));
    return facts;
  }

  void check(Findings& findings) override {
    if (!platform::directory_exists(dir_)) {
      findings.add(dir_, "directory missing");
      return;
    }
    for (const auto& [number, name] : files_) {
      FileImage file = load_file(dir_ + name);
      // Deleted since the listing: other programs share the directory.
      if (!file.present) continue;
      if (!require_file(file, findings)) continue;
      if (number < 1 || number > kMaxNumber) {
        findings.add(file.name,
                     "message number " + std::to_string(number) + " is outside 1 to 65535");
      }
      if (file.size() < kHeaderSize) {
        findings.add(file.name, "header cannot be parsed: the file is " +
                                    std::to_string(file.size()) +
                                    " bytes, shorter than the 190-byte header");
        continue;
      }
      const uint8_t* date = file.at(kDateTimeOffset, kDateTimeSize);
      if (date == nullptr) {
        report_read_failures({&file}, findings);
        continue;
      }
      if (!date_text_readable(date)) {
        findings.add(file.name, "date text \"" + fixed_to_text(date, kDateTimeSize) +
                                    "\" is in no form the reader knows");
      }
      if (file.size() > kLoadedImageLimit) {
        findings.add(file.name,
                     "longer than the " + std::to_string(kLoadedImageLimit) +
                         " bytes the reader loads; the rest of the "
                     "text is not seen");
      }
    }
    int32_t last_read = file_size(dir_ + kLastReadName);
    if (last_read > 0 && last_read % 2 != 0) {
      findings.add(dir_ + kLastReadName, "size is not a whole number of 16-bit entries");
    }
  }

 private:
  std::string dir_;
  std::vector<std::pair<int32_t, std::string>> files_;
};

}  // namespace

std::unique_ptr<BaseSurvey> survey_base(const std::string& area_path) {
  return std::make_unique<MsgDirFiles>(area_path);
}

}  // namespace morvalen::msgdir
