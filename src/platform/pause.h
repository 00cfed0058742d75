#ifndef NATJOIN_PLATFORM_PAUSE_H_
#define NATJOIN_PLATFORM_PAUSE_H_

// Keeps a console window open after a message: when standard input is a
// terminal (on Windows, a console), shows "Press any key to continue . . . "
// and waits for one key press (no Enter needed), restoring the terminal's
// settings afterwards. When standard input is not a terminal (a file, a
// pipe, the null device) it returns at once and prints nothing, so scripts
// never hang; on Windows so too when standard output is no console, where
// the prompt would not be seen.
void pause_for_key();

#endif  // NATJOIN_PLATFORM_PAUSE_H_
