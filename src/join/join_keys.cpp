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

namespace {

// Sets `key` to the fields of `row` in columns `cols`, the highest of which
// is `width`. A key of one column, the common case, is found without
// splitting the row.
void key_in(std::string_view row, const std::vector<int>& cols, std::size_t width,
            std::vector<std::string_view>& fields, row_key& key) {
  if (cols.size() == 1) {
    key.resize(1);
    key[0] = field_at(row, cols[0]);
    return;
  }
  split_fields(row, width, fields);
  key_of(fields, cols, key);
}

}  // namespace

void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key) {
  key_in(row, keys.result_key_cols, keys.result_key_width, fields, key);
}

void relation_key(const join_keys& keys, std::string_view row,
                  std::vector<std::string_view>& fields, row_key& key) {
  key_in(row, keys.relation_key_cols, keys.relation_key_width, fields, key);
}

namespace {

// unshared_suffix where the unshared columns are one run, first to last:
// the suffix is then the row's own text from the comma before the first of
// them to the end of the last, unless the row lacks some of them (a comma
// for each then) or the run starts the row (no comma before it).
std::string_view run_suffix(std::string_view row, std::size_t first, std::size_t last,
                            std::string& room) {
  std::size_t start = 0;
  for (std::size_t col = 1; col < first; ++col) {
    start = comma_from(row, start);
    if (start == row.size()) {
      room.assign(last - first + 1, ',');  // the row ends before the run
      return room;
    }
    ++start;
  }
  // Mostly the run ends the row, which has all of its fields.
  if (first > 1 && commas_in(row.substr(start)) == last - first) {
    return row.substr(start - 1);
  }
  std::size_t end = start;
  std::size_t col = first;
  for (;; ++col) {
    end = comma_from(row, end);
    if (end == row.size() || col == last) {
      break;
    }
    ++end;
  }
  if (col == last && first > 1) {
    return row.substr(start - 1, end - start + 1);
  }
  room.assign(1, ',');
  room.append(row.substr(start, end - start));
  room.append(last - col, ',');
  return room;
}

}  // namespace

std::string_view unshared_suffix(const join_keys& keys, std::string_view relation_row,
                                 std::vector<std::string_view>& fields, std::string& room) {
  const std::vector<int>& cols = keys.unshared;
  if (!cols.empty() && static_cast<std::size_t>(cols.back() - cols.front()) + 1 == cols.size()) {
    return run_suffix(relation_row, static_cast<std::size_t>(cols.front()),
                      static_cast<std::size_t>(cols.back()), room);
  }
  split_fields(relation_row, keys.unshared_width, fields);
  room.clear();
  for (int col : cols) {
    room += ',';
    room += field_or_empty(fields, col);
  }
  return room;
}
