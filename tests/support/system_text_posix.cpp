/*
 * Takes expected texts from strerror, so they follow the C library; a missing file and directory
 * share ENOENT.
 */
#include "support/system_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

std::string no_such_file_text() {
  return std::strerror(ENOENT);
}

std::string no_such_directory_text() {
  return std::strerror(ENOENT);
}

std::string is_a_directory_text() {
  return std::strerror(EISDIR);
}

bool make_fifo(const std::filesystem::path& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}
