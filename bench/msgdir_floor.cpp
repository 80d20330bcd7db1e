// SPDX-License-Identifier: MIT
// bench_msgdir_floor: the least a reader of a *.MSG directory can do, the
// floor bench/run measures our reader against. It lists the directory once,
// takes the numbered *.msg files in the order of their numbers, and opens
// each once and reads it with one call into a buffer (a file larger than
// the buffer takes more), then closes it; of what it read it sums the
// header's name, subject and date bytes and the text's length and last
// byte, so that nothing it reads can be optimised away. No parsing beyond
// that, no checks, no locks: a stand-in for the plain C readers of the
// format, not a reader of this library (it calls POSIX itself, as cat does).
//
//   bench_msgdir_floor DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 190;
constexpr size_t kBufferSize = 1 << 20;

// The number a name "12.msg" (any letter case) stands for, or 0.
long number_of(const char* name) {
  char* end = nullptr;
  const long number = std::strtol(name, &end, 10);
  if (end == name || number < 1 || number > 65535) return 0;
  return strcasecmp(end, ".msg") == 0 ? number : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_msgdir_floor DIRECTORY\n");
    return 2;
  }
  std::string directory = argv[1];
  if (directory.back() != '/') directory += '/';
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    std::perror(directory.c_str());
    return 1;
  }
  std::vector<std::pair<long, std::string>> files;
  while (const dirent* entry = readdir(listing)) {
    if (const long number = number_of(entry->d_name)) files.emplace_back(number, entry->d_name);
  }
  closedir(listing);
  std::sort(files.begin(), files.end());

  std::vector<uint8_t> buffer(kBufferSize);
  uint64_t messages = 0, bytes = 0, sum = 0;
  for (const auto& [number, name] : files) {
    const int fd = open((directory + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // One read holds the whole file unless it fills the buffer.
    size_t held = 0;
    for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
      held += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < buffer.size()) break;
    }
    close(fd);
    ++messages;
    bytes += held;
    const size_t in_buffer = std::min(held, buffer.size());
    if (in_buffer < kHeaderSize) continue;
    for (size_t i = 0; i < 164; ++i) sum += buffer[i];
    const uint8_t* text = buffer.data() + kHeaderSize;
    const size_t text_length = strnlen(reinterpret_cast<const char*>(text), in_buffer - kHeaderSize);
    sum += text_length + (text_length > 0 ? text[text_length - 1] : 0);
  }
  std::printf("%llu messages, %llu bytes, sum %llu\n", static_cast<unsigned long long>(messages),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sum));
  return 0;
}
