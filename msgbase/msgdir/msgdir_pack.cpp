#include "msgbase/msgdir/msgdir_pack.h"

#include "msgbase/file_access.h"
#include "msgbase/msgdir/msgdir_files.h"
#include "msgbase/msgdir/msgdir_records.h"
#include "msgbase/text.h"
#include "platform/platform.h"

namespace morvalen::msgdir {

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report) {
  *report = PackReport{};
  if (options.renumber) {
    report->failure = "closing up *.MSG numbers renames the files; pack does not do it";
    return false;
  }
  const std::string directory = directory_of(area_path);
  if (!platform::directory_exists(directory)) {
    report->failure = directory + ": directory missing";
    return false;
  }
  platform::DirSearch search;
  for (uint16_t result = search.find_first(directory + kMessagePattern,
                                           platform::kAttrReadOnly | platform::kAttrArchive);
       result == 0; result = search.find_next()) {
    const std::string& name = search.entry().name;
    int32_t number = 0;
    if (!parse_number(name.substr(0, name.find('.')), &number)) continue;
    ++report->live_messages;
    report->bytes_before += search.entry().size;
  }
  int32_t last_read = file_size(directory + kLastReadName);
  if (last_read > 0) report->bytes_before += last_read;
  report->bytes_after = report->bytes_before;
  report->nothing_to_do = true;
  return true;
}

}  // namespace morvalen::msgdir
