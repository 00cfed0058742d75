#ifndef NATJOIN_PLATFORM_WILDCARD_H_
#define NATJOIN_PLATFORM_WILDCARD_H_

#include <string>
#include <vector>

// Returns the command line with wildcards expanded, as the program's
// start-up would: the program name as it is, then each argument that holds a
// pattern ("*", "?" or "[...]") replaced by the names of the files matching
// it, sorted, each an argument of its own. A pattern that matches nothing,
// and an argument without a pattern, stay as they are.
std::vector<std::string> expand_wildcards(int argc, const char* const* argv);

#endif  // NATJOIN_PLATFORM_WILDCARD_H_
