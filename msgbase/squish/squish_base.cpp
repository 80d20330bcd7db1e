// SPDX-License-Identifier: MIT
#include "msgbase/squish/squish_base.h"

#include <memory>

namespace morvalen {

SquishBase::SquishBase() : EngineBase(std::make_unique<SquishEngine>()) {}

void SquishBase::search_to_first(const std::string& name, const std::string& handle) {
  EngineBase::search_to_first(name, handle);
  if (search_to_found()) read_header();
}

void SquishBase::search_to_next() {
  EngineBase::search_to_next();
  if (search_to_found()) read_header();
}

}  // namespace morvalen
