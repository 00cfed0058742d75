#include "formats/header.h"

int read_columns(std::string_view line, columns& cols) {
  std::size_t open = line.find('(');
  std::size_t pos = open == std::string_view::npos ? 0 : open + 1;
  int n = 0;
  while (pos + 1 < line.size()) {
    ++n;
    if (cols.size() <= static_cast<std::size_t>(n)) {
      cols.resize(n + 1);
    }
    std::string& name = cols[n];
    name.clear();
    while (line[pos] != ',' && pos + 1 < line.size()) {
      name += line[pos];
      ++pos;
    }
    if (line[pos] == ',') {
      ++pos;
    }
    ++pos;  // the blank after a comma, or past the end after the last name
  }
  return n;
}

std::string_view field_at(std::string_view row, int n) {
  if (n < 1) {
    return {};
  }
  std::size_t start = 0;
  for (int field = 1; field < n; ++field) {
    std::size_t comma = row.find(',', start);
    if (comma == std::string_view::npos) {
      return {};
    }
    start = comma + 1;
  }
  std::size_t comma = row.find(',', start);
  return row.substr(start, comma == std::string_view::npos ? row.size() - start : comma - start);
}

std::string keres1(int n, std::string_view row) {
  return std::string(field_at(row, n));
}

void split_fields(std::string_view row, std::size_t count, std::vector<std::string_view>& fields) {
  fields.clear();
  // Fields are mostly short: a plain scan beats a call per field.
  const char* data = row.data();
  std::size_t size = row.size();
  std::size_t start = 0;
  while (fields.size() < count) {
    std::size_t comma = start;
    while (comma < size && data[comma] != ',') {
      ++comma;
    }
    fields.emplace_back(data + start, comma - start);
    if (comma == size) {
      return;
    }
    start = comma + 1;
  }
}
