#ifndef NATJOIN_PLATFORM_CONSOLE_TEXT_H_
#define NATJOIN_PLATFORM_CONSOLE_TEXT_H_

// Makes std::cout and std::cerr show natjoin's UTF-8 text as such where
// they write to a console: on Windows their text then goes to the console
// as UTF-16, whatever code page the console is set to, and the console's
// settings are left as they are. Output to a file or a pipe stays the UTF-8
// bytes, as it does everywhere on POSIX systems, where this does nothing.
// Call once, before anything is written.
void show_utf8_on_console();

#endif  // NATJOIN_PLATFORM_CONSOLE_TEXT_H_
