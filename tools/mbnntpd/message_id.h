// SPDX-License-Identifier: MIT
// Message-IDs of messages without a MSGID line. A newsreader threads by
// Message-ID and References; FidoNet threads by MSGID and REPLY. Messages
// with a MSGID get the Message-ID mbtool export gives them too
// (tools/common/identity.h), which leads back to the MSGID for REPLY; the
// others get one made of the group and the stored number, which leads
// back to the message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::nntpd {

// "<N@NEWSGROUP.morvalen>" for a message without a MSGID.
std::string message_id_for_number(int64_t stored_number, std::string_view newsgroup);

// The newsgroup and stored number behind an id made by
// message_id_for_number; false for any other id.
bool parse_number_id(std::string_view message_id, std::string* newsgroup, int64_t* stored_number);

}  // namespace morvalen::nntpd
