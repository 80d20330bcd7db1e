// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary files as a squish base (layout in fuzz_input.h).
#include "fuzz/fuzz_harness.h"

MORVALEN_FUZZ_TARGET("squish")
