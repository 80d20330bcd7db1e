// SPDX-License-Identifier: MIT
// morvalen.Catalogue: the areas a tosser's configuration declares (husky
// fidoconfig, crashmail.prefs, areas.bbs, squish.cfg), so that Python
// names areas by tag as the sysop does.
#ifndef MORVALEN_PYTHON_CATALOGUE_BINDING_H_
#define MORVALEN_PYTHON_CATALOGUE_BINDING_H_

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "morvalen/morvalen.h"

namespace morvalen::python {

// An area found by its tag.
struct TaggedArea {
  std::string tag;      // as the configuration writes it
  std::string area_id;  // of its base
  MailType mail_type = MailType::local;
};

// The area of `tag` in the configuration `config` (a path; "" for the
// kind's default location) of kind `kind` ("detect", "fidoconfig",
// "crashmail", "areasbbs", "squish"). morvalen.ConfigError when the
// configuration cannot be read, declares no such area, or the area has no
// base here.
TaggedArea find_tagged_area(const std::string& tag, pybind11::handle config, const std::string& kind);

// Defines morvalen.Catalogue and morvalen.AreaInfo in `module`.
void register_catalogue(pybind11::module_& module);

}  // namespace morvalen::python

#endif  // MORVALEN_PYTHON_CATALOGUE_BINDING_H_
