// SPDX-License-Identifier: MIT
// morvalen.open(), morvalen.create() and morvalen.Area with its walks and
// writers. Every call into the library runs with the GIL released, so
// that other Python threads (on other areas, or anything else) go on.
#ifndef MORVALEN_PYTHON_AREA_BINDING_H_
#define MORVALEN_PYTHON_AREA_BINDING_H_

#include <pybind11/pybind11.h>

#include <string>

#include "python/catalogue_binding.h"

namespace morvalen::python {

// Defines morvalen.open, morvalen.create, morvalen.Area, morvalen.Walk,
// morvalen.Writer, morvalen.CheckReport and morvalen.Finding in `module`.
void register_areas(pybind11::module_& module);

// morvalen.open() of the base of an area found by its tag.
pybind11::object open_area(const TaggedArea& area, const std::string& mode);

}  // namespace morvalen::python

#endif  // MORVALEN_PYTHON_AREA_BINDING_H_
