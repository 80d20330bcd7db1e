// SPDX-License-Identifier: MIT
#include "msgbase/hudson/hudson_base.h"

#include "msgbase/core/text.h"

namespace morvalen {

namespace {
constexpr char kBlank[] = "* Blank *";
}  // namespace

HudsonBase::HudsonBase() : HudsonBase(std::make_unique<HudsonEngine>()) {}

// The base class owns the engine, and hudson_ only refers to it. The parameter is already moved
// from here, so the reference comes from this->engine(), whose cast holds because a HudsonEngine
// was passed in.
HudsonBase::HudsonBase(std::unique_ptr<HudsonEngine> engine)
    : EngineBase(std::move(engine)), hudson_(static_cast<HudsonEngine&>(this->engine())) {}

HudsonBase::~HudsonBase() = default;

void HudsonBase::start_new_message() {
  EngineBase::start_new_message();
  set_from(kBlank);
  set_to(kBlank);
  set_subject(kBlank);
}

void HudsonBase::set_date(const std::string& date) {
  std::string text = pad_left(date, '0', 8);
  // Padding to 8 comes first so that positions 2 and 5 exist: "5/01/96" becomes "05/01/96", then
  // "05-01-96".
  text[2] = '-';
  text[5] = '-';
  EngineBase::set_date(text);
}

void HudsonBase::set_time(const std::string& time) {
  std::string text = pad_left(time, '0', 5);
  text[2] = ':';
  EngineBase::set_time(text);
}

void HudsonBase::set_last_read(int32_t user, int32_t number) {
  // The cast wraps: 65537 is passed on as 1.
  EngineBase::set_last_read(user, static_cast<uint16_t>(number));
}

}  // namespace morvalen
