#include "formats/relation_list.h"

std::string_view without_byte_order_mark(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) {
    line.remove_prefix(3);
  }
  return line;
}

bool is_utf16(std::string_view line) {
  return line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF") ||
         line.find('\0') != std::string_view::npos;
}

relation_list read_relation_names(std::string_view line) {
  line = without_byte_order_mark(line);
  relation_list list;
  std::size_t pos = 5;
  // Stops short of the closing character: "rels(A,,B)" gives A, an empty name and B, but
  // "rels(A,)" gives only A.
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
