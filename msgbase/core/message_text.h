// SPDX-License-Identifier: MIT
// The rules of a message's text that every format shares, written once:
// where lines end, which lines are control lines and which belong to the
// SEEN-BY/PATH trailer, how a text is split into those parts and put
// together again, and the word-wrapping display line reader.
//
// Line ends. A text line ends at CR, at LF, at CR LF (one end, not two) and
// at the soft line end 0x8D; a NUL ends it too (the formats whose texts end
// at a NUL never deliver what follows, and a NUL inside a line is nothing a
// reader could show). Splitting never changes the bytes of the body: only
// whole control and trailer lines, with their line ends, are taken out.
#ifndef MORVALEN_MSGBASE_CORE_MESSAGE_TEXT_H_
#define MORVALEN_MSGBASE_CORE_MESSAGE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/core/message.h"

namespace morvalen {

inline constexpr char kControlMark = '\x01';

// Past the longest text a format writes (Hudson: 65535 blocks of 255
// characters): a damaged base whose text never ends must not hold a reader.
inline constexpr size_t kMaxTextBytes = 64 * 1024 * 1024;

// True for the bytes that end a text line (see above).
constexpr bool ends_text_line(uint8_t c) {
  return c == 0x0D || c == 0x0A || c == 0x8D || c == 0x00;
}

// The keyword of a control line (without its 0x01): the characters before
// the first ":" or space ("MSGID", "SEEN-BY", "Via", "FLAGS").
std::string_view control_keyword(std::string_view line);
// What follows the keyword, its ":" and the spaces after them.
std::string_view control_value(std::string_view line);

// A line that FidoNet mail carries after the body rather than before it:
// SEEN-BY (which stands in a text as an ordinary line, without 0x01), PATH
// and Via (control lines). `line` is without any 0x01 mark.
bool is_trailer_line(std::string_view line);

// A trailer line as a text holds it: SEEN-BY as it is, the others behind
// 0x01.
std::string trailer_line_in_text(std::string_view line);

// The parts of a stored text.
struct TextParts {
  std::vector<std::string> control_lines;  // without 0x01
  std::vector<std::string> trailer;        // without 0x01
  // The body, a view into the text given to split_text when the body is
  // one stretch of it (control lines only before it), else into `owned`.
  std::string_view body;
  std::string owned;
};

// Splits a stored text: every line that begins with 0x01 is a control line,
// except the PATH and Via lines of the trailer; the trailer is the run of
// SEEN-BY, PATH and Via lines that ends the text; the body is the rest,
// byte for byte. `apart` are control lines a format keeps outside its
// text (JAM's header fields, Squish's control area), in their stored
// order, as a text would hold them without 0x01; they come first, and
// those of them that are trailer lines go to the trailer, first. The
// result's body views `text` (or the result's own copy): keep `text`
// alive and unmoved while the view is used.
void split_text(std::string_view text, const std::vector<std::string>& apart, TextParts* parts);
// The same, taking the strings of `apart` instead of copying them: it is
// left holding strings the parts' lists held before, for a reader that
// splits one text after another to fill again.
void split_text_taking_apart(std::string_view text, std::vector<std::string>* apart, TextParts* parts);

// The text of a message as the formats that keep everything in their text
// store it: each control line as 0x01, the line and CR; the body as it is
// (a CR added when it does not end a line and a trailer follows); each
// trailer line as trailer_line_in_text and CR.
std::string compose_text(const std::vector<std::string>& control_lines, std::string_view body,
                         const std::vector<std::string>& trailer);

// The word-wrapping display line reader over a text held whole: the rule
// of the interface's get_line, in one place for every format.
//
// A CR ends the line and is not stored; 0x00, LF and the soft line end 0x8D
// are dropped and do not count. A line that fills `max` is cut after its
// last space (or, without a space, at `max`), and what follows comes in the
// next line, which then loses one leading space. The reader's state is
// the read position, whether the text has ended, and whether the last line
// was wrapped; a caller that moves the read position itself (the
// interface's set_text_position) sets `position` and clears `ended`.
struct DisplayLineReader {
  // When `ended` turns true. kAfterEmptyRead: only once a read finds no
  // character left (a last line without CR comes back with `ended` true).
  // kWithLastCharacter: as soon as the last character has been read, so a
  // last line ended by CR also comes back with `ended` true.
  // kAfterEmptyLine: as kAfterEmptyRead for next_char, but a line that
  // found characters before the end comes back with `ended` false, and
  // only the empty line after it ends the text.
  enum class End : uint8_t { kAfterEmptyRead, kWithLastCharacter, kAfterEmptyLine };

  std::string_view text;
  End end = End::kAfterEmptyRead;
  size_t position = 0;
  bool ended = false;
  bool wrapped = false;  // the last line did not end at a CR

  // One character, as the interface's get_char gives it: 0 once none is
  // left.
  uint8_t next_char();
  // The next display line of at most `max` characters.
  std::string next_line(size_t max);
};

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_MESSAGE_TEXT_H_
