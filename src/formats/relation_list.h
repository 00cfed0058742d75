#ifndef NATJOIN_FORMATS_RELATION_LIST_H_
#define NATJOIN_FORMATS_RELATION_LIST_H_

#include <string>
#include <string_view>
#include <vector>

// The relations named on line 1 of the input file, in list order.
struct relation_list {
  std::vector<std::string> relation_names{""};  // slots 1..relation_count; slot 0 unused
  int relation_count = 0;
};

// Returns the relation list line `line` (line 1 of the input file) past the
// UTF-8 byte-order mark that some editors write at the start of a file;
// `line` itself when it has none.
std::string_view without_byte_order_mark(std::string_view line);

// Returns whether the relation list line `line` is the start of a UTF-16
// file rather than text: it begins with a UTF-16 byte-order mark (FF FE or
// FE FF), or holds a NUL byte, as UTF-16 gives every ASCII character.
bool is_utf16(std::string_view line);

// Reads the relation list line, past a UTF-8 byte-order mark: five
// characters that are never looked at, then the names separated by ",",
// then one closing character, dropped whatever it is. Nothing is trimmed; a
// line of six characters or fewer names nothing.
relation_list read_relation_names(std::string_view line);

#endif  // NATJOIN_FORMATS_RELATION_LIST_H_
