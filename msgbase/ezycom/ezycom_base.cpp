// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_base.h"

#include <memory>

namespace morvalen {

namespace {
constexpr size_t kNameCharacters = ezycom::kNameFieldSize - 1;
}  // namespace

EzycomBase::EzycomBase() : EngineBase(std::make_unique<EzycomEngine>()) {}

const EzycomEngine& EzycomBase::ezycom_engine() const {
  return static_cast<const EzycomEngine&>(engine());
}

// A name longer than the field was stored cut to it, and is found by its
// whole name as well.
void EzycomBase::search_to_first(const std::string& name, const std::string& handle) {
  EngineBase::search_to_first(name.substr(0, kNameCharacters), handle.substr(0, kNameCharacters));
}

}  // namespace morvalen
