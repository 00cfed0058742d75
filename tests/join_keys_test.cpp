/*
 * Checks how join keys and the suffix of unshared fields are cut from comma-separated rows. Each
 * test turns column lists into a join_keys through keys_of, then runs a table of rows through the
 * functions under test. The field buffer and the output are shared by all cases of a test, so what
 * one call leaves behind reaches the next.
 */
#include "join/join_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns join keys on working columns `working` and relation columns
// `relation` (pair by pair), whose joined rows take the relation columns
// `unshared`.
join_keys keys_of(std::vector<int> working, std::vector<int> relation, std::vector<int> unshared) {
  auto highest = [](const std::vector<int>& cols) {
    // Columns count from 1, so 0 is left only for an empty list.
    std::size_t most = 0;
    for (int col : cols) {
      most = std::max(most, static_cast<std::size_t>(col));
    }
    return most;
  };
  return {working, highest(working), relation, highest(relation), unshared, highest(unshared)};
}

TEST(JoinKeys, KeysTakeTheKeyColumnsInPairOrderAMissingFieldEmpty) {
  struct Case {
    const char* name;
    std::vector<int> cols;
    std::string row;
    row_key key;
  };
  // Key order follows the column list, not the row: {3, 1} on "a,b,c" gives {"c", "a"}.
  const Case cases[] = {
      {"one column, first", {1}, "k,a,b", {"k"}},
      {"one column, last", {3}, "a,b,k", {"k"}},
      {"one column the row lacks", {3}, "a,b", {""}},
      {"one column, empty", {2}, "a,,b", {""}},
      {"two columns out of row order", {3, 1}, "a,b,c", {"c", "a"}},
      {"two columns, one lacking", {1, 4}, "a,b", {"a", ""}},
  };
  std::vector<std::string_view> fields;
  // Starts with two fields, so a call that appended to the key or failed to shrink it would fail
  // the first one-column case.
  row_key key{"left", "over"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const join_keys keys = keys_of(c.cols, c.cols, {});
    working_key(keys, c.row, fields, key);
    EXPECT_EQ(key, c.key);
    relation_key(keys, c.row, fields, key);
    EXPECT_EQ(key, c.key);
  }
}

TEST(JoinKeys, SuffixHoldsEachUnsharedFieldAfterACommaEmptyWhereTheRowLacksIt) {
  struct Case {
    const char* name;
    std::vector<int> unshared;
    std::string row;
    std::string suffix;
  };
  const Case cases[] = {
      {"a run after the key", {2, 3}, "k,a,b", ",a,b"},
      {"a run, the row shorter", {2, 3}, "k,a", ",a,"},
      {"a run, the row ends before it", {2, 3}, "k", ",,"},
      {"a run, the row longer", {2, 3}, "k,a,b,c", ",a,b"},
      {"a run, empty fields", {2, 3}, "k,,", ",,"},
      {"a run that starts the row", {1, 2}, "a,b,k", ",a,b"},
      {"a run that starts the row, the row shorter", {1, 2}, "a", ",a,"},
      {"a run in the middle", {2, 3}, "k,a,b,m", ",a,b"},
      {"columns apart", {1, 3}, "a,k,b", ",a,b"},
      {"columns apart, the row shorter", {1, 3}, "a,k", ",a,"},
      {"no unshared column", {}, "k,a", ""},
  };
  std::vector<std::string_view> fields;
  std::string room = "left over";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key stays column 1 even where a case lists column 1 as unshared: the expected suffix
    // follows the unshared list alone.
    EXPECT_EQ(unshared_suffix(keys_of({1}, {1}, c.unshared), c.row, fields, room), c.suffix);
  }
}

}  // namespace
