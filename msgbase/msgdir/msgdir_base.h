// SPDX-License-Identifier: MIT
// MsgDirBase: the interface's operations (msgbase/core/message_base.h) over
// the *.MSG engine (msgdir_engine.h), through the shared EngineBase; what
// the format's operations do differently is in its engine's FormatRules.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_

#include <cstdint>

#include "msgbase/core/engine_base.h"
#include "msgbase/msgdir/msgdir_engine.h"
#include "msgbase/msgdir/msgdir_errors.h"

namespace morvalen {

class MsgDirBase : public EngineBase {
 public:
  MsgDirBase();

  // 1 for an empty directory, so that the first message stored is 2.
  int32_t get_highest_number() override;
  // 0 when the walk stands on no message (past the last, before the
  // first): the format's current number then.
  int32_t get_stored_number() override;
  // The zone both addresses of a message without an INTL line get (1).
  void set_default_zone(uint16_t zone);
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_BASE_H_
