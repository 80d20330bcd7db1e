// SPDX-License-Identifier: MIT
// Area identifiers and the area opener. An AreaId is a type letter (E
// Ezycom, F *.MSG directory, H Hudson, J JAM, S Squish; letter case
// ignored) followed by the base path, which the chosen format interprets.
#ifndef MORVALEN_MSGBASE_AREAS_AREA_H_
#define MORVALEN_MSGBASE_AREAS_AREA_H_

#include <memory>
#include <string>

#include "msgbase/areas/format_catalog.h"
#include "msgbase/core/message_base.h"

namespace morvalen {

// Owns one MessageBase object, or none.
using AreaHandle = std::unique_ptr<MessageBase>;

// Builds the implementation named by the letter and opens the base. False,
// with the handle empty, when the letter names no format, the object cannot
// be built, or open_base fails.
bool open_area(const std::string& area_id, AreaHandle& handle);

// close_base, then destroys the object. True when the handle held an object
// and close_base returned 0.
bool close_area(AreaHandle& handle);

// Builds the object and hands it its base path, without opening it. True
// when the letter names a format; false also when the object could not be
// allocated.
bool make_area_base(const std::string& area_id, AreaHandle& handle);

// Destroys the object without closing its base.
void dispose_area_base(AreaHandle& handle);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_AREAS_AREA_H_
