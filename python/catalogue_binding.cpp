// SPDX-License-Identifier: MIT
#include "python/catalogue_binding.h"

#include <pybind11/stl.h>

#include <memory>
#include <vector>

#include "msgbase/areas/config/area_catalogue.h"
#include "python/area_binding.h"
#include "python/convert.h"
#include "python/errors.h"

namespace morvalen::python {
namespace py = pybind11;
namespace {

// Gives Python the areas that a tosser's configuration declares, and leads from a tag to its base.
// load() turns the Python arguments into CatalogueOptions, fills an AreaCatalogue and raises
// ConfigError when that fails, so a Catalogue that reaches Python has loaded. From there tagged()
// resolves a tag to a TaggedArea: Catalogue.open() passes it on to open_area(), and
// find_tagged_area() does the same lookup for C++ callers on a catalogue loaded for that one call.
// The bound methods take the catalogue as const and nothing reloads it, which iterators into its
// entries depend on.
struct PyCatalogue {
  AreaCatalogue catalogue;
};

// An unknown name becomes a Python ValueError. load() calls this before it loads the catalogue, so
// a misspelt kind is reported without reading the configuration.
ConfigKind kind_named(const std::string& name) {
  ConfigKind kind = ConfigKind::kDetect;
  if (!parse_config_kind(name, &kind)) {
    throw py::value_error("kind must be \"detect\", \"fidoconfig\", \"crashmail\", \"areasbbs\" or "
                          "\"squish\", not \"" + name + "\"");
  }
  return kind;
}

std::vector<std::string> texts_of(const std::vector<ConfigProblem>& problems) {
  std::vector<std::string> texts;
  for (const ConfigProblem& problem : problems) texts.push_back(problem.text());
  return texts;
}

py::list str_list(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& text : texts) out.append(fs_str(text));
  return out;
}

// Loads the configuration with the GIL released (it reads files, maybe
// many); morvalen.ConfigError when it cannot be read.
std::unique_ptr<PyCatalogue> load(py::handle config, const std::string& kind,
                                  py::handle path_map, py::handle hudson_directory) {
  // Python objects are turned into plain C++ values in this part, while the GIL is still held. An
  // argument of None leaves its option at the default.
  CatalogueOptions options;
  if (!config.is_none()) options.path = fs_bytes(config, "config");
  options.kind = kind_named(kind);
  if (!path_map.is_none()) {
    for (auto item : py::reinterpret_borrow<py::dict>(path_map)) {
      // The dict {"C:\\FIDO": "/srv/fido"} gives one pair, DOS prefix first and local directory
      // second. Pairs keep the order in which the dict yields them.
      options.path_map.push_back({fs_bytes(item.first, "path_map"), fs_bytes(item.second, "path_map")});
    }
  }
  if (!hudson_directory.is_none()) options.hudson_directory = fs_bytes(hudson_directory, "hudson_directory");
  auto loaded = std::make_unique<PyCatalogue>();
  bool ok = false;
  {
    // The block ends right after the load, so the GIL is held again before an exception is raised
    // below. Nothing inside it may touch a Python object; it uses only options, loaded and ok.
    py::gil_scoped_release release;
    ok = loaded->catalogue.load(options);
  }
  if (!ok) {
    // The message carries only the first problem, while the exception gets the whole list. With
    // problems "a" and "b" the text is "the configuration could not be read: a" and the list holds
    // both.
    const std::vector<std::string> problems = texts_of(loaded->catalogue.errors());
    std::string text = "the configuration could not be read";
    if (!problems.empty()) text += ": " + problems.front();
    raise_config_error(text, problems);
  }
  return loaded;
}

// Bad and dupe areas count as echo, as does a value outside the enumeration. The switch has no
// default, so compilers that check enum switches can warn when a new kind is added.
MailType mail_type_of(CatalogueAreaKind kind) {
  switch (kind) {
    case CatalogueAreaKind::kNet: return MailType::net;
    case CatalogueAreaKind::kLocal: return MailType::local;
    case CatalogueAreaKind::kEcho:
    case CatalogueAreaKind::kBad:
    case CatalogueAreaKind::kDupe: break;
  }
  return MailType::echo;
}

// The area of an entry that has a base; ConfigError for one without.
TaggedArea tagged(const AreaCatalogue& catalogue, const std::string& tag) {
  // The pointer belongs to the catalogue and is null for an undeclared tag. Both checks below rely
  // on raise_config_error() not returning, since the entry is used straight after them.
  const CatalogueEntry* entry = catalogue.find(tag);
  if (entry == nullptr) {
    raise_config_error(catalogue.config_path() + " declares no area " + tag, {});
  }
  // Being declared is not enough: a passthrough area, for example, is in the catalogue but has no
  // area identifier to open.
  if (!entry->has_base()) {
    raise_config_error(entry->tag + " has no message base here: " + entry->no_base_reason(), {});
  }
  // The tag comes from the entry, not from the argument, so asking for "ru.linux" yields the
  // configuration's own spelling, such as "RU.LINUX".
  return TaggedArea{entry->tag, entry->area_id, mail_type_of(entry->kind)};
}

// Empty text stands for "not there" and becomes None. Both arms are spelt as py::object because
// the conditional needs one common type.
py::object optional_str(const std::string& text) {
  return text.empty() ? py::object(py::none()) : py::object(fs_str(text));
}

}  // namespace

TaggedArea find_tagged_area(const std::string& tag, py::handle config, const std::string& kind) {
  // Each call reads the configuration again, without a path map or Hudson directory. The catalogue
  // is destroyed on return, so the TaggedArea must not refer to its entries.
  std::unique_ptr<PyCatalogue> loaded = load(config, kind, py::none(), py::none());
  return tagged(loaded->catalogue, tag);
}

void register_catalogue(py::module_& module) {
  // AreaInfo is registered before Catalogue so that the signatures pybind11 generates for
  // Catalogue's methods can name it. No constructor is bound, so Python code cannot create one
  // itself.
  py::class_<CatalogueEntry>(module, "AreaInfo",
                             "One area a tosser's configuration declares (an entry of a Catalogue).")
      .def_property_readonly("tag", [](const CatalogueEntry& e) { return fs_str(e.tag); },
                             "The tag, as the configuration writes it: \"RU.LINUX\".")
      .def_property_readonly("kind", [](const CatalogueEntry& e) { return area_kind_name(e.kind); },
                             "What the tosser uses it for: \"echo\", \"net\", \"local\", \"bad\" or "
                             "\"dupe\".")
      .def_property_readonly("format", [](const CatalogueEntry& e) { return fs_str(e.format_name); },
                             "The base's format: \"JAM\", \"Squish\", \"*.MSG directory\", ..., "
                             "\"passthrough\", or one this library does not read (\"Goldbase\").")
      .def_property_readonly("area_id", [](const CatalogueEntry& e) { return optional_str(e.area_id); },
                             "The area identifier of its base, what morvalen.open() takes; None "
                             "when it has no base here (see no_base_reason).")
      .def_property_readonly("base_path", [](const CatalogueEntry& e) { return optional_str(e.base_path); },
                             "Where the configuration puts the base (after variables and path "
                             "mapping); None for a passthrough area.")
      .def_property_readonly("description",
                             [](const CatalogueEntry& e) { return fs_str(e.description); },
                             "Its description, or \"\".")
      .def_property_readonly("passthrough", [](const CatalogueEntry& e) { return e.passthrough; },
                             "True for an area the tosser only passes on (no base).")
      .def_property_readonly("no_base_reason",
                             [](const CatalogueEntry& e) { return optional_str(e.no_base_reason()); },
                             "Why it has no area_id (\"passthrough area (no message base)\", an "
                             "unmapped DOS path, ...); None when it has one.")
      .def_property_readonly("defined_at",
                             [](const CatalogueEntry& e) { return fs_str(e.defined_at.text()); },
                             "Where it is declared: \"file:line\".")
      .def("__repr__", [](const CatalogueEntry& e) {
        // The identifier and the space before it are left out for an area without a base, giving
        // for example "<morvalen.AreaInfo JUNK passthrough>".
        return fs_str("<morvalen.AreaInfo " + e.tag + " " + e.format_name +
                      (e.has_base() ? " " + e.area_id : std::string()) + ">");
      });

  py::class_<PyCatalogue>(module, "Catalogue", R"(The areas a tosser's own configuration declares, by tag.

    Catalogue(config=None, kind="detect", *, path_map=None, hudson_directory=None)

config is the configuration file; None reads the kind's default location
($FIDOCONFIG or /etc/fido/config for fidoconfig, $CMCONFIGFILE or
/etc/ftn/crashmail.prefs for crashmail). kind is "detect", "fidoconfig",
"crashmail", "areasbbs" or "squish". path_map maps DOS path prefixes of the
configuration to directories here ({"C:\\FIDO": "/srv/fido"});
hudson_directory is the Hudson base that areas.bbs board numbers name.
Raises morvalen.ConfigError when the configuration cannot be read.

    for area in morvalen.Catalogue("/etc/fido/config"):
        print(area.tag, area.area_id))")
      .def(py::init([](py::handle config, const std::string& kind, py::handle path_map,
                       py::handle hudson_directory) {
             // The new Python object takes over the returned unique_ptr. If load() throws, no
             // Catalogue object comes into being.
             return load(config, kind, path_map, hudson_directory);
           }),
           py::arg("config") = py::none(), py::arg("kind") = "detect", py::kw_only(),
           py::arg("path_map") = py::none(), py::arg("hudson_directory") = py::none())
      .def_property_readonly("path", [](const PyCatalogue& c) { return fs_str(c.catalogue.config_path()); },
                             "The configuration file read first.")
      .def_property_readonly("kind", [](const PyCatalogue& c) { return config_kind_name(c.catalogue.kind()); },
                             "Its kind, after detection: \"fidoconfig\", \"crashmail\", \"areasbbs\" "
                             "or \"squish\".")
      .def_property_readonly("warnings",
                             [](const PyCatalogue& c) { return str_list(texts_of(c.catalogue.warnings())); },
                             "What was read but is worth knowing, as \"file:line: message\" (an "
                             "undefined variable, an area whose base cannot be named here).")
      .def_property_readonly("areas",
                             [](const PyCatalogue& c) { return c.catalogue.entries(); },
                             "Every area, in the order of the configuration (a list of AreaInfo).")
      .def("__len__", [](const PyCatalogue& c) { return c.catalogue.entries().size(); })
      .def(
          "__iter__",
          [](const PyCatalogue& c) {
            // The iterator walks the catalogue's own entries rather than a copy, so keep_alive
            // ties the catalogue's life to it. Without that, iterating over a temporary, as in
            // "for area in morvalen.Catalogue(...)", would read freed memory.
            return py::make_iterator(c.catalogue.entries().begin(), c.catalogue.entries().end());
          },
          py::keep_alive<0, 1>())
      .def(
          "find",
          [](const PyCatalogue& c, const std::string& tag) -> py::object {
            const CatalogueEntry* entry = c.catalogue.find(tag);
            // py::cast() of a reference makes a copy, so the AreaInfo stays valid after the
            // Catalogue is gone.
            return entry == nullptr ? py::object(py::none()) : py::cast(*entry);
          },
          py::arg("tag"), "The area of this tag (letter case ignored), or None.")
      .def(
          "__getitem__",
          [](const PyCatalogue& c, const std::string& tag) {
            const CatalogueEntry* entry = c.catalogue.find(tag);
            // A missing tag is a KeyError here, as for a dict, where find() gives None and open()
            // raises ConfigError.
            if (entry == nullptr) throw py::key_error(tag);
            return *entry;
          },
          py::arg("tag"))
      .def("__contains__",
           [](const PyCatalogue& c, const std::string& tag) { return c.catalogue.find(tag) != nullptr; })
      .def(
          "match",
          [](const PyCatalogue& c, const std::string& mask) {
            std::vector<CatalogueEntry> found;
            // match() yields pointers into the catalogue; the entries are copied so that the
            // resulting list does not depend on it. No match gives an empty list.
            for (const CatalogueEntry* entry : c.catalogue.match(mask)) found.push_back(*entry);
            return found;
          },
          py::arg("mask"),
          "The areas whose tags match the mask (\"RU.*\", \"?\" for one character; letter case "
          "ignored), in configuration order.")
      .def(
          "open",
          [](const PyCatalogue& c, const std::string& tag, const std::string& mode) {
            // The tag is resolved first, so an unknown area or one without a base raises
            // ConfigError before mode is looked at.
            return open_area(tagged(c.catalogue, tag), mode);
          },
          py::arg("tag"), py::arg("mode") = "r",
          "Opens the base of the area of this tag, as morvalen.open() does; ConfigError when the "
          "catalogue has no such area or the area no base.");
}

}  // namespace morvalen::python
