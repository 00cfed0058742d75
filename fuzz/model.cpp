#include "model.h"

#include <map>

namespace {

// The longest file name the file system takes; a longer scratch file name
// cannot be created.
constexpr std::size_t kNameMax = 255;

// Returns the pieces of `text` between commas: one more than its commas.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == ',') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Returns field n (from 1) of a row split into `fields`, empty when it has none.
const std::string& field_of(const std::vector<std::string>& fields, std::size_t n) {
  static const std::string none;
  return n >= 1 && n <= fields.size() ? fields[n - 1] : none;
}

// Returns the header line and the rows of a relation or working result held
// in `text`: its first line, then the lines after it up to the first empty one.
struct relation {
  std::string header;
  std::vector<std::string> rows;
};
relation model_relation(std::string_view text) {
  std::vector<std::string> lines = model_lines(text, false);
  relation rel{lines[0], {}};
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    rel.rows.push_back(lines[i]);
  }
  return rel;
}

// The column names of the latest header lines read, numbered from 1. A header
// with fewer columns leaves the names above its count as they were, and the
// header of a joined relation always takes name 1 of the working columns.
struct column_memory {
  std::vector<std::string> names{"", ""};
};

// Reads `header` into `memory` and returns its column count.
std::size_t remember(column_memory& memory, const std::string& header) {
  std::vector<std::string> names = model_columns(header);
  if (memory.names.size() < names.size() + 1) {
    memory.names.resize(names.size() + 1);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    memory.names[i + 1] = names[i];
  }
  return names.size();
}

// The state of the model between passes.
struct pass_state {
  column_memory work_cols, rel_cols;
  std::size_t limit = 0;
};

// Joins the working result `work` with the relation file `rel_text` (absent:
// no header, no rows) and returns the new working result, or false when it
// passes the limit.
bool model_pass(pass_state& state, const std::string& work, const std::string* rel_text,
                std::string& joined) {
  relation w = model_relation(work);
  std::size_t n_work = remember(state.work_cols, w.header);
  relation r;
  std::size_t n_rel = 0;
  if (rel_text != nullptr) {
    r = model_relation(*rel_text);
    n_rel = remember(state.rel_cols, r.header);
  }
  const std::vector<std::string>& wc = state.work_cols.names;
  const std::vector<std::string>& rc = state.rel_cols.names;

  // A relation column is shared when some working column bears its name.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> unshared;
  for (std::size_t l = 1; l <= n_rel; ++l) {
    bool shared = false;
    for (std::size_t p = 1; p <= n_work; ++p) {
      if (wc[p] == rc[l]) {
        pairs.emplace_back(p, l);
        shared = true;
      }
    }
    if (!shared) {
      unshared.push_back(l);
    }
  }

  joined = "result(" + wc[1];
  for (std::size_t p = 2; p <= n_work; ++p) {
    joined += ", " + wc[p];
  }
  for (std::size_t l : unshared) {
    joined += ", " + rc[l];
  }
  joined += ")\n";

  std::vector<std::vector<std::string>> rel_fields;
  for (const std::string& rel_row : r.rows) {
    rel_fields.push_back(split_commas(rel_row));
  }
  const std::string* previous = nullptr;
  for (const std::string& row : w.rows) {
    if (previous != nullptr && *previous == row) {
      continue;
    }
    previous = &row;
    std::vector<std::string> fields = split_commas(row);
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
      if (pairs.empty()) {
        joined += row + "," + r.rows[k] + "\n";  // a cross product: the relation row whole
      } else {
        bool match = true;
        for (auto [p, l] : pairs) {
          match = match && field_of(fields, p) == field_of(rel_fields[k], l);
        }
        if (!match) {
          continue;
        }
        joined += row;
        for (std::size_t l : unshared) {
          joined += "," + field_of(rel_fields[k], l);
        }
        joined += "\n";
      }
      if (joined.size() > state.limit) {
        return false;
      }
    }
  }
  joined += "\n";
  return true;
}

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

std::vector<std::string> model_lines(std::string_view text, bool text_mode) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t feed; (feed = text.find('\n', start)) != std::string_view::npos;) {
    std::string_view line = text.substr(start, feed - start);
    if (text_mode && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    start = feed + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> model_names(std::string_view line) {
  if (line.size() <= 6) {
    return {};
  }
  std::string_view list = line.substr(5, line.size() - 6);
  std::vector<std::string> names = split_commas(list);
  if (list.back() == ',') {
    names.pop_back();  // a comma right before the closing character adds no name
  }
  return names;
}

std::vector<std::string> model_columns(std::string_view line) {
  std::size_t open = line.find('(');
  std::string_view body = open == std::string_view::npos ? line : line.substr(open + 1);
  if (body.empty()) {
    return {};
  }
  body.remove_suffix(1);  // the closing character
  std::vector<std::string> names;
  // Each name runs to the next comma; the comma and the character after it are skipped.
  for (std::size_t i = 0; i < body.size();) {
    std::size_t comma = body.find(',', i);
    if (comma == std::string_view::npos) {
      names.emplace_back(body.substr(i));
      break;
    }
    names.emplace_back(body.substr(i, comma - i));
    i = comma + 2;
  }
  return names;
}

std::string model_field(std::string_view row, long long n) {
  std::vector<std::string> fields = split_commas(row);
  if (n < 1 || static_cast<unsigned long long>(n) > fields.size()) {
    return "";
  }
  return fields[n - 1];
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
  std::vector<std::string> lines = model_lines(setup.input, true);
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
  if (scratch.count("in.txt") > 0) {
    return {3, "", false};  // the input is one of the scratch files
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

  pass_state state;
  state.limit = limit;
  for (std::size_t slot = 2; slot <= names.size(); ++slot) {
    // "res.txt" is made in each pass and renamed over "result.txt".
    if (!make("res.txt", "")) {
      return {1, "", false};
    }
    files.erase("res.txt");
    auto rel = files.find(slot_file(slot));
    std::string joined;
    if (!model_pass(state, work, rel == files.end() ? nullptr : &rel->second, joined)) {
      return {0, "", true};
    }
    work = std::move(joined);
  }
  if (!setup.output_here) {
    return {4, "", false};
  }

  model_result result;
  for (const std::string& line : lines) {
    result.output += line + "\n";
  }
  result.output += "\n";
  for (const std::string& line : model_lines(work, false)) {
    result.output += line + "\n";
  }
  return result;
}
