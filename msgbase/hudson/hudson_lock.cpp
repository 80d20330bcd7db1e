// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_lock.h"

namespace morvalen::hudson {

uint16_t take_base_lock(BlockFile& info) {
  if (uint16_t error = lock_region_retry(info, kOtherWritersLockOffset, 1); error != 0) {
    return error;
  }
  if (uint16_t error = lock_region_retry(info, kBaseLockOffset, 1); error != 0) {
    // Holding 407 alone would make the programs of that convention wait
    // for a writer that is not writing.
    unlock_region(info, kOtherWritersLockOffset, 1);
    return error;
  }
  return 0;
}

uint16_t release_base_lock(BlockFile& info) {
  uint16_t error = unlock_region(info, kBaseLockOffset, 1);
  uint16_t other = unlock_region(info, kOtherWritersLockOffset, 1);
  return error != 0 ? error : other;
}

}  // namespace morvalen::hudson
