// SPDX-License-Identifier: MIT
// The Hudson base lock: the byte-range locks on "msginfo.bbs" that keep
// writers of the base from appending at the same time.
//
// Two conventions are in use among the programs sharing Hudson bases: some
// lock byte 406, the first byte past the 406-byte info record, others byte
// 407. A writer that takes only one of them writes at once while another
// program holds the other, and two writers appending together corrupt the
// parallel files. So this lock is both bytes: 407 first, then 406, released
// in the reverse order. Every holder takes them in the same order, so two
// holders of this lock never wait for each other in a circle.
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_LOCK_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_LOCK_H_

#include <cstdint>

#include "msgbase/core/file_access.h"

namespace morvalen::hudson {

inline constexpr int32_t kBaseLockOffset = 406;         // locked by some programs
inline constexpr int32_t kOtherWritersLockOffset = 407;  // locked by the others

// Takes both lock bytes on the open info file, each waited for with
// lock_region_retry. 0, or the error of the byte that could not be had;
// then neither byte is held.
uint16_t take_base_lock(BlockFile& info);
// Gives up both bytes, 406 first. 0, or the first unlock error.
uint16_t release_base_lock(BlockFile& info);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_LOCK_H_
