#ifndef NATJOIN_FORMATS_RELATION_LIST_H_
#define NATJOIN_FORMATS_RELATION_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

// The relations named on line 1 of the input file, in list order.
struct relation_list {
  std::vector<std::string> relation_names{""};  // slots 1..relation_count; slot 0 unused
  int relation_count = 0;
};

// Reads the relation list line: five characters that are never looked at,
// then the names separated by ",", then one closing character, dropped
// whatever it is. Nothing is trimmed; a line of six characters or fewer
// names nothing.
relation_list read_relation_names(std::string_view line);

// Returns the first name natjoin refuses, if any: one that is not a plain
// file name in the working directory (it holds "/" or a NUL byte), one listed
// twice, and "res" and "result", whose scratch files are natjoin's own.
[[nodiscard]] outcome check_relation_names(const relation_list& list);

// Returns the scratch file name of a slot: its relation name + ".txt", or
// ".txt" for a slot past the names.
std::string slot_file(const relation_list& list, int slot);

#endif  // NATJOIN_FORMATS_RELATION_LIST_H_
