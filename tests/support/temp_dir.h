// SPDX-License-Identifier: MIT
// Test support: a fresh temporary directory, removed again with everything
// in it, and small helpers for writing and reading whole files in tests.
#ifndef MORVALEN_TESTS_SUPPORT_TEMP_DIR_H_
#define MORVALEN_TESTS_SUPPORT_TEMP_DIR_H_

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvalen::testing {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
  // Under `parent` instead of the temporary directory.
  explicit TempDir(const std::string& parent) {
    std::string pattern = (std::filesystem::path(parent) / "morvalen-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Where to make a directory whose path must hold no blank: the
  // temporary directory, unless its path holds one; then /tmp. For paths
  // written into files whose syntax splits words at blanks (a tosser's
  // configuration, the EZY variable), as a user's paths there hold none.
  static std::string blank_free_parent() {
    const std::string temporary = std::filesystem::temp_directory_path().string();
    return temporary.find_first_of(" \t") == std::string::npos ? temporary : "/tmp";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `directory` the current directory until the object goes away.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedChdir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The area identifier as a configuration file can hold it. Its words are
// separated by spaces, so an identifier whose path holds a space (a TMPDIR
// with a space in it) names the base relative to the notifier's working
// directory instead, as a sysop with such a path would; any other is kept.
inline std::string config_area_id(const std::string& area_id, const std::string& work_dir) {
  size_t start = area_id.find('/');
  if (area_id.find(' ') == std::string::npos || start == std::string::npos) return area_id;
  std::string path = area_id.substr(start);
  const bool directory_form = path.size() > 1 && path.back() == '/';
  if (directory_form) path.pop_back();
  std::string relative = std::filesystem::path(path).lexically_relative(work_dir).string();
  if (relative.empty()) relative = ".";
  return area_id.substr(0, start) + relative + (directory_form ? "/" : "");
}

}  // namespace morvalen::testing

#endif  // MORVALEN_TESTS_SUPPORT_TEMP_DIR_H_
