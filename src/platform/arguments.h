#ifndef NATJOIN_PLATFORM_ARGUMENTS_H_
#define NATJOIN_PLATFORM_ARGUMENTS_H_

#include <string>
#include <vector>

// Returns the process's command line as UTF-8 strings, the program name
// first, before any wildcard expansion. On POSIX systems these are `argv`
// as they are; on Windows they are read from the UTF-16 command line, so
// that names outside the ANSI code page survive.
std::vector<std::string> program_arguments(int argc, char** argv);

// Returns whether `arg`, given alone, asks for the usage text in the
// system's own way besides "--help": "/?" on Windows; never on POSIX.
bool is_system_help_switch(const std::string& arg);

// Returns the usage text's last line, which says where the full manual is:
// the man page on POSIX systems, the text file that comes with natjoin.exe
// in its zip on Windows. Ends with a line feed.
std::string manual_line();

#endif  // NATJOIN_PLATFORM_ARGUMENTS_H_
