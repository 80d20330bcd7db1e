// The extraction of one gated Internet mail: its body goes into the first
// free numbered file of the recipient's directory, the sender's address is
// taken from the REPLY-TO: or FROM: lines of the header block, and the
// message is accepted (marked received, deleted unless debugging) when that
// address is the one configured for the recipient, or rejected as junk (the
// file removed again, the message left alone) when it is not.
#ifndef MORVALEN_APP_EXTRACT_H_
#define MORVALEN_APP_EXTRACT_H_

#include <cstdint>
#include <string>

namespace morvalen::notifier {

// Width at which message text is wrapped into lines.
inline constexpr uint16_t kLineWidth = 78;

// Works on the current message of run_settings().area_base, whose header
// has been read and whose recipient is run_settings().recipient_name.
void extract_message();

// The Internet address in a REPLY-TO: or FROM: line (the last word among
// words 2 to 20 holding an at sign, without the brackets around it), or
// empty. Logs the line it looks at.
std::string sender_address_of(const std::string& line);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_EXTRACT_H_
