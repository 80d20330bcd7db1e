// SPDX-License-Identifier: MIT
#include "python/convert.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "msgbase/core/charset.h"

namespace morvalen::python {
namespace py = pybind11;
namespace {

// Python's own codec for the charsets FidoNet mail is mostly in (by the
// iconv name the library gives them). Python decodes these in C, several
// times faster than a round through iconv; every other charset, and any
// text these refuse, goes through the library's iconv code. All of them
// are ASCII below 0x80.
const char* python_codec(const std::string& iconv_name) {
  static const std::map<std::string, const char*> codecs = {
      {"CP437", "cp437"},           {"CP850", "cp850"},         {"CP852", "cp852"},
      {"CP866", "cp866"},           {"CP1251", "cp1251"},       {"CP1252", "cp1252"},
      {"ISO-8859-1", "latin-1"},    {"ISO-8859-2", "iso8859-2"}, {"ISO-8859-5", "iso8859-5"},
      {"ISO-8859-15", "iso8859-15"}, {"KOI8-R", "koi8-r"},       {"KOI8-U", "koi8-u"},
      {"UTF-8", "utf-8"},           {"ASCII", "ascii"},
  };
  auto found = codecs.find(iconv_name);
  return found == codecs.end() ? nullptr : found->second;
}

bool all_ascii(std::string_view bytes) {
  const char* at = bytes.data();
  size_t left = bytes.size();
  uint64_t high = 0;
  for (; left >= 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    high |= word;
  }
  for (; left > 0; ++at, --left) high |= static_cast<unsigned char>(*at);
  return (high & 0x8080808080808080ull) == 0;
}

// The library's charset of a name, looked up once per name and kept, so
// that callers can hold on to it. Used with the GIL held, which guards the
// cache.
const Charset* charset_named(const std::string& name) {
  static auto* cache = new std::map<std::string, std::optional<Charset>>();
  auto found = cache->find(name);
  if (found == cache->end()) {
    Charset charset;
    std::optional<Charset> known;
    if (find_charset(name, &charset)) known = charset;
    // Names come from stored messages; a base of random names must not
    // grow the cache without bound.
    if (cache->size() >= 256) cache->clear();
    found = cache->emplace(name, known).first;
  }
  return found->second ? &*found->second : nullptr;
}

const Charset& known_charset(const std::string& name) {
  const Charset* charset = charset_named(name);
  if (charset == nullptr) throw py::value_error("unknown charset " + name);
  return *charset;
}

py::str steal_str(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

}  // namespace

py::str fs_str(std::string_view bytes) {
  return steal_str(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

std::string fs_bytes(py::handle value, const char* what) {
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      !py::hasattr(value, "__fspath__")) {
    throw py::type_error(std::string(what) + " must be str, bytes or os.PathLike, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  py::object path = py::module_::import("os").attr("fsencode")(value);
  return std::string(py::bytes(path));
}

py::str decode_text(std::string_view bytes, const std::string& charset) {
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  if (const char* codec = python_codec(charset)) {
    if (all_ascii(bytes)) return steal_str(PyUnicode_DecodeLatin1(bytes.data(), size, nullptr));
    if (PyObject* text = PyUnicode_Decode(bytes.data(), size, codec, "strict")) {
      return py::reinterpret_steal<py::str>(text);
    }
    // A byte this charset has no character for: the library's decoder
    // turns each one into U+FFFD the way every program here does.
    PyErr_Clear();
  }
  const Charset* known = charset_named(charset);
  if (known == nullptr) known = charset_named(kDefaultCharset);
  if (known == nullptr) {
    // No iconv for CP437 at all: the bytes are not lost, only shown as
    // Latin-1 would show them.
    return steal_str(PyUnicode_DecodeLatin1(bytes.data(), size, nullptr));
  }
  const Recoded recoded = decode_to_utf8(bytes, *known);
  return steal_str(PyUnicode_DecodeUTF8(recoded.text.data(),
                                        static_cast<Py_ssize_t>(recoded.text.size()), "replace"));
}

std::string encode_text(py::handle value, const std::string& name, const char* what) {
  if (py::isinstance<py::bytes>(value)) return std::string(py::reinterpret_borrow<py::bytes>(value));
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  const Charset& charset = known_charset(name);
  if (const char* codec = python_codec(charset.iconv_name)) {
    PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), codec, "strict");
    if (encoded == nullptr) throw py::error_already_set();
    return std::string(py::reinterpret_steal<py::bytes>(encoded));
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  Recoded recoded = encode_from_utf8(std::string_view(utf8, static_cast<size_t>(size)), charset);
  if (recoded.unmappable != 0) {
    throw py::value_error(std::string(what) + ": " + std::to_string(recoded.unmappable) +
                          " characters cannot be written in " + charset.iconv_name);
  }
  return std::move(recoded.text);
}

std::string chrs_line(const std::string& name) {
  const Charset& charset = known_charset(name);
  return "CHRS: " + charset.chrs_name + " " + std::to_string(charset.chrs_level);
}

std::string iconv_name_of(const std::string& name) { return known_charset(name).iconv_name; }

}  // namespace morvalen::python
