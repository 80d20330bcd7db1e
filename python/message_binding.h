// SPDX-License-Identifier: MIT
// morvalen.Message, a message as Python sees it, and the message a call of
// append() describes with its keyword arguments.
#ifndef MORVALEN_PYTHON_MESSAGE_BINDING_H_
#define MORVALEN_PYTHON_MESSAGE_BINDING_H_

#include <pybind11/pybind11.h>

#include <string>

#include "morvalen/morvalen.h"

namespace morvalen::python {

// What a morvalen.Message holds: the message as the library gave it. The
// Python values (decoded texts, datetimes, sets) are made when asked for,
// so that a walk that looks at one field pays for that field only.
struct PyMessage {
  Message message;
  std::string charset;  // its charset's iconv name, once asked for

  // Message::charset(), remembered.
  const std::string& charset_name();
};

// Defines morvalen.Message in `module`.
void register_messages(pybind11::module_& module);

// A morvalen.Message holding `message`.
pybind11::object wrap_message(Message&& message);

// The keyword arguments of append(), as Python gave them.
struct MessageArguments {
  pybind11::object sender, to, subject;        // str or bytes
  pybind11::object orig, dest;                 // "2:250/1.3" or None
  pybind11::object written;                    // datetime or None
  pybind11::object attributes;                 // iterable of names
  pybind11::object control_lines, trailer;     // iterables of str or bytes
  pybind11::object text;                       // str or bytes
  pybind11::object charset;                    // str or None
  int64_t reply_to = 0;
  int64_t next_reply = 0;
};

// The message to store. A str is encoded in the message's charset: the
// one its control lines name, else `charset`, else CP437; a CHRS line is
// added when `charset` is given or the encoded texts hold bytes beyond
// ASCII. An aware `written` adds its TZUTC line. TypeError and ValueError
// (UnicodeEncodeError among them) for arguments that make no message.
Message message_from_arguments(const MessageArguments& arguments);

// The attributes of an iterable of names ("private", "kill-sent" or
// "kill_sent"); ValueError for a name that is none.
Attributes attributes_from_names(pybind11::handle names, const char* what);

// A text for a header field of the message `message` already stored: a str
// in that message's charset, bytes as they are.
std::string field_for_message(pybind11::handle value, const Message& message, const char* what);

}  // namespace morvalen::python

#endif  // MORVALEN_PYTHON_MESSAGE_BINDING_H_
