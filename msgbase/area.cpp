/*
 * Turns an area identifier into a message base object: the first character picks the class and the
 * rest becomes its base path. open_area builds on make_area_base and disposes of the object again
 * when open_base returns anything but 0. close_area reports the result of close_base, yet empties
 * the handle either way.
 */
#include "msgbase/area.h"

#include <new>

#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/squish/squish_base.h"

namespace morvalen {
namespace {

// The implementation for a type letter (already upper-cased), or none.
AreaHandle construct_base(char letter) {
  switch (letter) {
    case 'H': return std::make_unique<HudsonBase>();
    case 'S': return std::make_unique<SquishBase>();
    case 'F': return std::make_unique<MsgDirBase>();
    case 'E': return std::make_unique<EzycomBase>();
    case 'J': return std::make_unique<JamBase>();
    default: return nullptr;
  }
}

}  // namespace

bool make_area_base(const std::string& area_id, AreaHandle& handle) {
  handle.reset();
  if (area_id.empty()) return false;
  char letter = area_id[0];
  // Subtracting 32 upper-cases an ASCII letter: 'j' (106) becomes 'J' (74).
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  try {
    handle = construct_base(letter);
  } catch (const std::bad_alloc&) {
    handle.reset();
    return false;
  }
  if (!handle) return false;
  // At most kMaxAreaPath characters are kept; an identifier of one letter gives an empty path.
  handle->set_base_path(area_id.substr(1, kMaxAreaPath));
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
  uint16_t result = handle->close_base();
  dispose_area_base(handle);
  return result == 0;
}

void dispose_area_base(AreaHandle& handle) { handle.reset(); }

}  // namespace morvalen
