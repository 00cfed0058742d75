/*
 * Waits for one key by taking the terminal out of line mode around a single read, then puts the
 * saved settings back.
 */
#include "platform/pause.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

void pause_for_key() {
  if (isatty(STDIN_FILENO) == 0) {
    return;
  }
  std::fputs("Press any key to continue . . . ", stdout);
  std::fflush(stdout);
  termios saved{};
  bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios keypress = saved;
    keypress.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keypress.c_cc[VMIN] = 1;
    keypress.c_cc[VTIME] = 0;
    // When this fails, nothing is restored later and the read waits for Enter.
    raw = tcsetattr(STDIN_FILENO, TCSANOW, &keypress) == 0;
  }
  char key = 0;
  [[maybe_unused]] ssize_t got = read(STDIN_FILENO, &key, 1);
  if (raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
}
