// SPDX-License-Identifier: MIT
// What pack and purge print about a pack.
#ifndef MORVALEN_TOOLS_MBTOOL_PACK_SUMMARY_H_
#define MORVALEN_TOOLS_MBTOOL_PACK_SUMMARY_H_

#include <string>

#include "msgbase/areas/format_catalog.h"

namespace morvalen::mbtool {

// Runs the format's packer on the area; a ToolFailure when it fails.
// Returns the lines to print.
std::string pack_and_describe(const MessageFormat& format, const std::string& area_id,
                              const PackOptions& options);

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_PACK_SUMMARY_H_
