#include "model.h"

#include <map>
#include <optional>
#include <utility>

namespace {

// The longest file name the file system takes; a longer scratch file name
// cannot be created.
constexpr std::size_t kNameMax = 255;

// Returns the blocks of the input after lines 1 and 2: every empty line but
// the very last line ends a block, and the last line belongs to the last
// block even when it is empty.
std::vector<std::vector<std::string>> model_blocks(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> blocks;
  if (lines.size() <= 2) {
    return blocks;
  }
  blocks.emplace_back();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty() && i + 1 < lines.size()) {
      blocks.emplace_back();
    } else {
      blocks.back().push_back(lines[i]);
    }
  }
  return blocks;
}

// Returns the scratch file name of a slot (from 1): its name + ".txt", or
// ".txt" past the names.
std::string slot_file(const std::vector<std::string>& names, std::size_t slot) {
  return slot <= names.size() ? names[slot - 1] + ".txt" : std::string(".txt");
}

// Returns whether the run is refused for its relation names or its output path.
bool refused(const model_setup& setup, const std::vector<std::string>& names) {
  std::string name;
  if (model_refuses_names(names, name)) {
    return true;
  }
  std::set<std::string> scratch{"res.txt", "result.txt", ".txt"};
  for (std::size_t slot = 1; slot <= names.size(); ++slot) {
    scratch.insert(slot_file(names, slot));
  }
  if (scratch.count("in.txt") > 0) {
    return true;  // the input is one of the scratch files
  }
  return setup.output_here && (setup.output == "in.txt" || scratch.count(setup.output) > 0);
}

// The files the run made, with their contents.
struct made_files {
  const std::set<std::string>& taken;
  std::map<std::string, std::string> files;

  // Makes file `name` with `content`; false when the name is taken or too
  // long. A file the run made before is written over.
  bool make(const std::string& name, const std::string& content) {
    if (files.count(name) == 0 && (taken.count(name) > 0 || name.size() > kNameMax)) {
      return false;
    }
    files[name] = content;
    return true;
  }
};

// Writes each block of the input `lines` to its slot's file and sets `work`
// to the first relation's file, which "result.txt" copies. False when a file
// cannot be made.
bool split_and_seed(const std::vector<std::string>& lines, const std::vector<std::string>& names,
                    made_files& made, std::string& work) {
  std::vector<std::vector<std::string>> blocks = model_blocks(lines);
  for (std::size_t slot = 1; slot <= blocks.size(); ++slot) {
    std::string content;
    for (const std::string& line : blocks[slot - 1]) {
      content += line + "\n";
    }
    if (!made.make(slot_file(names, slot), content)) {
      return false;
    }
  }
  auto first = made.files.find(slot_file(names, 1));
  work = first == made.files.end() ? "" : first->second;
  return made.make("result.txt", work);
}

}  // namespace

std::vector<std::string> model_names(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) {
    line.remove_prefix(3);  // a UTF-8 byte-order mark is no part of the list
  }
  if (line.size() <= 6) {
    return {};
  }
  std::string_view list = line.substr(5, line.size() - 6);
  std::vector<std::string> names = reference_split(list);
  if (list.back() == ',') {
    names.pop_back();  // a comma right before the closing character adds no name
  }
  return names;
}

bool model_is_utf16(std::string_view line) {
  return line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF") ||
         line.find('\0') != std::string_view::npos;
}

bool model_refuses_names(const std::vector<std::string>& names, std::string& name) {
  std::set<std::string> seen;
  for (const std::string& n : names) {
    bool bad = n.find('/') != std::string::npos || n.find('\0') != std::string::npos ||
               n == "res" || n == "result" || !seen.insert(n).second;
    if (bad) {
      name = n;
      return true;
    }
  }
  return false;
}

model_result model_run(const model_setup& setup, std::size_t limit) {
  std::vector<std::string> lines = reference_lines(setup.input, true);
  std::vector<std::string> names = model_names(lines[0]);
  if (model_is_utf16(lines[0]) || refused(setup, names)) {
    return {3, "", false};
  }
  made_files made{setup.taken, {}};
  std::string work;
  if (!split_and_seed(lines, names, made, work)) {
    return {1, "", false};
  }
  reference_memory memory;
  for (std::size_t slot = 2; slot <= names.size(); ++slot) {
    // "res.txt" is made in each pass and renamed over "result.txt".
    if (!made.make("res.txt", "")) {
      return {1, "", false};
    }
    made.files.erase("res.txt");
    auto rel = made.files.find(slot_file(names, slot));
    std::optional<std::string> joined =
        reference_pass(work, rel == made.files.end() ? nullptr : &rel->second, memory, limit);
    if (!joined) {
      return {0, "", true};
    }
    work = std::move(*joined);
  }
  if (!setup.output_here) {
    return {4, "", false};
  }
  model_result result;
  for (const std::string& line : lines) {
    result.output += line + "\n";
  }
  result.output += "\n";
  for (const std::string& line : reference_lines(work, false)) {
    result.output += line + "\n";
  }
  return result;
}
