// SPDX-License-Identifier: MIT
#include "msgbase/areas/area.h"

#include <new>

#include "msgbase/areas/format_catalog.h"

namespace morvalen {

bool make_area_base(const std::string& area_id, AreaHandle& handle) {
  // Emptied first, so that a failing return leaves the caller no object from an earlier use of the
  // handle.
  handle.reset();
  const MessageFormat* format = format_of_area(area_id);
  if (format == nullptr) return false;
  try {
    handle = format->make_base();
  } catch (const std::bad_alloc&) {
    handle.reset();
    return false;
  }
  if (!handle) return false;
  handle->set_base_path(area_path_of(area_id));
  return true;
}

bool open_area(const std::string& area_id, AreaHandle& handle) {
  if (!make_area_base(area_id, handle) || !handle) return false;
  if (handle->open_base() != 0) {
    dispose_area_base(handle);
    return false;
  }
  return true;
}

bool close_area(AreaHandle& handle) {
  if (!handle) return false;
  // The result is taken before the object goes; a close that fails still empties the handle, so it
  // cannot be tried again through it.
  uint16_t result = handle->close_base();
  dispose_area_base(handle);
  return result == 0;
}

void dispose_area_base(AreaHandle& handle) { handle.reset(); }

}  // namespace morvalen
