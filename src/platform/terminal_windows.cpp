/*
 * Asks the console API about the terminal on standard error, and takes the clock from the system's
 * tick count.
 */
#include "platform/terminal.h"

#include <windows.h>

int error_terminal_columns() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || GetConsoleMode(err, &mode) == 0) {
    return 0;  // a file or a pipe, not a console
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(err, &info) == 0) {
    return 80;
  }
  // Both edges are inclusive: Left 0 and Right 119 give 120 columns.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

bool error_terminal_utf8() {
  return GetConsoleOutputCP() == CP_UTF8;
}

std::uint64_t monotonic_ms() {
  return GetTickCount64();
}
