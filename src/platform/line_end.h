#ifndef NATJOIN_PLATFORM_LINE_END_H_
#define NATJOIN_PLATFORM_LINE_END_H_

#include <string_view>

// The platform's line end, which ends every line natjoin writes to a file:
// "\n" on POSIX systems, "\r\n" (carriage return, line feed) on Windows.
extern const std::string_view kLineEnd;

#endif  // NATJOIN_PLATFORM_LINE_END_H_
