// SPDX-License-Identifier: MIT
// Packing a JAM base in place: deleted messages and the header and text
// bytes no index record leads to are dropped, every live header (with its
// subfields) and text is kept byte for byte, and message numbers stay as
// they are (an index record whose message went is emptied), so reply links
// and last-read records keep their meaning.
#ifndef MORVALEN_MSGBASE_JAM_JAM_PACK_H_
#define MORVALEN_MSGBASE_JAM_JAM_PACK_H_

#include <string>

#include "msgbase/core/base_pack.h"

namespace morvalen::jam {

// Packs the base at `area_path`; false with report->failure set when it
// could not (the base is then as it was, or packed part way and whole).
bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report);

}  // namespace morvalen::jam

#endif  // MORVALEN_MSGBASE_JAM_JAM_PACK_H_
