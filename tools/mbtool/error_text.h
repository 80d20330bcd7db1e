// SPDX-License-Identifier: MIT
// mbtool's "error N (meaning)" messages. The meanings belong to the
// formats: the format catalog gives them for the format of the area the
// number came from.
#ifndef MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_
#define MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_

#include <cstdint>
#include <string>

#include "msgbase/areas/format_catalog.h"

namespace morvalen::mbtool {

// A number an operation on `area_id`'s base returned.
inline std::string describe_error(const std::string& area_id, uint16_t error) {
  return morvalen::describe_error(format_of_area(area_id), error);
}

}  // namespace morvalen::mbtool

#endif  // MORVALEN_TOOLS_MBTOOL_ERROR_TEXT_H_
