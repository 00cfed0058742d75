/*
 * Derives scratch file names from the relation list and refuses names that cannot serve. File
 * names are built from the list as it stands, so read_names_as_text has to run before any are
 * taken from it. Clashes are judged by file_name_key, not by the names' own bytes.
 */
#include "formats/scratch_names.h"

#include <unordered_map>

#include "platform/file_names.h"

std::string slot_file(const relation_list& list, int slot) {
  if (slot >= 1 && slot <= list.relation_count) {
    return list.relation_names[slot] + ".txt";
  }
  return ".txt";
}

std::set<std::string> scratch_names(const relation_list& list) {
  // The split writes each block past the listed names to ".txt", so that name belongs here
  // whatever the list holds.
  std::set<std::string> names{std::string(kPassFile), std::string(kResultFile), ".txt"};
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    names.insert(slot_file(list, slot));
  }
  return names;
}

result read_names_as_text(relation_list& list) {
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    std::string& name = list.relation_names[slot];
    // A separate string, so that a failure can still report the name's original bytes.
    std::string text;
    if (!file_name_text(name, text)) {
      return fail(name,
                  "relation name is neither UTF-8 nor text in the system's code page, so it "
                  "cannot name a file");
    }
    name = std::move(text);
  }
  return success();
}

result check_relation_names(const relation_list& list) {
  const std::string result_key = file_name_key(kResultFile);
  const std::string pass_key = file_name_key(kPassFile);
  std::unordered_map<std::string, std::string> seen;  // file name key -> relation name
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    const std::string& name = list.relation_names[slot];
    std::string file = slot_file(list, slot);
    if (std::string problem = file_name_problem(file); !problem.empty()) {
      return fail(name, "relation name " + problem);
    }
    std::string key = file_name_key(file);
    if (key == result_key || key == pass_key) {
      return fail(name,
                  "relation name is reserved: its scratch file \"" + file + "\" is natjoin's own");
    }
    // emplace leaves an existing entry alone, so on a clash earlier holds the first relation with
    // this key, which the message below quotes.
    auto [earlier, fresh] = seen.emplace(key, name);
    if (!fresh && earlier->second == name) {
      return fail(name, "relation is named twice in the relation list");
    }
    if (!fresh) {
      return fail(name, "relation name differs from \"" + earlier->second +
                            "\" only in letter case, which names one file here");
    }
  }
  return success();
}
