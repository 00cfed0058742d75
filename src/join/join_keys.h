#ifndef NATJOIN_JOIN_JOIN_KEYS_H_
#define NATJOIN_JOIN_JOIN_KEYS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "join/relation_index.h"

// Where a natural join finds the key of a row on each side, and what a
// joined row takes from the relation row.
struct join_keys {
  std::vector<int> result_key_cols;    // the working column of each shared pair, in pair order
  std::size_t result_width = 0;        // the highest of them
  std::vector<int> relation_key_cols;  // the relation column of each pair, in pair order
  std::vector<int> unshared;           // the relation columns a joined row takes
  std::size_t relation_width = 0;      // the highest of them
};

// Sets `key` to the key of working row `row`, as views into it; `fields` is
// room to split the row in.
void working_key(const join_keys& keys, std::string_view row, std::vector<std::string_view>& fields,
                 row_key& key);

// Sets `suffix` to what a joined row adds to the working row: "," and each
// unshared field of `relation_row`, empty where the row lacks it.
void unshared_suffix(const join_keys& keys, std::string_view relation_row,
                     std::vector<std::string_view>& fields, std::string& suffix);

#endif  // NATJOIN_JOIN_JOIN_KEYS_H_
