#include "formats/input_warnings.h"

#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "formats/header.h"
#include "platform/file_names.h"

namespace {

// Quoted texts longer than this are cut short.
constexpr std::size_t kMostShown = 60;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Returns the UTF-8 text of the input's bytes `bytes`, read as the system
// reads a relation name (on Windows, bytes that are not UTF-8 in the ANSI
// code page), so that a header line compares and shows like the list's names.
std::string as_text(std::string_view bytes) {
  std::string text;
  if (!file_name_text(bytes, text)) {
    text.assign(bytes);
  }
  return text;
}

// Returns `bytes` as text in single quotes, cut short (at a character's
// start) when long.
std::string quoted(std::string_view bytes) {
  const std::string whole = as_text(bytes);
  std::string_view text = whole;
  std::size_t cut = text.size();
  if (cut > kMostShown) {
    cut = kMostShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;  // not inside a UTF-8 character
    }
  }
  std::string shown(1, '\'');
  shown.append(text.substr(0, cut));
  shown.append(cut < text.size() ? "...'" : "'");
  return shown;
}

// Returns `names` 1..n quoted and separated by ", ", cut short when long.
std::string quoted_list(const std::vector<std::string>& names, std::size_t n) {
  std::string text;
  for (std::size_t i = 1; i <= n && i < names.size(); ++i) {
    if (text.size() > kMostShown) {
      return text + ", ...";
    }
    text += (text.empty() ? "" : ", ") + quoted(names[i]);
  }
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Returns `name` in lower case (ASCII letters) and without blanks.
std::string folded(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (!is_blank(c)) {
      key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return key;
}

// Returns "a row of 'NAME' has" or "COUNT rows of 'NAME' have".
std::string rows_of(std::uint64_t count, const std::string& name) {
  return count == 1 ? "a row of " + quoted(name) + " has"
                    : std::to_string(count) + " rows of " + quoted(name) + " have";
}

// The warnings of one run by trap, numbered as in the order of the format's
// traps: 1 an extra empty line, 2 the relation list's fifth character, 3 line
// 2, 4 a block's header name, 5 blanks around a relation name, 6 no blank
// after a header's comma, 7 rows whose fields do not match the columns, 8
// look-alike column names, 9 blocks past the list, 10 a column named twice.
struct warnings {
  std::string at;  // "natjoin: warning: 'IN' line "
  std::vector<std::string> trap[11];
};

// Those that leave the join empty or make a cross product come first.
constexpr int kShownOrder[] = {1, 4, 6, 8, 2, 3, 5, 7, 9, 10};

void add(warnings& w, int trap, std::uint64_t line, const std::string& text) {
  w.trap[trap].push_back(w.at + std::to_string(line) + ": " + text);
}

bool has_block(const block_notes& block) {
  return block.line != 0 && !block.empty;
}

void note_list(const input_notes& notes, const relation_list& list, warnings& w) {
  const std::string& line = notes.list_line;
  if (line.size() < 5 || line[4] != '(') {
    std::string names = list.relation_count == 0
                            ? "no relation"
                            : quoted_list(list.relation_names, list.relation_count);
    add(w, 2, 1,
        "the relation list " + quoted(line) +
            " does not have '(' as its fifth character; the names start after exactly five "
            "characters, so it names " +
            names + "; begin the line with five characters such as 'rels('");
  }
  for (int i = 1; i <= list.relation_count; ++i) {
    const std::string& name = list.relation_names[i];
    if (!name.empty() && (is_blank(name.front()) || is_blank(name.back()))) {
      add(w, 5, 1,
          "the relation name " + quoted(name) +
              " has a blank at its start or end; nothing is trimmed, so its scratch file is " +
              quoted(name + ".txt") + "; write the names without blanks, as in rels(A,B)");
    }
  }
  if (!notes.line2.empty()) {
    add(w, 3, 2,
        quoted(notes.line2) +
            " is read and ignored, as line 2 always is; the first block starts on line 3, so its "
            "first row is taken for its header line; leave line 2 empty");
  }
}

// Notes the traps of the block of the listed relation `name`, on its own.
void note_block(const block_notes& block, const std::string& name, warnings& w) {
  if (block.empty) {
    add(w, 1, block.line,
        "an extra empty line gives " + quoted(name) +
            " an empty block; blocks are matched to the list by position, so every later block "
            "moves one name on");
    return;
  }
  std::size_t open = block.header.find('(');
  std::string_view header_name = open == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(block.header).substr(0, open);
  if (open == std::string::npos || as_text(trimmed(header_name)) != trimmed(name)) {
    add(w, 4, block.line,
        "the block for " + quoted(name) + " is headed " + quoted(block.header) +
            "; blocks are matched to the list by position, and an extra empty line moves every "
            "later block one name on");
  }
  columns cols;
  int n = read_columns(block.header, cols);
  if (first_swallowed(block.header) != std::string::npos) {
    add(w, 6, block.line,
        "the header line of " + quoted(name) +
            " has no blank after a comma; the character after each comma is skipped, so its "
            "columns read as " +
            quoted_list(cols, n) + "; write \", \" between column names");
  }
  std::set<std::string> seen;
  for (int c = 1; c <= n; ++c) {
    if (!cols[c].empty() && !seen.insert(cols[c]).second) {
      add(w, 10, block.line,
          "the header line of " + quoted(name) + " names the column " + quoted(cols[c]) +
              " twice; which of them joins is up to the pairing; give each column its own name");
      break;
    }
  }
  std::string count = " fields than its " + std::to_string(block.columns) +
                      (block.columns == 1 ? " column" : " columns") + " (the first on this line); ";
  if (block.fewer > 0) {
    add(w, 7, block.first_fewer,
        rows_of(block.fewer, name) + " fewer" + count + "missing fields join as empty values");
  }
  if (block.more > 0) {
    add(w, 7, block.first_more,
        rows_of(block.more, name) + " more" + count +
            "the fields past its columns belong to no column and never join");
  }
}

// Notes columns of two listed relations whose names differ only in letter
// case or blanks, once for each relation whose column has an earlier look-alike.
void note_look_alikes(const input_notes& notes, const relation_list& list, warnings& w) {
  std::set<std::string> names;  // every earlier column
  std::map<std::string, std::pair<std::string, int>>
      keys;  // folded: the first column, its relation
  for (int i = 1; i <= list.relation_count && i < static_cast<int>(notes.blocks.size()); ++i) {
    const block_notes& block = notes.blocks[i];
    if (!has_block(block)) {
      continue;
    }
    columns cols;
    int n = read_columns(block.header, cols);
    bool warned = false;
    for (int c = 1; c <= n && !warned; ++c) {
      auto alike = keys.find(folded(cols[c]));
      if (alike != keys.end() && !alike->first.empty() && names.count(cols[c]) == 0) {
        add(w, 8, block.line,
            "the column " + quoted(cols[c]) + " of " + quoted(list.relation_names[i]) +
                " and the column " + quoted(alike->second.first) + " of " +
                quoted(list.relation_names[alike->second.second]) +
                " differ only in letter case or blanks; columns join only on equal names, so "
                "these two do not");
        warned = true;
      }
    }
    for (int c = 1; c <= n; ++c) {
      names.insert(cols[c]);
      keys.emplace(folded(cols[c]), std::make_pair(cols[c], i));
    }
  }
}

}  // namespace

std::vector<std::string> input_warnings(const input_notes& notes, const relation_list& list,
                                        const std::string& input_name) {
  warnings w;
  w.at = "natjoin: warning: '" + input_name + "' line ";
  note_list(notes, list, w);
  for (int i = 1; i <= list.relation_count && i < static_cast<int>(notes.blocks.size()); ++i) {
    if (notes.blocks[i].line != 0) {
      note_block(notes.blocks[i], list.relation_names[i], w);
    }
  }
  note_look_alikes(notes, list, w);
  if (notes.surplus > 0) {
    add(w, 9, notes.first_surplus,
        (notes.surplus == 1 ? std::string("a block") : std::to_string(notes.surplus) + " blocks") +
            " past the " + std::to_string(list.relation_count) + " names of the relation list " +
            (notes.surplus == 1 ? "is" : "are") +
            " never joined (the first starts on this line); name every relation on line 1");
  }
  std::vector<std::string> lines;
  std::size_t hidden = 0;
  for (int trap : kShownOrder) {
    for (std::string& line : w.trap[trap]) {
      if (lines.size() < kMostWarnings) {
        lines.push_back(std::move(line));
      } else {
        ++hidden;
      }
    }
  }
  if (hidden > 0) {
    lines.push_back("natjoin: warning: '" + input_name + "': " + std::to_string(hidden) +
                    (hidden == 1 ? " more warning" : " more warnings") + " not shown");
  }
  return lines;
}
