#include "platform/console_text.h"

// A POSIX terminal takes the bytes as they are.
void show_utf8_on_console() {}
