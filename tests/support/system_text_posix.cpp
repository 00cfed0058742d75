#include "support/system_text.h"

#include <cerrno>
#include <cstring>

std::string no_such_file_text() {
  return std::strerror(ENOENT);
}
