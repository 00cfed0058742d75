#include "join/join_keys.h"

#include "formats/row.h"

void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key) {
  split_fields(row, keys.result_width, fields);
  key_of(fields, keys.result_key_cols, key);
}

namespace {

// unshared_suffix where the unshared columns are one run, first to last:
// the suffix is then the row's own text from the first of them to the end
// of the last, and a comma for each of them that the row lacks.
void run_suffix(std::string_view row, std::size_t first, std::size_t last, std::string& suffix) {
  suffix.assign(1, ',');
  std::size_t start = 0;
  for (std::size_t col = 1; col < first; ++col) {
    std::size_t comma = row.find(',', start);
    if (comma == std::string_view::npos) {
      suffix.append(last - first, ',');  // the row ends before the run
      return;
    }
    start = comma + 1;
  }
  std::size_t end = start;
  std::size_t col = first;
  for (;; ++col) {
    while (end < row.size() && row[end] != ',') {
      ++end;
    }
    if (end == row.size() || col == last) {
      break;
    }
    ++end;
  }
  suffix.append(row.substr(start, end - start));
  suffix.append(last - col, ',');
}

}  // namespace

void unshared_suffix(const join_keys& keys, std::string_view relation_row,
                     std::vector<std::string_view>& fields, std::string& suffix) {
  const std::vector<int>& cols = keys.unshared;
  if (!cols.empty() && static_cast<std::size_t>(cols.back() - cols.front()) + 1 == cols.size()) {
    run_suffix(relation_row, static_cast<std::size_t>(cols.front()),
               static_cast<std::size_t>(cols.back()), suffix);
    return;
  }
  split_fields(relation_row, keys.relation_width, fields);
  suffix.clear();
  for (int col : cols) {
    suffix += ',';
    suffix += field_or_empty(fields, col);
  }
}
