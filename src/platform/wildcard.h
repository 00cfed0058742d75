#ifndef NATJOIN_PLATFORM_WILDCARD_H_
#define NATJOIN_PLATFORM_WILDCARD_H_

#include <string>
#include <vector>

// The command line after wildcard expansion.
struct command_line {
  std::vector<std::string> args;  // the program name, then the arguments
  // For each of `args`: the pattern whose match it is, or "" when it was
  // typed as it stands. May be shorter than `args`: the rest were typed.
  std::vector<std::string> patterns;
};

// Returns the pattern that argument `i` of `cmd` matched, or "" when the
// argument was typed as it stands.
inline std::string pattern_of(const command_line& cmd, std::size_t i) {
  return i < cmd.patterns.size() ? cmd.patterns[i] : std::string();
}

// Returns the command line `args` with wildcards expanded, as the program's
// start-up would: the program name as it is, then each argument that holds a
// pattern in its file name part replaced by the names of the files matching
// it, sorted, each an argument of its own. A pattern that matches nothing,
// and an argument without a pattern, stay as they are and count as typed.
// On POSIX systems a pattern holds "*", "?" or "[...]". On Windows only "*"
// and "?" are wildcards ("[" is an ordinary character), a pattern ending in
// ".*" also matches names without that part ("*.*" matches every name,
// those that begin with "." too, which Windows does not hide), a
// pattern is matched without regard to letter case, as the file system
// names files, and only in the file name part: an argument whose directory
// part holds a pattern stays as it is.
command_line expand_wildcards(const std::vector<std::string>& args);

// The same for a C command line of `argc` arguments.
inline command_line expand_wildcards(int argc, const char* const* argv) {
  return expand_wildcards(std::vector<std::string>(argv, argv + argc));
}

#endif  // NATJOIN_PLATFORM_WILDCARD_H_
