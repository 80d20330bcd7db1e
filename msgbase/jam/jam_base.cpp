// SPDX-License-Identifier: MIT
#include "msgbase/jam/jam_base.h"

#include <memory>

namespace morvalen {

JamBase::JamBase() : EngineBase(std::make_unique<JamEngine>()) {}

void JamBase::search_to_first(const std::string& name, const std::string& handle) {
  EngineBase::search_to_first(name, handle);
  if (search_to_found()) read_header();
}

void JamBase::search_to_next() {
  EngineBase::search_to_next();
  if (search_to_found()) read_header();
}

}  // namespace morvalen
