// SPDX-License-Identifier: MIT
#include "python/message_binding.h"

#include <datetime.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "msgbase/core/charset.h"
#include "python/convert.h"

namespace morvalen::python {
namespace py = pybind11;
namespace {

// Looks at the start of the line only, so it tells that a line is meant to name a charset, not
// that the charset is a known one. named_charset relies on that difference.
bool names_charset(std::string_view line) {
  return line.starts_with("CHRS") || line.starts_with("CHARSET") || line.starts_with("CODEPAGE");
}

// The list is created at its full length with empty slots, so the loop has to fill each index
// before the list is handed out.
py::list decoded_lines(const std::vector<std::string>& lines, const std::string& charset) {
  py::list out(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) out[i] = decode_text(lines[i], charset);
  return out;
}

// ---- Dates ----

// A datetime of the stored fields, aware of `offset_minutes` when given;
// None for "not dated" and for fields that are no date (a damaged base).
py::object to_datetime(const DateTime& when, std::optional<int> offset_minutes) {
  // Year 0 is the mark of an undated message, tested before anything else so that it never reaches
  // the datetime constructor.
  if (when.year == 0) return py::none();
  // Py_None as the zone makes a naive datetime. zone is only a borrowed pointer; zone_holder owns
  // the timezone object and must outlive the constructor call below.
  PyObject* zone = Py_None;
  py::object zone_holder;
  if (offset_minutes) {
    // The offset is passed as seconds and may be negative, which the call normalises: -300 minutes
    // is -18000 seconds and becomes -1 day plus 68400 seconds.
    py::object delta = py::reinterpret_steal<py::object>(PyDelta_FromDSU(0, *offset_minutes * 60, 0));
    if (!delta) throw py::error_already_set();
    zone_holder = py::reinterpret_steal<py::object>(PyTimeZone_FromOffset(delta.ptr()));
    if (!zone_holder) throw py::error_already_set();
    zone = zone_holder.ptr();
  }
  PyObject* made = PyDateTimeAPI->DateTime_FromDateAndTime(
      when.year, when.month, when.day, when.hour, when.minute, when.second, 0, zone,
      PyDateTimeAPI->DateTimeType);
  // The constructor checks the ranges, so a stored month of 13 or a 31st of February ends here.
  // The pending ValueError must be cleared, or Python would find an error set beside a valid
  // return value.
  if (made == nullptr) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(made);
}

// "TZUTC: 0100" or "TZUTC: -0500", as FidoNet writes the offset.
std::string tzutc_line(int offset_minutes) {
  // The sign is split off before dividing, so that it is written once and both parts print as
  // plain digits: -330 gives 330, then 05 and 30, and the line reads "TZUTC: -0530". A positive
  // offset gets no plus sign.
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[32];
  std::snprintf(text, sizeof text, "TZUTC: %s%02d%02d", offset_minutes < 0 ? "-" : "",
                magnitude / 60, magnitude % 60);
  return text;
}

// The stored fields of a datetime, and its offset from UTC when it is aware.
DateTime from_datetime(py::handle value, std::optional<int>* offset_minutes) {
  // The field macros below read the object's memory directly without checking its type, so this
  // test has to come first.
  if (!PyDateTime_Check(value.ptr())) {
    throw py::type_error("written must be a datetime.datetime or None, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  DateTime when;
  when.year = static_cast<uint16_t>(PyDateTime_GET_YEAR(value.ptr()));
  when.month = static_cast<uint16_t>(PyDateTime_GET_MONTH(value.ptr()));
  when.day = static_cast<uint16_t>(PyDateTime_GET_DAY(value.ptr()));
  when.hour = static_cast<uint16_t>(PyDateTime_DATE_GET_HOUR(value.ptr()));
  when.minute = static_cast<uint16_t>(PyDateTime_DATE_GET_MINUTE(value.ptr()));
  when.second = static_cast<uint16_t>(PyDateTime_DATE_GET_SECOND(value.ptr()));
  // A naive datetime answers None here, and *offset_minutes is then left as the caller set it,
  // which is how message_from_arguments knows that there is no offset to write.
  py::object offset = value.attr("utcoffset")();
  if (!offset.is_none()) {
    const double seconds = py::cast<double>(offset.attr("total_seconds")());
    // The cast drops the fraction and the next line multiplies back to notice it: an offset of
    // 5:30:30 is 19830 seconds, gives 330 minutes, and 330 * 60 is 19800, so it is refused. TZUTC
    // has room for hours and minutes only.
    const int minutes = static_cast<int>(seconds / 60);
    if (minutes * 60 != seconds || minutes > 14 * 60 || minutes < -14 * 60) {
      throw py::value_error("written: a UTC offset of whole minutes within 14 hours is needed");
    }
    *offset_minutes = minutes;
  }
  return when;
}

// ---- Addresses ----

// "zone:net/node.point", zone and point optional (0 when not given); an
// "@domain" after it is allowed and dropped. ValueError for anything else.
NetAddress address_from(py::handle value, const char* what) {
  // None means no address and gives a default NetAddress, without an error.
  if (value.is_none()) return {};
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(what) + " must be an address like \"2:250/1.3\", not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  const std::string text = py::cast<std::string>(value);
  std::string_view rest = text;
  // Cut before parsing, so the domain is not looked at: "2:250/1@fidonet" is parsed as "2:250/1".
  if (const size_t at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);
  // Takes a decimal number of 0 to 65535 off the front of rest. It fails when there is no digit or
  // the value is too large, and then leaves rest and *out as they were.
  auto number = [&](uint16_t* out) {
    size_t digits = 0;
    uint32_t n = 0;
    // The test on n stops the loop at the first value past the range, so n is at most 65535 * 10 +
    // 9 and cannot overflow 32 bits however many digits follow.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && n <= 65535) {
      n = n * 10 + static_cast<uint32_t>(rest[digits] - '0');
      ++digits;
    }
    if (digits == 0 || n > 65535) return false;
    *out = static_cast<uint16_t>(n);
    rest.remove_prefix(digits);
    return true;
  };
  NetAddress address;
  uint16_t first = 0;
  // The first number may be a zone or a net, and only the character after it tells. In "2:250/1.3"
  // the colon makes 2 the zone and 250 is read next as the net; in "250/1" there is no colon, so
  // 250 is the net and the zone stays 0.
  bool ok = number(&first);
  if (ok && !rest.empty() && rest.front() == ':') {
    address.zone = first;
    rest.remove_prefix(1);
    ok = number(&first);
  }
  address.net = first;
  // The slash and the node are required, so "2:250" is refused. Once ok is false the later steps
  // are skipped and the single error below reports it.
  ok = ok && !rest.empty() && rest.front() == '/';
  if (ok) {
    rest.remove_prefix(1);
    ok = number(&address.node);
  }
  if (ok && !rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    ok = number(&address.point);
  }
  // Text left over is an error as well, so "2:250/1.3x" is refused and not cut short.
  if (!ok || !rest.empty()) {
    throw py::value_error(std::string(what) + ": \"" + text +
                          "\" is no FidoNet address (zone:net/node.point)");
  }
  return address;
}

// ---- Texts ----

// A str text with Python's line ends ("\n", "\r\n") ending its lines in CR
// as FidoNet stores them.
py::object fidonet_line_ends(py::handle text) {
  // Bytes pass through unchanged, because the caller has already chosen how they are stored. Other
  // types pass too, and encode_text then raises the TypeError for them.
  if (!py::isinstance<py::str>(text)) return py::reinterpret_borrow<py::object>(text);
  py::object value = py::reinterpret_borrow<py::object>(text);
  // The pair has to be replaced first: turning "\n" into "\r" first would make "a\r\nb" into
  // "a\r\rb", with an empty line that was not there.
  return value.attr("replace")("\r\n", "\r").attr("replace")("\n", "\r");
}

std::vector<std::string> encoded_lines(py::handle lines, const std::string& charset,
                                       const char* what) {
  std::vector<std::string> out;
  if (lines.is_none()) return out;
  // A str or bytes is itself iterable, so without this test a single line would be taken apart and
  // each character treated as a line.
  if (py::isinstance<py::str>(lines) || py::isinstance<py::bytes>(lines)) {
    throw py::type_error(std::string(what) + " must be a list of lines, not one line");
  }
  for (py::handle line : py::iter(lines)) out.push_back(encode_text(line, charset, what));
  return out;
}

bool beyond_ascii(const std::string& bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The charset that control lines name, if one of them names one.
std::optional<std::string> named_charset(const std::vector<std::string>& control_lines) {
  // A line that names a charset counts even when charset_in finds no known one in it; the result
  // is then kDefaultCharset and not nullopt. nullopt means that no line tries to name one, and
  // message_from_arguments adds a CHRS line only in that case.
  for (const std::string& line : control_lines) {
    if (names_charset(line)) {
      Charset charset;
      return charset_in(control_lines, &charset) ? charset.iconv_name : std::string(kDefaultCharset);
    }
  }
  return std::nullopt;
}

// Indexed by the numeric value of Attribute, which the loops here take to run from 0 to
// kAttributeCount - 1. The strings are built on the first call and shared by each set made
// afterwards.
const std::array<py::object*, kAttributeCount>& attribute_names() {
  // Kept for the process's life, as the interpreter's own strings are.
  static const std::array<py::object*, kAttributeCount> names = [] {
    std::array<py::object*, kAttributeCount> made{};
    for (size_t i = 0; i < kAttributeCount; ++i) {
      const std::string_view name = attribute_name(static_cast<Attribute>(i));
      made[i] = new py::object(py::reinterpret_steal<py::object>(
          PyUnicode_InternFromString(std::string(name).c_str())));
    }
    return made;
  }();
  return names;
}

py::frozenset attribute_set(Attributes attributes) {
  py::set names;
  for (size_t i = 0; i < kAttributeCount; ++i) {
    if (attributes.has(static_cast<Attribute>(i))) names.add(*attribute_names()[i]);
  }
  return py::frozenset(names);
}

// The names go through repr(), which quotes them and escapes control characters, so a message with
// odd bytes in its subject still prints on one line.
std::string describe(PyMessage& self) {
  std::string text = "<morvalen.Message key=" + std::to_string(self.message.stored_number) +
                     " number=" + std::to_string(self.message.number) + " from=";
  text += std::string(py::repr(decode_text(self.message.from, self.charset_name())));
  text += " subject=";
  text += std::string(py::repr(decode_text(self.message.subject, self.charset_name())));
  return text + ">";
}

}  // namespace

// An empty charset means that it has not been worked out yet. The first call stores it and later
// ones reuse it, so a change to the message's control lines after that would not be noticed.
const std::string& PyMessage::charset_name() {
  if (charset.empty()) charset = message.charset();
  return charset;
}

// The Python object takes over the unique_ptr, and with it the message. This fits the class
// registration below, which names no other holder type.
py::object wrap_message(Message&& message) {
  auto held = std::make_unique<PyMessage>();
  held->message = std::move(message);
  return py::cast(std::move(held));
}

Attributes attributes_from_names(py::handle names, const char* what) {
  Attributes attributes;
  if (names.is_none()) return attributes;
  // Refused for the same reason as in encoded_lines: iterating a str would look up its single
  // letters as names.
  if (py::isinstance<py::str>(names)) {
    throw py::type_error(std::string(what) + " must be a collection of names, not one str");
  }
  for (py::handle item : py::iter(names)) {
    if (!py::isinstance<py::str>(item)) {
      throw py::type_error(std::string(what) + ": attribute names are str");
    }
    std::string name = py::cast<std::string>(item);
    // Lets callers write "kill_sent" for "kill-sent". Only this copy changes; the error below
    // quotes the name as it was given.
    for (char& c : name) c = c == '_' ? '-' : c;
    std::optional<Attribute> attribute = attribute_named(name);
    if (!attribute) {
      std::string known;
      for (size_t i = 0; i < kAttributeCount; ++i) {
        known += (i ? ", " : "") + std::string(attribute_name(static_cast<Attribute>(i)));
      }
      throw py::value_error(std::string(what) + ": no attribute \"" + py::cast<std::string>(item) +
                            "\" (there are " + known + ")");
    }
    attributes.set(*attribute);
  }
  return attributes;
}

// Encodes a new value in the charset the message already declares, so that the field reads back
// correctly beside the ones left alone. A character which that charset lacks raises an error
// instead of being replaced.
std::string field_for_message(py::handle value, const Message& message, const char* what) {
  return encode_text(value, message.charset(), what);
}

// Settles the charset first, then encodes the fields with it, and adds the TZUTC and CHRS lines
// that are needed but not given. Any argument that does not fit raises, so no half-built message
// is returned.
Message message_from_arguments(const MessageArguments& a) {
  Message message;
  // The control lines first: they may name the charset of everything else.
  // A line that names one is ASCII, so they can be looked at as UTF-8.
  const py::object lines = a.control_lines.is_none() || py::isinstance<py::str>(a.control_lines) ||
                                  py::isinstance<py::bytes>(a.control_lines)
                              ? a.control_lines
                              : py::list(a.control_lines);
  // An iterable has been copied into a list above because the lines may be encoded twice, and a
  // generator would be empty the second time. None, str and bytes are kept as they are for
  // encoded_lines to handle.
  std::vector<std::string> control_lines = encoded_lines(lines, "UTF-8", "control_lines");
  std::optional<std::string> named = named_charset(control_lines);
  const bool charset_given = !a.charset.is_none();
  std::string given;
  if (charset_given) {
    if (!py::isinstance<py::str>(a.charset)) throw py::type_error("charset must be a str or None");
    // Turned into the iconv name so that it can be compared with the one from the control lines:
    // "IBMPC" becomes "CP437" and agrees with a line that names CP437.
    given = iconv_name_of(py::cast<std::string>(a.charset));
  }
  // Both sources may be given as long as they agree. Otherwise the texts would be stored in one
  // charset and announced as another.
  if (named && charset_given && *named != given) {
    throw py::value_error("charset " + py::cast<std::string>(a.charset) +
                          " differs from the one the control lines name (" + *named + ")");
  }
  // The control lines decide first, then the charset argument, then CP437, which is also what a
  // reader assumes for a message that names none.
  const std::string charset = named ? *named : charset_given ? given : std::string("CP437");
  // The first pass encoded the lines as UTF-8 only to look for a charset name. Unless that is the
  // charset, they must be encoded again: "é" is two bytes in UTF-8 but one in CP437.
  if (charset != "UTF-8") control_lines = encoded_lines(lines, charset, "control_lines");

  message.from = encode_text(a.sender, charset, "sender");
  message.to = encode_text(a.to, charset, "to");
  message.subject = encode_text(a.subject, charset, "subject");
  // Line ends are changed while the text is still a str, before it becomes bytes in the chosen
  // charset.
  message.text = encode_text(fidonet_line_ends(a.text), charset, "text");
  message.trailer = encoded_lines(a.trailer, charset, "trailer");
  message.orig = address_from(a.orig, "orig");
  message.dest = address_from(a.dest, "dest");
  message.attributes = attributes_from_names(a.attributes, "attributes");
  message.reply_to = a.reply_to;
  message.next_reply = a.next_reply;

  std::optional<int> offset;
  if (!a.written.is_none()) message.written = from_datetime(a.written, &offset);
  bool has_tzutc = false;
  for (const std::string& line : control_lines) has_tzutc = has_tzutc || line.starts_with("TZUTC");
  // A TZUTC line from the caller wins, so a message never gets a second one from here. With none,
  // a datetime at UTC+1 adds "TZUTC: 0100"; a naive one adds nothing.
  if (offset && !has_tzutc) control_lines.push_back(tzutc_line(*offset));

  // Without a charset line, one is added if the caller chose a charset or if a str was encoded to
  // bytes of 0x80 and above. Plain ASCII needs none, as it reads the same in either case. Fields
  // given as bytes do not count, since their charset is not known here.
  if (!named) {
    bool encoded_beyond_ascii = false;
    // The two arrays run in parallel: each argument stands at the same index as the field it was
    // encoded into.
    const py::handle texts[] = {a.sender, a.to, a.subject, a.text};
    const std::string* stored[] = {&message.from, &message.to, &message.subject, &message.text};
    for (size_t i = 0; i < 4; ++i) {
      encoded_beyond_ascii =
          encoded_beyond_ascii || (py::isinstance<py::str>(texts[i]) && beyond_ascii(*stored[i]));
    }
    if (charset_given || encoded_beyond_ascii) control_lines.push_back(chrs_line(charset));
  }
  // Moved in last, because the steps above may still append lines to the local list.
  message.control_lines = std::move(control_lines);
  return message;
}

void register_messages(py::module_& module) {
  // Fills the PyDateTimeAPI pointer, which datetime.h keeps separately for each source file that
  // includes it. to_datetime and from_datetime depend on it, so it has to happen before any
  // message is read or built. The macro returns nothing; a failed import shows only as a null
  // pointer.
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();

  // No constructor is defined, so Python code cannot make a Message itself; instances come from
  // wrap_message. The getters take a non-const reference because charset_name() stores its result
  // in the object.
  py::class_<PyMessage>(module, "Message", R"(One stored message, as a walk, area[key] or find_msgid() gives it.

Texts are decoded from the message's charset (the one its CHRS, CHARSET or
CODEPAGE control line names, else CP437); a byte the charset has no
character for becomes U+FFFD. `raw` has the body's bytes as stored. Lines
of the body end in "\r", as FidoNet stores them. Each value is made when it
is first asked for.)")
      .def_property_readonly(
          "number", [](PyMessage& self) { return self.message.number; },
          "The number shown to people (in Squish its position in the base, which moves after a "
          "removal; elsewhere the key).")
      .def_property_readonly(
          "key", [](PyMessage& self) { return self.message.stored_number; },
          "The stored number: what area[key], update(), remove() and walk(start=) take. It never "
          "moves while the message lives.")
      .def_property_readonly(
          "sender", [](PyMessage& self) { return decode_text(self.message.from, self.charset_name()); },
          "The sender's name.")
      .def_property_readonly(
          "to", [](PyMessage& self) { return decode_text(self.message.to, self.charset_name()); },
          "The addressee's name.")
      .def_property_readonly(
          "subject", [](PyMessage& self) { return decode_text(self.message.subject, self.charset_name()); },
          "The subject.")
      .def_property_readonly(
          "orig", [](PyMessage& self) { return to_string(self.message.orig); },
          "Where it was written: \"2:250/1.3\" (\".point\" only when not 0).")
      .def_property_readonly(
          "dest", [](PyMessage& self) { return to_string(self.message.dest); },
          "Where it goes (netmail): \"2:250/1\".")
      .def_property_readonly(
          "written",
          [](PyMessage& self) { return to_datetime(self.message.written, self.message.utc_offset_minutes()); },
          "When it was written, as the writer's clock showed it: a datetime aware of the writer's "
          "offset from UTC where a TZUTC control line gives it, else naive; None when the message "
          "is not dated or its date is no date.")
      .def_property_readonly(
          "arrived",
          [](PyMessage& self) {
            // Passes no offset, so the datetime is naive even if the message has a TZUTC line:
            // that line describes the writer's clock, not this system's.
            return self.message.arrived ? to_datetime(*self.message.arrived, std::nullopt) : py::none();
          },
          "When it reached this system, by this system's clock (naive), where the format keeps it; "
          "else None.")
      .def_property_readonly(
          "attributes", [](PyMessage& self) { return attribute_set(self.message.attributes); },
          "Its attributes, a frozenset of names: \"local\", \"received\", \"private\", \"crash\", "
          "\"kill-sent\", \"sent\", \"file-attach\", \"receipt-request\", \"audit-request\", "
          "\"is-receipt\", \"file-request\", \"echoed\".")
      .def_property_readonly(
          "control_lines",
          [](PyMessage& self) { return decoded_lines(self.message.control_lines, self.charset_name()); },
          "The control lines (kludges) without their 0x01 mark, in stored order: "
          "[\"MSGID: 2:250/1 1a2b3c4d\", \"TZUTC: 0100\", ...].")
      .def_property_readonly(
          "trailer",
          [](PyMessage& self) { return decoded_lines(self.message.trailer, self.charset_name()); },
          "The lines after the body: \"SEEN-BY: 250/1 2\", \"PATH: 250/1\", \"Via ...\".")
      .def_property_readonly(
          "text", [](PyMessage& self) { return decode_text(self.message.text, self.charset_name()); },
          "The body, decoded from the message's charset; without control lines and trailer. Lines "
          "end in \"\\r\" (str.splitlines() splits them).")
      .def_property_readonly(
          "raw", [](PyMessage& self) { return py::bytes(self.message.text); },
          "The body's bytes as stored (lines end in CR).")
      .def_property_readonly(
          "charset", [](PyMessage& self) { return self.charset_name(); },
          "The charset its texts are decoded from, as iconv names it: \"CP437\", \"CP866\", \"UTF-8\".")
      .def_property_readonly(
          "reply_to", [](PyMessage& self) { return self.message.reply_to; },
          "The key of the message this one answers; 0 for none.")
      .def_property_readonly(
          "next_reply", [](PyMessage& self) { return self.message.next_reply; },
          "The key of the next message in its reply chain; 0 for none.")
      .def_property_readonly(
          "text_incomplete", [](PyMessage& self) { return self.message.text_incomplete; },
          "True when the base could not give the whole text (damage): do not move or delete mail "
          "on it.")
      .def(
          "control",
          [](PyMessage& self, const std::string& keyword) -> py::object {
            // The test is for presence and not for content, so a value that is there but empty is
            // returned as an empty str and not as None.
            std::optional<std::string> value = self.message.control(keyword);
            if (!value) return py::none();
            return decode_text(*value, self.charset_name());
          },
          py::arg("keyword"),
          "The value of the first control line with this keyword (\"MSGID\", \"REPLY\", "
          "\"TZUTC\"), or None.")
      .def("__repr__", &describe);
}

}  // namespace morvalen::python
