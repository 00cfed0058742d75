#include "support/system_text.h"

#include <windows.h>

#include <system_error>

std::string no_such_file_text() {
  return std::system_category().message(ERROR_FILE_NOT_FOUND);
}

std::string no_such_directory_text() {
  return std::system_category().message(ERROR_PATH_NOT_FOUND);
}

std::string is_a_directory_text() {
  return std::system_category().message(ERROR_ACCESS_DENIED);
}

bool make_fifo(const std::filesystem::path&) {
  return false;  // Windows has no FIFOs among its files
}
