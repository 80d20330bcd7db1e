// SPDX-License-Identifier: MIT
// The body of every fuzz target: the input becomes the files of one base in
// a fresh directory, and the base is then used the way its readers and the
// notifier use it (every message walked, header and text read, a search,
// last-read values, a few headers rewritten, a message deleted, one stored).
// Whatever the bytes, nothing may crash, hang or touch memory it does not
// own.
#ifndef MORVALEN_FUZZ_FUZZ_HARNESS_H_
#define MORVALEN_FUZZ_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>

#include "tests/support/area_formats.h"

namespace morvalen::fuzz {

// Bounds that keep one input short even when a damaged base makes a walk
// go round in circles.
inline constexpr int kMaxMessagesWalked = 64;
inline constexpr int kMaxLinesPerText = 4000;
inline constexpr int kMaxSearchSteps = 64;

void run_one_input(const testing::AreaFormat& format, const uint8_t* data, size_t size);

}  // namespace morvalen::fuzz

// Defines the libFuzzer entry point for the format named `name`.
#define MORVALEN_FUZZ_TARGET(name)                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {         \
    static const morvalen::testing::AreaFormat* format =                            \
        morvalen::testing::find_area_format(name);                                  \
    morvalen::fuzz::run_one_input(*format, data, size);                             \
    return 0;                                                                       \
  }

#endif  // MORVALEN_FUZZ_FUZZ_HARNESS_H_
