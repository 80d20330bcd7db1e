// SPDX-License-Identifier: MIT
// The Python module morvalen: FidoNet message bases (JAM, Squish, Hudson,
// Ezycom and *.MSG directories) through the library's interface.
#include <pybind11/pybind11.h>

#include "python/area_binding.h"
#include "python/catalogue_binding.h"
#include "python/errors.h"
#include "python/message_binding.h"

// Python runs this body when it first imports the module. The name has to match the extension's
// file name, because the import looks for PyInit_morvalen. A C++ exception thrown in here reaches
// the caller as an ImportError.
PYBIND11_MODULE(morvalen, module) {
  module.doc() = R"(FidoNet message bases: JAM, Squish, Hudson, Ezycom and *.MSG directories.

    import morvalen

    with morvalen.open("J/var/spool/fido/jam/netmail") as area:
        for message in area:
            print(message.key, message.written, message.sender, message.subject)

    with morvalen.open("RU.LINUX", "w", config="/etc/fido/config") as area:
        area.append(sender="Sysop", to="All", subject="Hello", text="Hello, all.\n",
                    charset="CP866")

open() and create() give an Area; iterating it gives Message objects.
Failures are morvalen.Error, an OSError. Bases are shared with other
FidoNet programs through the formats' own locks, and every read or write
runs with the GIL released, so threads on distinct areas run at once.)";
  module.attr("__version__") = MORVALEN_VERSION;
  // pybind11 writes a function's signature and converts its default arguments while the function
  // is being defined, so a class used there has to be registered by an earlier call.
  morvalen::python::register_errors(module);
  morvalen::python::register_messages(module);
  morvalen::python::register_catalogue(module);
  morvalen::python::register_areas(module);
}
