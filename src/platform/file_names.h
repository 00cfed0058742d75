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

// Returns why `path`, an output path, would send the output to a device
// although its last name is not the bare name of one ("is a device name on
// Windows" for "nul.txt", "COM1.txt" or "aux " there), or an empty string.
// A bare device name ("NUL", "con") names the device as the user means it.
// Looks only at the text.
std::string output_name_problem(std::string_view path);

// Returns the form of `name` (a file name or a path) under which the file
// system tells names apart: `name` itself on POSIX systems; on Windows its
// upper case (its file systems ignore letter case) with "/" as "\" and the
// dots and blanks that end each name dropped, as Windows drops them. Two
// names are one file name exactly when their keys are equal.
std::string file_name_key(std::string_view name);

// Sets `text` to the UTF-8 form of the name bytes `bytes` and returns true:
// the bytes as they are where they are UTF-8, and always on POSIX systems,
// where a name is bytes; on Windows other bytes are read in the system's
// ANSI code page, as every program of the narrow Windows API reads them.
// Returns false, `text` untouched, when the code page has no reading.
bool file_name_text(std::string_view bytes, std::string& text);

// Returns the command that removes `folders` (with everything in them) and
// `files`, names in the current directory, in this system's usual shell.
std::string removal_command(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files);

#endif  // NATJOIN_PLATFORM_FILE_NAMES_H_
