// SPDX-License-Identifier: MIT
#include "msgbase/ezycom/ezycom_errors.h"

#include "msgbase/ezycom/ezycom_records.h"

namespace morvalen::ezycom {

// Turns an Ezycom error number into a text for a person, through a plain switch that keeps no
// state. Each text is a string literal, so the pointer stays good for the whole run and must not
// be freed. A number without a case gives null, which a caller has to test before printing.
const char* error_text(uint16_t error) {
  switch (error) {
    case kErrorTextOffset: return "a text lies outside the text file";
    case kErrorBadArea:
      return "the identifier does not begin with an area number of the base's layout in four "
             "characters (1 to 1024 in Ezycom 1.02, 1 to 1536 in 1.10), or in five digits for "
             "1.10, as in E0007/var/spool/ezycom/ or E00007/var/spool/ezycom/";
    case kErrorAreaPacked: return "the area was packed since the header was read; read it again";
    case kErrorMessageGone:
      return "the message was packed away (or changed beyond recognition) since it was read; "
             "nothing was changed";
    case kErrorNotLocked: return "the area's writers' lock is not held";
    case kErrorNotEzycom:
      return "the header file is not an Ezycom header file (its first records hold lengths "
             "beyond their fields or texts outside the text file); run mbtool check";
    // The last-read word stores the number plus one, so the largest number it keeps is 65534 (word
    // 0xFFFF); 65535 is already refused with this error.
    case kErrorFieldNotKept:
      return "the area cannot keep that value (reply links and last-read numbers are 16-bit, "
             "users are counted from 0; a local area has no export bit); nothing was changed";
    case kErrorOtherLayout:
      return "the area's files are named as the other Ezycom layout names them (1.02's MsgH007.BBS "
             "against 1.10's MH00007.BBS); tell the layout: five digits of area number for 1.10, "
             "or the system's CONFIG.EZY; nothing was created";
    default: return nullptr;
  }
}

}  // namespace morvalen::ezycom
