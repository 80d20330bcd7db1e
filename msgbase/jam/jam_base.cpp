// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_base.h"

#include <memory>

namespace morvalen {

JamBase::JamBase() : EngineBase(std::make_unique<JamEngine>()) {}

}  // namespace morvalen
