// SPDX-License-Identifier: MIT
#include "app/text_file.h"

#include <algorithm>

#include "app/notifier_text.h"
#include "app/run_settings.h"

namespace morvalen::notifier {
namespace {

constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr uint32_t kEndMarkWindow = 128;
constexpr uint32_t kReadBufferSize = 2048;
constexpr uint8_t kEveryAttribute = platform::kAttrReadOnly | platform::kAttrHidden |
                                    platform::kAttrSystem | platform::kAttrVolumeLabel |
                                    platform::kAttrDirectory | platform::kAttrArchive;

// Ends the run when a step on one of the notifier's files failed.
void check_io(uint16_t error, platform::Handle open_handle = platform::kNoHandle) {
  if (error == platform::kOk) return;
  if (open_handle != platform::kNoHandle) platform::close_file(open_handle);
  end_process(error);
}

// Cuts the open file at the first end-of-file mark among its last 128
// bytes, then leaves the position at the end of the file. Only a mark after
// the last line end counts: a 0x1A inside a line that is already complete
// is text, such as a message line written to an output file or to the log,
// and cutting there would lose that line's rest and the lines after it.
uint16_t drop_end_mark(platform::Handle handle) {
  int64_t size = 0;
  uint16_t error = platform::seek_file(handle, 0, platform::SeekFrom::kEnd, &size);
  if (error != platform::kOk) return error;
  int64_t window_start = std::max<int64_t>(0, size - kEndMarkWindow);
  std::vector<uint8_t> tail(static_cast<size_t>(size - window_start));
  int64_t position = 0;
  uint32_t got = 0;
  error = platform::seek_file(handle, window_start, platform::SeekFrom::kStart, &position);
  if (error == platform::kOk) error = platform::read_file(handle, tail.data(), static_cast<uint32_t>(tail.size()), &got);
  if (error != platform::kOk) return error;
  auto end = tail.begin() + got;
  auto last_line_end = std::find(std::make_reverse_iterator(end), tail.rend(), '\n').base();
  auto mark = std::find(last_line_end, end, kEndOfFileMark);
  if (mark == end) return platform::seek_file(handle, 0, platform::SeekFrom::kEnd, &position);
  error = platform::seek_file(handle, window_start + (mark - tail.begin()), platform::SeekFrom::kStart, &position);
  uint32_t written = 0;
  if (error == platform::kOk) error = platform::write_file(handle, nullptr, 0, &written);  // cuts the file
  return error;
}

}  // namespace

bool is_file_present(const std::string& path) {
  // A plain name needs one stat, not a directory search (the configuration
  // is looked for at every message); like the search, it counts regular
  // files only.
  if (path.find_first_of("*?") == std::string::npos) {
    platform::PathInfo info;
    return platform::path_info(path, &info) == platform::kOk && info.is_plain_file;
  }
  platform::DirSearch search;
  for (uint16_t status = search.find_first(path, kEveryAttribute); status == platform::kOk;
       status = search.find_next()) {
    // Any directory is passed over, also one the search reports as hidden.
    if ((search.entry().attributes & platform::kAttrDirectory) == 0) return true;
  }
  return false;
}

std::vector<std::string> file_names_in(const std::string& directory, std::string* spelled) {
  std::vector<std::string> names;
  platform::find_plain_file_names(directory + "/*", &names, nullptr, spelled);
  return names;
}

void erase_file(const std::string& path) {
  if (is_file_present(path)) platform::delete_file(path);
}

void append_line(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  platform::Handle handle = platform::kNoHandle;
  if (is_file_present(path)) {
    check_io(platform::open_file(path, platform::kAccessReadWrite | platform::kShareDenyNone, &handle));
    check_io(drop_end_mark(handle), handle);
  } else {
    check_io(platform::create_file(path, &handle));
  }
  std::string line = text + "\r\n";
  uint32_t written = 0;
  check_io(platform::write_file(handle, line.data(), static_cast<uint32_t>(line.size()), &written), handle);
  check_io(platform::close_file(handle));
}

std::string read_file_line(const std::string& path, uint16_t n) {
  if (!is_file_present(path)) return {};
  TextFileReader reader;
  check_io(reader.open(path));
  std::string line;
  bool found = true;
  for (uint16_t i = 1; i <= n && found; ++i) found = reader.read_line(&line);
  check_io(reader.close());
  return found && n > 0 ? line : std::string();
}

TextFileReader::TextFileReader() : buffer_(kReadBufferSize) {}

TextFileReader::~TextFileReader() { close(); }

uint16_t TextFileReader::open(const std::string& path) {
  close();
  filled_ = next_ = 0;
  at_end_ = false;
  return platform::open_file(path, platform::kAccessRead | platform::kShareDenyNone, &handle_);
}

uint16_t TextFileReader::close() {
  if (handle_ == platform::kNoHandle) return platform::kOk;
  uint16_t error = platform::close_file(handle_);
  handle_ = platform::kNoHandle;
  return error;
}

bool TextFileReader::peek_byte(uint8_t* byte) {
  if (at_end_) return false;
  if (next_ == filled_) {
    next_ = filled_ = 0;
    if (handle_ == platform::kNoHandle ||
        platform::read_file(handle_, buffer_.data(), kReadBufferSize, &filled_) != platform::kOk) {
      filled_ = 0;
    }
    if (filled_ == 0) {
      at_end_ = true;
      return false;
    }
  }
  if (buffer_[next_] == kEndOfFileMark) {
    at_end_ = true;
    return false;
  }
  *byte = buffer_[next_];
  return true;
}

bool TextFileReader::next_byte(uint8_t* byte) {
  if (!peek_byte(byte)) return false;
  ++next_;
  return true;
}

bool TextFileReader::read_line(std::string* line) {
  line->clear();
  uint8_t byte = 0;
  if (!next_byte(&byte)) return false;
  while (true) {
    if (byte == '\n') return true;
    if (byte == '\r') {
      if (peek_byte(&byte) && byte == '\n') ++next_;
      return true;
    }
    if (line->size() < kMaxText) line->push_back(static_cast<char>(byte));
    if (!next_byte(&byte)) return true;
  }
}

void console_write(const std::string& text) { platform::console_write(visible_text(text)); }

// On POSIX the console line end is LF alone.
void console_write_line(const std::string& text) { platform::console_write(visible_text(text) + "\n"); }

void console_return() { platform::console_write("\r"); }

void write_log(const std::string& text) { append_line(kLogFileName, visible_text(text)); }

}  // namespace morvalen::notifier
