#include "formats/relation_list.h"

#include <unordered_set>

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

namespace {

// A name as it can be shown on one line: NUL bytes written as "\0".
std::string shown(const std::string& name) {
  std::string text;
  for (char c : name) {
    text += c == '\0' ? std::string("\\0") : std::string(1, c);
  }
  return text;
}

}  // namespace

outcome check_relation_names(const relation_list& list) {
  std::unordered_set<std::string> seen;
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    const std::string& name = list.relation_names[slot];
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return failure{shown(name), "relation name is not a plain file name"};
    }
    if (name == "res" || name == "result") {
      return failure{shown(name), "relation name is reserved: its scratch file \"" + name +
                                      ".txt\" is natjoin's own"};
    }
    if (!seen.insert(name).second) {
      return failure{shown(name), "relation is named twice in the relation list"};
    }
  }
  return std::nullopt;
}

std::string slot_file(const relation_list& list, int slot) {
  if (slot >= 1 && slot <= list.relation_count) {
    return list.relation_names[slot] + ".txt";
  }
  return ".txt";
}
