// SPDX-License-Identifier: MIT
// The purge limits a Squish base keeps in its base header: max_messages,
// keep_days and skip_count, which Squish tools use as the defaults of a
// purge.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_PURGE_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_PURGE_H_

#include <string>

#include "msgbase/core/base_pack.h"

namespace morvalen::squish {

// False when the base header cannot be read.
bool purge_limits(const std::string& area_path, PurgeLimits* limits);

}  // namespace morvalen::squish

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_PURGE_H_
