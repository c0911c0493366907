// The largest single `operator new` of a test binary since the last reset, to see that a
// length from the wire allocates nothing. Link support/largest_allocation.cpp into the
// test (its replacement operators live in a file of their own, out of the compiler's
// sight at every call).
#pragma once

#include <cstddef>

void reset_largest_allocation();
size_t largest_allocation();
