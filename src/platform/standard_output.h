#ifndef NATJOIN_PLATFORM_STANDARD_OUTPUT_H_
#define NATJOIN_PLATFORM_STANDARD_OUTPUT_H_

#include <ostream>
#include <system_error>

// Returns the process's standard output as a stream that writes through the
// C library's stdout, as std::cout does, and keeps the system's error of the
// first write or flush that failed.
std::ostream& standard_output();

// Flushes standard output and returns the error of the first write to it
// that failed (a full disk, a closed pipe), or none. Closes nothing.
std::error_code finish_standard_output();

#endif  // NATJOIN_PLATFORM_STANDARD_OUTPUT_H_
