/*
 * Cuts the relation list by position and commas: "rels(A,,B)" gives A, an empty name and B;
 * "rels(A,)" gives only A.
 */
#include "formats/relation_list.h"

relation_list read_relation_names(std::string_view line) {
  relation_list list;
  std::size_t pos = 5;
  while (pos + 1 < line.size()) {
    std::string name;
    while (line[pos] != ',' && pos + 1 < line.size()) {
      name += line[pos];
      ++pos;
    }
    ++pos;  // past the comma
    list.relation_names.push_back(std::move(name));
    ++list.relation_count;
  }
  return list;
}
