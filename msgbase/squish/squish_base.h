// SPDX-License-Identifier: MIT
// SquishBase: the interface's 86 operations (msgbase/core/message_base.h)
// on a Squish area, written once in EngineBase over the Squish engine
// (squish_engine.h). What Squish does differently is in the engine's rules
// (the time with its seconds, no cost, the export state as the inverse of
// the scanned bit, the format's own get_line marking a line wrapped at the
// end of the text, the numbers given from the index, a search that leaves
// each match's header loaded); nothing else differs.
//
// Messages are numbered two ways: get_stored_number, seek_first and
// set_location take the unique number, which never moves;
// get_message_number shows the position in the index, which closes up
// after a delete.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_

#include "msgbase/core/engine_base.h"
#include "msgbase/squish/squish_engine.h"

namespace morvalen {

class SquishBase : public EngineBase {
 public:
  SquishBase();

 protected:
  // For tests of the format: the engine's state.
  SquishEngine& squish_engine() { return static_cast<SquishEngine&>(engine()); }
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
