#ifndef NATJOIN_PLATFORM_SYSTEM_ERROR_WINDOWS_H_
#define NATJOIN_PLATFORM_SYSTEM_ERROR_WINDOWS_H_

// A helper of the Windows implementation files only: Windows' error codes
// as error_codes whose message() reads as on POSIX systems, in English
// whatever the display language, and in UTF-8.

#include <system_error>

// Returns the error_code of Windows error `code`: the common failures as
// the portable conditions (no_such_file_or_directory, permission_denied,
// file_exists, no_space_on_device), whose text is the POSIX systems'; any
// other with the system's English text where it has one; a file that
// another program holds open (a sharing or lock violation) as "another
// program is using the file". Either compares
// equal to the std::errc condition the code stands for.
std::error_code windows_error(unsigned long code);

// Returns windows_error() of the calling thread's last error.
std::error_code last_windows_error();

#endif  // NATJOIN_PLATFORM_SYSTEM_ERROR_WINDOWS_H_
