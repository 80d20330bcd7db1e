// SPDX-License-Identifier: MIT
// Conversions between the library's byte strings and Python objects: file
// names as the file system spells them, texts in a message's character set.
#ifndef MORVALEN_PYTHON_CONVERT_H_
#define MORVALEN_PYTHON_CONVERT_H_

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace morvalen::python {

// A path or area identifier as Python's os.fsdecode gives it: bytes that are
// no text of the file system's encoding are kept as surrogate escapes, so
// that os.fsencode() gives the same bytes back.
pybind11::str fs_str(std::string_view bytes);

// str, bytes or os.PathLike as the file system's bytes (os.fsencode);
// TypeError for anything else. `what` names the argument in the error.
std::string fs_bytes(pybind11::handle value, const char* what);

// `bytes` decoded from the charset with this iconv name (as
// Message::charset() names it) to str; a byte the charset has no character
// for becomes U+FFFD. Needs the GIL.
pybind11::str decode_text(std::string_view bytes, const std::string& charset);

// A str encoded in the charset `name` (any name the library knows: "CP866",
// "IBMPC", "UTF-8"), or bytes taken as they are. UnicodeEncodeError (a
// ValueError) for a character the charset cannot hold, ValueError for a
// charset the library does not know. Needs the GIL.
std::string encode_text(pybind11::handle value, const std::string& name, const char* what);

// The CHRS control line for the charset `name` ("CHRS: CP866 2"); ValueError
// for a charset the library does not know.
std::string chrs_line(const std::string& name);

// The iconv name of the charset `name` ("IBMPC" gives "CP437"); ValueError
// for one the library does not know.
std::string iconv_name_of(const std::string& name);

}  // namespace morvalen::python

#endif  // MORVALEN_PYTHON_CONVERT_H_
