/*
 * Gives POSIX builds their line end, a single line feed.
 */
#include "platform/line_end.h"

const std::string_view kLineEnd = "\n";
