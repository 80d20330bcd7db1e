// SPDX-License-Identifier: MIT
// morvalen.Error, the exception of every failure the library reports: an
// OSError with the errno behind the failure (where there is one), the file
// concerned, and the format's own error number and its text.
#ifndef MORVALEN_PYTHON_ERRORS_H_
#define MORVALEN_PYTHON_ERRORS_H_

#include <pybind11/pybind11.h>

#include "morvalen/morvalen.h"

namespace morvalen::python {

// Defines morvalen.Error and morvalen.ConfigError in `module`.
void register_errors(pybind11::module_& module);

// The errno a library error stands for: the one the system gave, else the
// one its number means (ENOENT for a missing base, EROFS for a write on a
// read-only area); 0 for damage and other failures POSIX has no word for.
int errno_of(const Error& error);

// Raises `error` as morvalen.Error. Needs the GIL.
[[noreturn]] void raise_error(const Error& error);

// Raises morvalen.ConfigError with `text` and the configuration's
// `problems` ("file:line: message"). Needs the GIL.
[[noreturn]] void raise_config_error(const std::string& text,
                                     const std::vector<std::string>& problems);

// The value of `result`, or morvalen.Error. Needs the GIL.
template <typename T>
T value_or_raise(Result<T>&& result) {
  if (!result) raise_error(result.error());
  return std::move(*result);
}
inline void value_or_raise(Result<void>&& result) {
  if (!result) raise_error(result.error());
}

}  // namespace morvalen::python

#endif  // MORVALEN_PYTHON_ERRORS_H_
