// SPDX-License-Identifier: MIT
// A read-only look at a base's own files, for `mbtool info` (what the
// format keeps in its base header) and `mbtool check` (an integrity
// check). Each format builds its view in its own folder
// (<format>_check.cpp) on its own record layouts and path rules; these are
// the pieces they share. The files are read through msgbase/file_access.h
// with deny-none opens and never written.
#ifndef MORVALEN_MSGBASE_CORE_BASE_SURVEY_H_
#define MORVALEN_MSGBASE_CORE_BASE_SURVEY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/core/file_access.h"

namespace morvalen {

// Facts for `info`: a label and its value, in the order found.
using Facts = std::vector<std::pair<std::string, std::string>>;

// Problems found by `check`, each naming the file it is in, and warnings:
// things that are not damage but that other programs sharing the base
// would read differently.
class Findings {
 public:
  void add(const std::string& file, const std::string& problem) {
    problems_.push_back(file + ": " + problem);
  }
  // `text` names the file or directory itself.
  void warn(const std::string& text) { warnings_.push_back(text); }
  const std::vector<std::string>& problems() const { return problems_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<std::string> problems_;
  std::vector<std::string> warnings_;
};

// A file read for a survey through a window of fixed size, so that a
// check of a base of any size keeps only a few windows in memory (a base of
// gigabytes used to be loaded whole: as much memory again, or bad_alloc
// under a memory limit). The file stays open, read only and deny-none,
// while the object lives.
class FileImage {
 public:
  static constexpr size_t kWindowBytes = 64 * 1024;

  FileImage() = default;
  FileImage(FileImage&&) = default;
  FileImage& operator=(FileImage&&) = default;

  std::string name;
  bool present = false;
  uint16_t error = 0;  // of opening the file or of its first bytes, when present

  size_t size() const { return size_; }

  // The `length` bytes at `offset` (at most kWindowBytes), valid until the
  // next call on this object; null when they do not all lie in the file or
  // cannot be read. Reads move forward well: a window starts where it is
  // first needed.
  const uint8_t* at(size_t offset, size_t length);
  // The bytes at `offset` into `out`, which is resized to what lies in the
  // file of them; for fields longer than a window.
  void copy(size_t offset, size_t length, std::vector<uint8_t>* out);
  // True when a read after the first window failed; `error` then holds its
  // number.
  bool read_failed() const { return read_failed_; }

 private:
  friend FileImage load_file(const std::string& name);

  std::unique_ptr<BlockFile> file_;
  size_t size_ = 0;
  std::vector<uint8_t> window_;
  size_t window_start_ = 0;
  size_t window_length_ = 0;
  bool read_failed_ = false;
};

FileImage load_file(const std::string& name);

// Told of every file load_file opens and every window a FileImage reads,
// so that a tool can show how far a check of a large base has got. One
// observer for the process, set by the tool around a check; null for none.
class SurveyObserver {
 public:
  virtual ~SurveyObserver() = default;
  virtual void file_loaded(uint64_t size) = 0;
  virtual void window_read(uint64_t bytes) = 0;
};
void set_survey_observer(SurveyObserver* observer);

// "missing" or "cannot be read: error N (...)" for a file that could not be
// loaded, into `findings`; true when it was loaded.
bool require_file(const FileImage& file, Findings& findings);
// "cannot be read" for each file a read of failed after its first window,
// so that a check never passes a base it could not read whole.
void report_read_failures(const std::vector<const FileImage*>& files, Findings& findings);

// One format's view of a base's files (each format's survey_base).
class BaseSurvey {
 public:
  virtual ~BaseSurvey() = default;
  virtual std::string format_name() const = 0;
  virtual Facts describe() = 0;
  virtual void check(Findings& findings) = 0;
  // Control lines the base keeps outside the message texts, where the
  // MessageBase interface does not deliver them (JAM header subfields);
  // copy reports them as not copied.
  virtual int64_t hidden_control_lines() { return 0; }
};

// A length-prefixed text field of `size` bytes (byte 0 the length).
std::string prefixed_text(const uint8_t* field, size_t max_length);

}  // namespace morvalen

#endif  // MORVALEN_MSGBASE_CORE_BASE_SURVEY_H_
