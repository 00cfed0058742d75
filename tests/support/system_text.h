#ifndef NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_
#define NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_

#include <filesystem>
#include <string>

// Returns the system's text for "there is no such file", as natjoin prints
// it after a removal that found nothing to remove.
std::string no_such_file_text();

// Returns the system's text for a path whose directory part does not exist.
std::string no_such_directory_text();

// Returns the system's text for creating a file where a directory stands.
std::string is_a_directory_text();

// Makes a FIFO at `path` where the system has them (POSIX); returns whether
// it made one.
bool make_fifo(const std::filesystem::path& path);

#endif  // NATJOIN_TESTS_SUPPORT_SYSTEM_TEXT_H_
