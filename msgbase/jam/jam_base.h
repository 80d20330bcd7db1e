// SPDX-License-Identifier: MIT
// JamBase: the interface's 86 operations (msgbase/core/message_base.h) on
// a JAM base, written once in EngineBase over the JAM engine
// (jam_engine.h). What JAM does differently is in the engine's rules (the
// time text " 9:07", a cost field, no export state, new messages dated
// now) and, where a rule cannot be a field, here.
#ifndef MORVALEN_MSGBASE_JAM_JAM_BASE_H_
#define MORVALEN_MSGBASE_JAM_JAM_BASE_H_

#include <string>

#include "msgbase/core/engine_base.h"
#include "msgbase/jam/jam_engine.h"

namespace morvalen {

class JamBase final : public EngineBase {
 public:
  JamBase();

  // A search that stops on a message leaves its header loaded, so that
  // get_to gives the recipient it matched before read_header is called.
  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_JAM_JAM_BASE_H_
