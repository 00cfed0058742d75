#ifndef NATJOIN_JOIN_JOIN_KEYS_H_
#define NATJOIN_JOIN_JOIN_KEYS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "join/relation_index.h"
#include "join/shared_columns.h"

// Where a natural join finds the key of a row on each side, and what a
// joined row takes from the relation row.
// The widths are the fields a row is split into to reach its columns: the
// highest column of each kind.
struct join_keys {
  std::vector<int> result_key_cols;    // the working column of each shared pair, in pair order
  std::size_t result_key_width = 0;    // the highest of them
  std::vector<int> relation_key_cols;  // the relation column of each pair, in pair order
  std::size_t relation_key_width = 0;  // the highest of them
  std::vector<int> unshared;           // the relation columns a joined row takes
  std::size_t unshared_width = 0;      // the highest of them, 0 when there is none
};

// Returns the keys of a natural join on the pairs in slots 1..n_shared of
// `shared` (at least one) with a relation of `n_relation` columns.
join_keys make_join_keys(const kozos_list& shared, int n_shared, int n_relation);

// Sets `key` to the key of relation row `row`, as views into it; `fields`
// is room to split the row in.
void relation_key(const join_keys& keys, std::string_view row,
                  std::vector<std::string_view>& fields, row_key& key);

// Sets `key` to the key of working row `row`, as views into it; `fields` is
// room to split the row in.
void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key);

// Returns what a joined row adds to the working row: "," and each unshared
// field of `relation_row`, empty where the row lacks it. The result is a
// view into `relation_row` where the row holds it as it stands, else into
// `room`; `fields` is room to split the row in.
std::string_view unshared_suffix(const join_keys& keys, std::string_view relation_row,
                                 std::vector<std::string_view>& fields, std::string& room);

#endif  // NATJOIN_JOIN_JOIN_KEYS_H_
