// SPDX-License-Identifier: MIT
// EzycomBase: the interface's operations on one area of an Ezycom base,
// the shared EngineBase over EzycomEngine (ezycom_engine.h, which tells
// the keys, the writers' lock and how packs are followed). What is
// Ezycom's own in the operations is in the engine's FormatRules, and in
// the search below.
//
// The base path is the AreaId without its letter: four characters of area
// number (or five digits for the 1.10 layout, ezycom_layout.h), then the
// base directory ("0007C:\EZY\" is area 7 of C:\EZY\). Areas outside the
// layout's (1 to 1024, 1 to 1536) cannot be opened (kErrorBadArea).
#ifndef MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_
#define MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_

#include <cstdint>
#include <string>

#include "msgbase/core/engine_base.h"
#include "msgbase/ezycom/ezycom_engine.h"

namespace morvalen {

class EzycomBase : public EngineBase {
 public:
  EzycomBase();

  // The names are compared as far as the header keeps them: 35 characters.
  void search_to_first(const std::string& name, const std::string& handle) override;

  // The number of the last step's error (ezycom_records.h for the format's
  // own): kErrorMessageGone after an update whose message a pack dropped
  // or moved beyond recognition, kErrorAreaPacked for a text read after a
  // pack replaced the header file (read the header again).
  uint16_t status() const { return last_error(); }
  uint16_t area_number() const { return ezycom_engine().area_number(); }
  const std::string& base_dir() const { return ezycom_engine().base_dir(); }
  std::string area_dir() const { return ezycom_engine().area_dir(); }

 private:
  const EzycomEngine& ezycom_engine() const;
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_EZYCOM_EZYCOM_BASE_H_
