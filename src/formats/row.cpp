/*
 * Cuts comma-separated rows into fields as views, so those stay valid only as long as the row's
 * bytes; keres1 alone copies. For several columns of one row, split_fields scans it once and
 * key_of picks from the result.
 */
#include "formats/row.h"

std::string_view field_at(std::string_view row, int n) {
  if (n < 1) {
    return {};
  }
  std::size_t start = 0;
  for (int field = 1; field < n; ++field) {
    start = comma_from(row, start);
    if (start == row.size()) {
      return {};
    }
    ++start;
  }
  return row.substr(start, comma_from(row, start) - start);
}

std::size_t commas_in(std::string_view row) {
  const char* data = row.data();
  const std::size_t size = row.size();
  std::size_t count = 0;
  std::size_t at = 0;
  if constexpr (kWordScan) {
    for (; at + 8 <= size; at += 8) {
      count += static_cast<std::size_t>(marked(marks_of(word_at(data + at), ',')));
    }
    // A row under 8 bytes goes to the byte loop, since a word ending at its end would start before
    // it.
    if (at < size && size >= 8) {
      // The last word of the row, its bytes counted already left out.
      const std::size_t last = size - 8;
      // With 11 bytes, at is 8 and last is 3: the shift by 40 bits drops bytes 3 to 7.
      return count + static_cast<std::size_t>(
                         marked(marks_of(word_at(data + last), ',') >> (8 * (at - last))));
    }
  }
  for (; at < size; ++at) {
    count += data[at] == ',';
  }
  return count;
}

std::string keres1(int n, std::string_view row) {
  return std::string(field_at(row, n));
}

void split_fields(std::string_view row, std::size_t count, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (fields.size() < count) {
    const std::size_t comma = comma_from(row, start);
    fields.push_back(row.substr(start, comma - start));
    // No comma was left, so that was the last field. "a," still yields a second, empty field, as
    // its comma stands before row.size().
    if (comma == row.size()) {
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
