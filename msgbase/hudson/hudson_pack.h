// SPDX-License-Identifier: MIT
// Packing a Hudson base: the records of deleted messages of every board and
// their text blocks are dropped, the text blocks closed up, the index and
// recipient files rebuilt along, the info record recounted and the export
// lists moved to the new record numbers. Every live header, recipient
// record and text block is kept byte for byte (only the start block moves).
// Message numbers stay as they are unless renumbering is asked for: then
// they run from 1 in the order of the old numbers, reply links follow, and
// every last-read number becomes the new number of the highest live message
// not above it. The base is switched to the packed files at once
// (hudson_switch.h).
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_PACK_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_PACK_H_

#include <string>

#include "msgbase/core/base_pack.h"

namespace morvalen::hudson {

// Packs the base the area path names (any board: the base is shared);
// false with report->failure set when it could not, the base then as it
// was or switched whole.
bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_PACK_H_
