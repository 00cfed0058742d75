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

// Reads the relation list line: five characters that are never looked at,
// then the names separated by ",", then one closing character, dropped
// whatever it is. Nothing is trimmed; a line of six characters or fewer
// names nothing.
relation_list read_relation_names(std::string_view line);

#endif  // NATJOIN_FORMATS_RELATION_LIST_H_
