// SPDX-License-Identifier: MIT
// Settings of the Ezycom module, shared by every thread: set once before
// any base is opened, never while one is in use; nothing in this system
// changes them.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "msgbase/ezycom/ezycom_layout.h"

namespace morvalen::ezycom {

// The directory of the combined last-read file lastcomb.bbs; empty: the
// current directory.
inline std::string system_dir;
// Bytes per user in lastcomb.bbs; none: the size other Ezycom programs keep
// in the area's layout (2176 bytes for 1.02's 1024 areas, 3264 for 1.10's
// 1536). 0 makes every user share the one record.
inline std::optional<uint16_t> user_record_size;
// The layout of an area that neither its identifier nor a CONFIG.EZY tells
// (ezycom_layout.h).
inline Version default_layout = Version::k102;

// The bytes per user in lastcomb.bbs for an area of `layout`.
inline uint16_t user_record_size_in(const Layout& layout) {
  return user_record_size.value_or(layout.last_read_user_size);
}

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_
