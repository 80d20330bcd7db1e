// SPDX-License-Identifier: MIT
// JamBase: the interface's 86 operations (msgbase/core/message_base.h) on
// a JAM base, written once in EngineBase over the JAM engine
// (jam_engine.h). What JAM does differently is in the engine's rules: the
// time text " 9:07", a cost field, no export state (every message counts
// as echoed), new messages dated now, a search that stops with the
// matched header loaded, and end_of_text only after the read that finds
// nothing left.
#ifndef MORVALEN_MSGBASE_JAM_JAM_BASE_H_
#define MORVALEN_MSGBASE_JAM_JAM_BASE_H_

#include "msgbase/core/engine_base.h"
#include "msgbase/jam/jam_engine.h"

namespace morvalen {

class JamBase final : public EngineBase {
 public:
  JamBase();
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_JAM_JAM_BASE_H_
