#ifndef NATJOIN_IO_SHOWN_TEXT_H_
#define NATJOIN_IO_SHOWN_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

// Returns the bytes of the UTF-8 character that `text` (not empty) starts
// with and sets `code` to it; 0, `code` untouched, when it starts with none
// (a stray byte, a sequence cut short or too long, a surrogate, beyond
// U+10FFFF).
std::size_t utf8_char(std::string_view text, std::uint32_t& code);

// Returns `text` as a terminal may be given it: printable UTF-8 as it is;
// a carriage return, line feed and tab as "\r", "\n" and "\t"; every other
// control character (C0, DEL, C1) and every byte that is not part of a
// UTF-8 character as "\xNN", byte by byte. Every text that natjoin prints
// on standard error, names and lines of the input among them, goes
// through this.
std::string shown_text(std::string_view text);

#endif  // NATJOIN_IO_SHOWN_TEXT_H_
