#ifndef NATJOIN_PLATFORM_FILE_NAMES_H_
#define NATJOIN_PLATFORM_FILE_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

// Returns why `file`, a name for a file of its own in a directory, is no
// plain file name on this system ("is not a plain file name" when it holds a
// directory separator or a character the system refuses, "is a device name"
// where the system would take it for a device), or an empty string when it
// is one. Looks only at the text.
std::string file_name_problem(std::string_view file);

// Returns the form of `name` (a file name or a path) under which the file
// system tells names apart: `name` itself on POSIX systems, its upper case
// on Windows, whose file systems ignore letter case. Two names are one file
// name exactly when their keys are equal.
std::string file_name_key(std::string_view name);

// Returns the command that removes `folders` (with everything in them) and
// `files`, names in the current directory, in this system's usual shell.
std::string removal_command(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files);

#endif  // NATJOIN_PLATFORM_FILE_NAMES_H_
