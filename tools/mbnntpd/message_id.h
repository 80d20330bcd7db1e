// SPDX-License-Identifier: MIT
// Message-IDs of the news server. A newsreader threads by Message-ID and
// References; FidoNet threads by MSGID and REPLY. The mapping between the two
// is one escape rule, reversible, so that a reply posted from a newsreader
// gets the REPLY line of the message it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::nntpd {

// "<" esc(value) "@fidonet>" for a MSGID (or REPLY) value; value is trimmed.
std::string message_id_for_msgid(std::string_view msgid_value);

// "<N@NEWSGROUP.morvalen>" for a message without a MSGID.
std::string message_id_for_number(int64_t stored_number, std::string_view newsgroup);

// The newsgroup and stored number behind an id made by
// message_id_for_number; false for any other id.
bool parse_number_id(std::string_view message_id, std::string* newsgroup, int64_t* stored_number);

// The MSGID value behind an id made by message_id_for_msgid; nothing for
// any other id (those have no MSGID to reply to).
std::optional<std::string> msgid_from_message_id(std::string_view message_id);

}  // namespace morvalen::nntpd
