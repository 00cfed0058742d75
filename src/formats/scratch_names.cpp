#include "formats/scratch_names.h"

#include <unordered_set>

std::string slot_file(const relation_list& list, int slot) {
  if (slot >= 1 && slot <= list.relation_count) {
    return list.relation_names[slot] + ".txt";
  }
  return ".txt";
}

std::set<std::string> scratch_names(const relation_list& list) {
  std::set<std::string> names{std::string(kPassFile), std::string(kResultFile), ".txt"};
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    names.insert(slot_file(list, slot));
  }
  return names;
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

result check_relation_names(const relation_list& list) {
  std::unordered_set<std::string> seen;
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    const std::string& name = list.relation_names[slot];
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return fail(shown(name), "relation name is not a plain file name");
    }
    std::string file = slot_file(list, slot);
    if (file == kResultFile || file == kPassFile) {
      return fail(shown(name),
                  "relation name is reserved: its scratch file \"" + file + "\" is natjoin's own");
    }
    if (!seen.insert(name).second) {
      return fail(shown(name), "relation is named twice in the relation list");
    }
  }
  return success();
}
