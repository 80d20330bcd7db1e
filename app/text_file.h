// SPDX-License-Identifier: MIT
// The notifier's own text files (log, marker, configuration, extracted
// messages) and the console. Every file is opened and closed within one
// call, so nothing is lost when the run stops early. Paths go through the
// platform layer: "\" or "/" separate directories and letter case is
// ignored when a name does not exist as spelled; a new file is created as
// spelled.
//
// A failure to write (or to open for reading) one of these files is fatal:
// it ends the run with the I/O error number as exit code.
#ifndef MORVALEN_APP_TEXT_FILE_H_
#define MORVALEN_APP_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morvalen::notifier {

// True at the first directory entry matching `path` (wildcards allowed in
// its last element) that is not a directory: an existing file.
bool is_file_present(const std::string& path);

// The names of the files in `directory` (not those beginning with "."),
// from one listing: a name is listed when is_file_present finds it there.
// None when the directory does not exist. `spelled` (if given) gets the
// directory as the file system spells it.
std::vector<std::string> file_names_in(const std::string& directory, std::string* spelled = nullptr);

// Deletes the file when it is present; every failure is ignored.
void erase_file(const std::string& path);

// Appends `text` and CR LF to the file, creating it when missing. An
// end-of-file mark 0x1A within the last 128 bytes cuts the file there first.
// An empty path does nothing.
void append_line(const std::string& path, const std::string& text);

// Line n (from 1) of the file, at most 255 characters; empty when the file
// is missing or shorter.
std::string read_file_line(const std::string& path, uint16_t n);

// Reads a text file line by line through a small buffer. A line ends at
// CR LF, LF or a lone CR; 0x1A ends the file. At most 255 characters of a
// line are kept, the rest is passed over.
class TextFileReader {
 public:
  TextFileReader();
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  uint16_t open(const std::string& path);  // a DOS error number
  // False at the end of the file.
  bool read_line(std::string* line);
  uint16_t close();

 private:
  bool next_byte(uint8_t* byte);
  bool peek_byte(uint8_t* byte);

  platform::Handle handle_ = platform::kNoHandle;
  std::vector<uint8_t> buffer_;
  uint32_t filled_ = 0;
  uint32_t next_ = 0;
  bool at_end_ = false;
};

// The console: text without a line end, and text followed by one. Texts
// that come from mail (recipients, header lines) may hold escape
// sequences, so control bytes are shown as visible escapes (visible_text).
void console_write(const std::string& text);
void console_write_line(const std::string& text);
// A lone carriage return, so that the next progress line overwrites this one.
void console_return();

// The log "MORVALEN.LOG" in the current directory: one line per entry,
// the text given with its control bytes as visible escapes
// (visible_text): a CR inside an entry would otherwise split it, and an
// escape sequence would act on the terminal of whoever reads the log.
inline constexpr const char* kLogFileName = "MORVALEN.LOG";
void write_log(const std::string& text);

}  // namespace morvalen::notifier

#endif  // MORVALEN_APP_TEXT_FILE_H_
