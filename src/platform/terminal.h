#ifndef NATJOIN_PLATFORM_TERMINAL_H_
#define NATJOIN_PLATFORM_TERMINAL_H_

#include <cstdint>

// Returns the width in columns of the terminal that standard error writes
// to, 80 when the terminal does not tell; 0 when standard error is not a
// terminal (a file, a pipe). Changes nothing.
int error_terminal_columns();

// Returns whether the terminal that standard error writes to shows UTF-8:
// the locale's settings (LC_ALL, LC_CTYPE, LANG) name it, or on Windows the
// console's output code page is UTF-8. Changes nothing.
bool error_terminal_utf8();

// Returns milliseconds from a clock that only moves forward, for measuring
// how long something took; its starting point is of no meaning.
std::uint64_t monotonic_ms();

#endif  // NATJOIN_PLATFORM_TERMINAL_H_
