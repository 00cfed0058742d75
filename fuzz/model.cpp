#include "model.h"

#include <map>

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

}  // namespace

std::vector<std::string> model_names(std::string_view line) {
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

bool model_refuses_names(const std::vector<std::string>& names, std::string& name) {
  std::set<std::string> seen;
  for (const std::string& n : names) {
    bool bad = n.find('/') != std::string::npos || n.find('\0') != std::string::npos ||
               n == "res" || n == "result" || !seen.insert(n).second;
    if (bad) {
      name.clear();
      for (char c : n) {
        name += c == '\0' ? std::string("\\0") : std::string(1, c);
      }
      return true;
    }
  }
  return false;
}

model_result model_run(const model_setup& setup, std::size_t limit) {
  std::vector<std::string> lines = reference_lines(setup.input, true);
  std::vector<std::string> names = model_names(lines[0]);
  std::string refused;
  if (model_refuses_names(names, refused)) {
    return {3, "", false};
  }
  auto slot_file = [&](std::size_t slot) {
    return slot <= names.size() ? names[slot - 1] + ".txt" : std::string(".txt");
  };
  std::set<std::string> scratch{"res.txt", "result.txt", ".txt"};
  for (std::size_t slot = 1; slot <= names.size(); ++slot) {
    scratch.insert(slot_file(slot));
  }
  if (setup.output_here && (setup.output == "in.txt" || scratch.count(setup.output) > 0)) {
    return {3, "", false};
  }

  // The files the run made, with their contents. A name that is taken, or
  // too long, cannot be made; one the run made before is written over.
  std::map<std::string, std::string> files;
  auto make = [&](const std::string& name, const std::string& content) {
    if (files.count(name) == 0 && (setup.taken.count(name) > 0 || name.size() > kNameMax)) {
      return false;
    }
    files[name] = content;
    return true;
  };
  std::vector<std::vector<std::string>> blocks = model_blocks(lines);
  for (std::size_t slot = 1; slot <= blocks.size(); ++slot) {
    std::string content;
    for (const std::string& line : blocks[slot - 1]) {
      content += line + "\n";
    }
    if (!make(slot_file(slot), content)) {
      return {1, "", false};
    }
  }
  auto first = files.find(slot_file(1));
  std::string work = first == files.end() ? "" : first->second;
  if (!make("result.txt", work)) {
    return {1, "", false};
  }

  reference_memory memory;
  for (std::size_t slot = 2; slot <= names.size(); ++slot) {
    // "res.txt" is made in each pass and renamed over "result.txt".
    if (!make("res.txt", "")) {
      return {1, "", false};
    }
    files.erase("res.txt");
    auto rel = files.find(slot_file(slot));
    std::optional<std::string> joined =
        reference_pass(work, rel == files.end() ? nullptr : &rel->second, memory, limit);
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
