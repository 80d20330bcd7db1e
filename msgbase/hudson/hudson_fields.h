// SPDX-License-Identifier: MIT
// The engine's header fields in a Hudson header record. The attributes are
// each one bit of msg_attr or net_attr (hudson_records.h), except `echoed`,
// which is whether the message waits for export (0x20 echomail, 0x02
// netmail). The date and time are the texts "MM-DD-YY" and "HH:MM".
#ifndef MORVALEN_MSGBASE_HUDSON_HUDSON_FIELDS_H_
#define MORVALEN_MSGBASE_HUDSON_HUDSON_FIELDS_H_

#include "morvalen/values.h"
#include "msgbase/core/message.h"
#include "msgbase/hudson/hudson_records.h"

namespace morvalen::hudson {

// The header fields of a record as the engine gives them, the addresses
// without what the text adds (hudson_points.h).
Header header_fields(const HudsonHeader& header);

// post_date and post_time of `written` (its seconds are not kept).
void set_date_time_fields(const DateTime& written, HudsonHeader* header);

Attributes attributes_of(const HudsonHeader& header);

// Sets or clears the bits of every attribute but `echoed`, which the kind
// of area decides when a message is written.
void set_attribute_bits(HudsonHeader* header, Attributes set, Attributes clear);

}  // namespace morvalen::hudson

#endif  // MORVALEN_MSGBASE_HUDSON_HUDSON_FIELDS_H_
