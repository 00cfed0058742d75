#include "support/reference_join.h"

#include <utility>

namespace {

// Returns field n (from 1) of a row split into `fields`, empty when it has none.
const std::string& field_of(const std::vector<std::string>& fields, std::size_t n) {
  static const std::string none;
  return n >= 1 && n <= fields.size() ? fields[n - 1] : none;
}

// A relation file or working result file: its first line, then the lines
// after it up to the first empty one.
struct relation_text {
  std::string header;
  std::vector<std::string> rows;
};

relation_text read_relation(std::string_view text) {
  std::vector<std::string> lines = reference_lines(text, false);
  relation_text rel{lines[0], {}};
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    rel.rows.push_back(lines[i]);
  }
  return rel;
}

// Reads `header` into `names` (slot 0 unused) and returns its column count.
std::size_t remember(std::vector<std::string>& names, const std::string& header) {
  std::vector<std::string> read = reference_columns(header);
  if (names.size() < read.size() + 1) {
    names.resize(read.size() + 1);
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    names[i + 1] = read[i];
  }
  return read.size();
}

// How one pass pairs the columns: every (working, relation) pair of equal
// names, and the relation columns that pair with none, in order.
struct pairing {
  std::vector<std::pair<std::size_t, std::size_t>> shared;
  std::vector<std::size_t> unshared;
};

pairing pair_columns(const reference_memory& memory, std::size_t n_work, std::size_t n_rel) {
  pairing p;
  for (std::size_t l = 1; l <= n_rel; ++l) {
    bool found = false;
    for (std::size_t w = 1; w <= n_work; ++w) {
      if (memory.working[w] == memory.relation[l]) {
        p.shared.emplace_back(w, l);
        found = true;
      }
    }
    if (!found) {
      p.unshared.push_back(l);
    }
  }
  return p;
}

std::string joined_header(const reference_memory& memory, std::size_t n_work, const pairing& p) {
  std::string header = "result(" + memory.working[1];
  for (std::size_t w = 2; w <= n_work; ++w) {
    header += ", " + memory.working[w];
  }
  for (std::size_t l : p.unshared) {
    header += ", " + memory.relation[l];
  }
  return header + ")\n";
}

// A data row and its fields.
struct split_row {
  std::string text;
  std::vector<std::string> fields;
};

split_row split(const std::string& text) {
  return {text, reference_split(text)};
}

// Returns the line that a working row and a relation row give, or nullopt
// when they disagree on a shared column.
std::optional<std::string> joined_row(const split_row& row, const split_row& rel_row,
                                      const pairing& p) {
  if (p.shared.empty()) {
    return row.text + "," + rel_row.text;  // a cross product: the relation row whole
  }
  const std::vector<std::string>& fields = row.fields;
  const std::vector<std::string>& rel_fields = rel_row.fields;
  for (auto [w, l] : p.shared) {
    if (field_of(fields, w) != field_of(rel_fields, l)) {
      return std::nullopt;
    }
  }
  std::string line = row.text;
  for (std::size_t l : p.unshared) {
    line += "," + field_of(rel_fields, l);
  }
  return line;
}

}  // namespace

std::vector<std::string> reference_lines(std::string_view text, bool text_mode) {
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

std::vector<std::string> reference_split(std::string_view text) {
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

std::vector<std::string> reference_columns(std::string_view header) {
  std::size_t open = header.find('(');
  std::string_view body = open == std::string_view::npos ? header : header.substr(open + 1);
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

std::string reference_field(std::string_view row, long long n) {
  std::vector<std::string> fields = reference_split(row);
  if (n < 1 || static_cast<unsigned long long>(n) > fields.size()) {
    return "";
  }
  return fields[n - 1];
}

std::optional<std::string> reference_pass(const std::string& working, const std::string* relation,
                                          reference_memory& memory, std::size_t limit) {
  relation_text work = read_relation(working);
  std::size_t n_work = remember(memory.working, work.header);
  relation_text rel;
  std::size_t n_rel = 0;
  if (relation != nullptr) {
    rel = read_relation(*relation);
    n_rel = remember(memory.relation, rel.header);
  }
  pairing p = pair_columns(memory, n_work, n_rel);
  std::string joined = joined_header(memory, n_work, p);
  std::vector<split_row> rel_rows;
  for (const std::string& rel_row : rel.rows) {
    rel_rows.push_back(split(rel_row));
  }
  for (std::size_t i = 0; i < work.rows.size(); ++i) {
    if (i > 0 && work.rows[i] == work.rows[i - 1]) {
      continue;  // a row equal to the one right before it is joined once
    }
    split_row row = split(work.rows[i]);
    for (const split_row& rel_row : rel_rows) {
      if (std::optional<std::string> line = joined_row(row, rel_row, p)) {
        joined += *line + "\n";
      }
      if (joined.size() > limit) {
        return std::nullopt;
      }
    }
  }
  return joined + "\n";
}
