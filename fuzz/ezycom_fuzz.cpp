// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary files as a ezycom base (layout in fuzz_input.h).
#include "fuzz/fuzz_harness.h"

MORVALEN_FUZZ_TARGET("ezycom")
