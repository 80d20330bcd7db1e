// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_base.h"

#include <memory>

namespace morvalen {

SquishBase::SquishBase() : EngineBase(std::make_unique<SquishEngine>()) {}

}  // namespace morvalen
