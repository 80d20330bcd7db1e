// SPDX-License-Identifier: MIT
// SquishBase: the interface's 86 operations (msgbase/core/message_base.h)
// on a Squish area, written once in EngineBase over the Squish engine
// (squish_engine.h). What Squish does differently is in the engine's rules
// (the time with its seconds, no cost, the export state as the inverse of
// the scanned bit, the format's own get_line marking a line wrapped at the
// end of the text) and, where a rule cannot be a field, here.
//
// Messages are numbered two ways: get_stored_number, seek_first and
// set_location take the unique number, which never moves;
// get_message_number shows the position in the index, which closes up
// after a delete.
#ifndef MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
#define MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_

#include <string>

#include "msgbase/core/engine_base.h"
#include "msgbase/squish/squish_engine.h"

namespace morvalen {

class SquishBase : public EngineBase {
 public:
  SquishBase();

  // A search that stops on a message leaves its header loaded, as the
  // format's search reads it to compare the recipient: get_to and
  // get_stored_number answer before read_header is called.
  void search_to_first(const std::string& name, const std::string& handle) override;
  void search_to_next() override;

 protected:
  // For tests of the format: the engine's state.
  SquishEngine& squish_engine() { return static_cast<SquishEngine&>(engine()); }
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_SQUISH_SQUISH_BASE_H_
