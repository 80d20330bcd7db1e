// SPDX-License-Identifier: MIT
#include "python/errors.h"

#include "python/convert.h"

#include <pybind11/eval.h>

#include <string>
#include <system_error>
#include <vector>

namespace morvalen::python {
namespace py = pybind11;
namespace {

// The exception classes are plain Python classes: OSError's constructor
// and attributes (errno, strerror, filename) come with them as Python
// programmers know them, and pickling works.
constexpr const char* kErrorClasses = R"PY(
class Error(OSError):
    """A failure of the message base: an OSError.

    errno        the errno behind it (errno.ENOENT for a missing base,
                 errno.EROFS for a write on an area opened read-only,
                 errno.EACCES for a file the user may not write; for
                 another program's lock held past the library's retries,
                 EBUSY or EACCES as the format tells it), or None where
                 POSIX has no word for it (a damaged base)
    filename     the file or directory concerned
    format       "JAM", "Squish", "Hudson", "Ezycom", "*.MSG directory", or ""
    number       the format's (or the shared DOS) error number
    text         the meaning of that number ("file not found"); also strerror

    str() gives "JAM: error 2 (file not found): /path/base.jhr".
    """

    def __init__(self, errno, strerror, filename=None, format="", number=0, description=None):
        super().__init__(errno, strerror, filename)
        self.format = format
        self.number = number
        self.description = strerror if description is None else description

    @property
    def text(self):
        """The meaning of the error number, from the format's own table."""
        return self.strerror

    def __str__(self):
        return self.description

    def __reduce__(self):
        return (type(self), (self.errno, self.strerror, self.filename, self.format,
                             self.number, self.description))


class ConfigError(ValueError):
    """An area tag that a tosser's configuration could not turn into a base:
    the configuration could not be read (problems lists each error as
    "file:line: message"), it declares no area of that tag, or the area has
    no message base here (a passthrough area, an unmapped DOS path)."""

    def __init__(self, message, problems=()):
        super().__init__(message)
        self.problems = list(problems)

    def __reduce__(self):
        return (type(self), (self.args[0], self.problems))
)PY";

// Made once at import and kept for the life of the process: the
// interpreter's own references keep them alive, and a static py::object
// would be destroyed after the interpreter has gone.
py::object* error_class = nullptr;
// Both pointers are null until register_errors has run, so raise_error and raise_config_error may
// be called only after it.
py::object* config_error_class = nullptr;

}  // namespace

// Runs the Python source with the module's own dict as its globals. The class statements therefore
// bind Error and ConfigError straight into the module, and take their __module__ from its
// __name__, which is how pickle finds them again by name.
void register_errors(py::module_& module) {
  py::exec(kErrorClasses, module.attr("__dict__"));
  // Fetched back from the module just filled, so the C++ side raises the same class objects that
  // Python code names in its except clauses.
  error_class = new py::object(module.attr("Error"));
  config_error_class = new py::object(module.attr("ConfigError"));
}

// A number from the system wins, since it is the most exact. Otherwise the library's code is
// mapped to its portable condition, and that value counts as an errno only when the condition is
// in the generic category. A code with no such mapping stays in its own category, where the value
// would be a format's number and not an errno, so the result is 0.
int errno_of(const Error& error) {
  if (error.system_error != 0) return error.system_error;
  const std::error_condition condition = error.code().default_error_condition();
  return condition.category() == std::generic_category() ? condition.value() : 0;
}

void raise_error(const Error& error) {
  const int number = errno_of(error);
  // The arguments are positional and must keep the order of Error.__init__ in the source above:
  // errno, strerror, filename, format, number, description. A 0 from errno_of becomes None here,
  // as does an empty path. The description goes through fs_str because it can hold a path whose
  // bytes are not valid text.
  py::object instance = (*error_class)(
      number != 0 ? py::object(py::int_(number)) : py::object(py::none()),
      py::str(error.message()),
      error.path.empty() ? py::object(py::none()) : py::object(fs_str(error.path)),
      py::str(error.format), py::int_(error.number), fs_str(error.describe()));
  // Sets Python's error indicator first, because error_already_set takes the pending exception
  // from it when constructed.
  PyErr_SetObject(error_class->ptr(), instance.ptr());
  throw py::error_already_set();
}

void raise_config_error(const std::string& text, const std::vector<std::string>& problems) {
  py::list texts;
  // Problems quote file names and lines of a configuration in whatever encoding it has; fs_str
  // keeps undecodable bytes as surrogate escapes instead of failing while an error is being
  // reported.
  for (const std::string& problem : problems) texts.append(fs_str(problem));
  py::object instance = (*config_error_class)(fs_str(text), texts);
  PyErr_SetObject(config_error_class->ptr(), instance.ptr());
  throw py::error_already_set();
}

}  // namespace morvalen::python
