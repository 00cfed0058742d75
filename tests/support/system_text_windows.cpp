#include "support/system_text.h"

#include <windows.h>

#include <system_error>

// natjoin words the common failures as POSIX systems do, in English.
std::string no_such_file_text() {
  return "No such file or directory";
}

std::string no_such_directory_text() {
  return "No such file or directory";
}

// Windows refuses to create a file over a directory as a denied access.
std::string is_a_directory_text() {
  return "Permission denied";
}

bool make_fifo(const std::filesystem::path&) {
  return false;  // Windows has no FIFOs among its files
}
