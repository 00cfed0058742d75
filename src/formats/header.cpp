/*
 * Two scans of a header line, one storing column names and one finding a lost character, step
 * identically and must change together.
 */
#include "formats/header.h"

int read_columns(std::string_view line, columns& cols) {
  std::size_t open = line.find('(');
  std::size_t pos = open == std::string_view::npos ? 0 : open + 1;
  int n = 0;
  // Stopping one short leaves out the closing character, so "r()" gives 0 columns.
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

std::size_t first_swallowed(std::string_view line) {
  std::size_t open = line.find('(');
  std::size_t pos = open == std::string_view::npos ? 0 : open + 1;
  while (pos + 1 < line.size()) {
    while (line[pos] != ',' && pos + 1 < line.size()) {
      ++pos;
    }
    if (line[pos] == ',') {
      ++pos;
      // In "r(a,bc)" this returns 4, the "b": read_columns yields "a" and "c".
      if (pos + 1 < line.size() && line[pos] != ' ' && line[pos] != '\t') {
        return pos;
      }
    }
    ++pos;
  }
  return std::string_view::npos;
}
