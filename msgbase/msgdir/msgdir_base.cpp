// SPDX-License-Identifier: MIT
#include "msgbase/msgdir/msgdir_base.h"

#include <algorithm>
#include <memory>

namespace morvalen {

// Runs the shared operations on an engine of its own, adjusting the numbers reported for an empty
// directory or an ended walk.
MsgDirBase::MsgDirBase() : EngineBase(std::make_unique<MsgDirEngine>()) {}

int32_t MsgDirBase::get_highest_number() { return std::max(1, EngineBase::get_highest_number()); }

int32_t MsgDirBase::get_stored_number() {
  return seek_found() ? EngineBase::get_stored_number() : 0;
}

void MsgDirBase::set_default_zone(uint16_t zone) {
  // The cast holds because the constructor supplies this engine type.
  static_cast<MsgDirEngine&>(engine()).set_default_zone(zone);
}

}  // namespace morvalen
