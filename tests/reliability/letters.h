// SPDX-License-Identifier: MIT
// Messages the reliability tests can recognise again: each is stored with
// its writer and sequence number in the subject and a text made from the
// two, so that after a crash, a race or a full disk every message found in
// a base can be named and its text checked byte for byte.
#ifndef MORVALEN_TESTS_RELIABILITY_LETTERS_H_
#define MORVALEN_TESTS_RELIABILITY_LETTERS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/areas/area.h"
#include "tests/support/area_formats.h"
#include "tests/support/temp_dir.h"

namespace morvalen::testing {

// The notifier, built next to these tests (CTest also says where).
inline std::string notifier_path() {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  if (bin_dir != nullptr) return std::string(bin_dir) + "/morvalen";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "morvalen").string();
}

// Starts the notifier in `work_dir`, its console output discarded.
inline pid_t start_notifier(const std::string& program, const std::string& work_dir) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(work_dir.c_str()) != 0) _exit(127);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit code of a child, or 128 plus the signal that ended it.
inline int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

inline constexpr const char* kRecipient = "Sysop";

inline std::string letter_subject(int writer, int seq) {
  return "W" + std::to_string(writer) + " #" + std::to_string(seq);
}

// False when the subject is not one of ours.
inline bool parse_letter_subject(const std::string& subject, int* writer, int* seq) {
  return std::sscanf(subject.c_str(), "W%d #%d", writer, seq) == 2;
}

// Every letter comes from this Internet address, the one the notifier is
// configured to accept for kRecipient.
inline constexpr const char* kSenderAddress = "writers@example.org";

// The body: 1 to 12 lines whose length varies with the numbers (long enough
// to cross the text blocks and buffers of every format), the first naming
// the letter.
inline std::vector<std::string> letter_body(int writer, int seq) {
  std::vector<std::string> lines;
  int body_lines = 1 + (seq * 7 + writer) % 12;
  for (int k = 0; k < body_lines; ++k) {
    std::string line = "w" + std::to_string(writer) + " s" + std::to_string(seq) + " l" +
                       std::to_string(k) + " ";
    size_t length = 20 + static_cast<size_t>((seq * 13 + k * 5) % 55);
    while (line.size() < length) line.push_back(static_cast<char>('a' + line.size() % 26));
    lines.push_back(line);
  }
  return lines;
}

// The whole text: a header block the notifier reads, an empty line, the
// body. A final empty line follows when stored, so that formats whose end
// of text comes with the last line (JAM, *.MSG) still show all of the body.
inline std::vector<std::string> letter_lines(int writer, int seq) {
  std::vector<std::string> lines = {std::string("FROM: ") + kSenderAddress, ""};
  for (std::string& line : letter_body(writer, seq)) lines.push_back(line);
  return lines;
}

// Stores a letter of `writer` to the recipient with the text `lines`.
inline uint16_t store_letter_text(MessageBase& base, int writer, int seq,
                                  const std::vector<std::string>& lines) {
  base.start_new_message();
  base.set_mail_type(kMailLocal);
  base.set_from("Writer " + std::to_string(writer));
  base.set_to(kRecipient);
  base.set_subject(letter_subject(writer, seq));
  base.set_date("12-22-26");
  base.set_time("16:05");
  base.set_local(true);
  for (const std::string& line : lines) base.put_line(line);
  base.put_line("");
  return base.write_message();
}

inline uint16_t store_letter(MessageBase& base, int writer, int seq) {
  return store_letter_text(base, writer, seq, letter_lines(writer, seq));
}

// The text of the current message as display lines, without control lines.
// Empty lines count, except at the very end (formats differ in what follows
// the last CR).
inline std::vector<std::string> read_text_lines(MessageBase& base) {
  std::vector<std::string> lines;
  base.start_text();
  for (int guard = 0; guard < 10000 && !base.end_of_text(); ++guard) {
    std::string line = base.get_line(78);
    if (!line.empty() && static_cast<uint8_t>(line[0]) == kControlLineMark) continue;
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// True when the current message, after read_header, is the letter its
// subject names, header and text alike.
inline bool letter_intact(MessageBase& base, int writer, int seq) {
  if (base.get_from() != "Writer " + std::to_string(writer) || base.get_to() != kRecipient) {
    return false;
  }
  return read_text_lines(base) == letter_lines(writer, seq);
}

struct FoundLetter {
  int32_t number = 0;
  int writer = 0;
  int seq = 0;
  bool intact = false;
  bool deleted = false;
  bool received = false;
};

// Every message a walk from the first one visits, in order. `others`
// counts messages whose subject is not one of ours. False when the base
// does not open.
inline bool collect_letters(const AreaFormat& format, const std::string& directory,
                            std::vector<FoundLetter>* found, int* others = nullptr) {
  found->clear();
  if (others != nullptr) *others = 0;
  AreaHandle area;
  if (!open_area(format.area_id(directory), area)) return false;
  MessageBase& base = *area;
  base.seek_first(1);
  for (int guard = 0; guard < 200000 && base.seek_found(); ++guard) {
    base.read_header();
    FoundLetter letter;
    letter.number = base.get_stored_number();
    letter.deleted = base.is_deleted();
    letter.received = base.is_received();
    if (parse_letter_subject(base.get_subject(), &letter.writer, &letter.seq)) {
      letter.intact = letter_intact(base, letter.writer, letter.seq);
      found->push_back(letter);
    } else if (others != nullptr) {
      ++*others;
    }
    base.seek_next();
  }
  close_area(area);
  return true;
}

// Runs `mbtool check AREA` when the tool has been built next to the tests.
// Returns its exit code with its output in `output`, or -1 when there is no
// mbtool.
inline int run_mbtool_check(const std::string& area_id, std::string* output) {
  const char* bin_dir = std::getenv("MORVALEN_BIN_DIR");
  if (bin_dir == nullptr) return -1;
  std::string tool = std::string(bin_dir) + "/mbtool";
  if (access(tool.c_str(), X_OK) != 0) return -1;
  std::string command = "'" + tool + "' check '" + area_id + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The body lines of an extracted file, without the empty line that opens
// the body and the empty lines at its end.
inline std::vector<std::string> extracted_body(const std::string& path) {
  std::string content = read_text(path);
  std::vector<std::string> lines;
  std::string line;
  for (char c : content) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  return lines;
}

// Names of the formats built into the library, for parameterised tests.
inline std::vector<std::string> format_names() {
  std::vector<std::string> names;
  for (const AreaFormat& format : area_formats()) names.push_back(format.name);
  return names;
}

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_RELIABILITY_LETTERS_H_
