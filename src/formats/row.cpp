#include "formats/row.h"

std::string_view field_at(std::string_view row, int n) {
  if (n < 1) {
    return {};
  }
  // Fields are mostly short: a plain scan beats a library call per field.
  const char* data = row.data();
  const std::size_t size = row.size();
  std::size_t start = 0;
  for (int field = 1; field < n; ++field) {
    while (start < size && data[start] != ',') {
      ++start;
    }
    if (start == size) {
      return {};
    }
    ++start;
  }
  std::size_t end = start;
  while (end < size && data[end] != ',') {
    ++end;
  }
  return row.substr(start, end - start);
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

void key_of(const std::vector<std::string_view>& fields, const std::vector<int>& cols,
            std::vector<std::string_view>& key) {
  key.clear();
  for (int col : cols) {
    key.push_back(field_or_empty(fields, col));
  }
}
