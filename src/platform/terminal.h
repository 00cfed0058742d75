#ifndef NATJOIN_PLATFORM_TERMINAL_H_
#define NATJOIN_PLATFORM_TERMINAL_H_

#include <cstdint>

// Returns the width in columns of the terminal that standard error writes
// to, 80 when the terminal does not tell; 0 when standard error is not a
// terminal (a file, a pipe). Changes nothing.
int error_terminal_columns();

// Returns milliseconds from a clock that only moves forward, for measuring
// how long something took; its starting point is of no meaning.
std::uint64_t monotonic_ms();

#endif  // NATJOIN_PLATFORM_TERMINAL_H_
