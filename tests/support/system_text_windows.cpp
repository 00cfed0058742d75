#include "support/system_text.h"

#include <windows.h>

#include <system_error>

std::string no_such_file_text() {
  return std::system_category().message(ERROR_FILE_NOT_FOUND);
}
