#include "join/join_keys.h"

#include <algorithm>

#include "formats/row.h"

namespace {

// Returns the highest of `cols`, 0 when there is none.
std::size_t highest(const std::vector<int>& cols) {
  return cols.empty() ? 0 : static_cast<std::size_t>(*std::max_element(cols.begin(), cols.end()));
}

}  // namespace

join_keys make_join_keys(const kozos_list& shared, int n_shared, int n_relation) {
  join_keys keys;
  for (int j = 1; j <= n_shared; ++j) {
    keys.result_key_cols.push_back(shared[j].result_col);
    keys.relation_key_cols.push_back(shared[j].relation_col);
  }
  keys.result_key_width = highest(keys.result_key_cols);
  keys.relation_key_width = highest(keys.relation_key_cols);
  keys.unshared = unshared_columns(n_relation, shared, n_shared);
  keys.unshared_width = highest(keys.unshared);
  return keys;
}

void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key) {
  split_fields(row, keys.result_key_width, fields);
  key_of(fields, keys.result_key_cols, key);
}

void relation_key(const join_keys& keys, std::string_view row,
                  std::vector<std::string_view>& fields, row_key& key) {
  split_fields(row, keys.relation_key_width, fields);
  key_of(fields, keys.relation_key_cols, key);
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
  split_fields(relation_row, keys.unshared_width, fields);
  suffix.clear();
  for (int col : cols) {
    suffix += ',';
    suffix += field_or_empty(fields, col);
  }
}
