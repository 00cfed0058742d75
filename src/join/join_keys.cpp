#include "join/join_keys.h"

#include "formats/row.h"

void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key) {
  split_fields(row, keys.result_width, fields);
  key_of(fields, keys.result_key_cols, key);
}

void unshared_suffix(const join_keys& keys, std::string_view relation_row,
                     std::vector<std::string_view>& fields, std::string& suffix) {
  split_fields(relation_row, keys.relation_width, fields);
  suffix.clear();
  for (int col : keys.unshared) {
    suffix += ',';
    suffix += field_or_empty(fields, col);
  }
}
