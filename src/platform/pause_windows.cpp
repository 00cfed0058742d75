#include "platform/pause.h"

#include <conio.h>
#include <windows.h>

#include <cstdio>

void pause_for_key() {
  // Only a console has keys to wait for: a redirected input (a file, a pipe,
  // NUL) would make the wait end at once or never. A redirected output
  // (natjoin.exe > log.txt) would take the prompt, and the console would
  // wait in silence.
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0 ||
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
    return;
  }
  std::fputs("Press any key to continue . . . ", stdout);
  std::fflush(stdout);
  _getch();
  std::fputs("\n", stdout);
  std::fflush(stdout);
}
