// SPDX-License-Identifier: MIT
// Settings of the Ezycom module, shared by every thread: set once before
// any base is opened, never while one is in use; nothing in this system
// changes them.
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_

#include <cstdint>
#include <string>

#include "msgbase/ezycom/ezycom_records.h"

namespace morvalen::ezycom {

// The directory of the combined last-read file lastcomb.bbs; empty: the
// current directory.
inline std::string system_dir;
// Bytes per user in lastcomb.bbs. The size other Ezycom programs keep:
// 1024 areas in groups of 16, each group 17 words (one unused + 16 areas),
// is 64 x 34 = 2176 bytes. 0 makes every user share the one record.
inline uint16_t user_record_size = kLastReadUserSize;

}  // namespace morvalen::ezycom

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_SETTINGS_H_
