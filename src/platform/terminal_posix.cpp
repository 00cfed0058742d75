#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int error_terminal_columns() {
  if (isatty(STDERR_FILENO) == 0) {
    return 0;
  }
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return 80;
  }
  return size.ws_col;
}

std::uint64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}
