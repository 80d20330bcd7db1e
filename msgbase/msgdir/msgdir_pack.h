// SPDX-License-Identifier: MIT
// Packing a *.MSG directory. A message deleted here is a file erased, so a
// directory holds no deleted messages and no dead space: pack only counts
// what is there. Closing up the numbers is a renumbering of the files,
// which this packer does not do.
#ifndef MORVALEN_MSGBASE_MSGDIR_MSGDIR_PACK_H_
#define MORVALEN_MSGBASE_MSGDIR_MSGDIR_PACK_H_

#include <string>

#include "msgbase/core/base_pack.h"

namespace morvalen::msgdir {

bool pack_base(const std::string& area_path, const PackOptions& options, PackReport* report);

}  // namespace morvalen::msgdir

#endif  // MORVALEN_MSGBASE_MSGDIR_MSGDIR_PACK_H_
