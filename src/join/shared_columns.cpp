/*
 * Pairs the equally named columns of the working result and a relation, then derives the joined
 * header and the columns a joined row adds from the pairs find_shared lists.
 */
#include "join/shared_columns.h"

int find_shared(const columns& result_columns, int n_result, const columns& relation_columns,
                int n_relation, kozos_list& shared) {
  // Slot 0 is filled first, so pairs start at slot 1 and the count is the size less one.
  shared.assign(1, kozos{});
  for (int p = 1; p <= n_result; ++p) {
    for (int l = 1; l <= n_relation; ++l) {
      if (result_columns[p] == relation_columns[l]) {
        shared.push_back(kozos{p, l});
      }
    }
  }
  return static_cast<int>(shared.size()) - 1;
}

std::string fejresz(const columns& result_columns, int n_result, const columns& relation_columns,
                    int n_relation, const kozos_list& shared, int n_shared) {
  // Slot 1 is taken even when the working header gave no column: it then
  // holds whatever an earlier parse left there, or nothing.
  std::string text = "result(";
  text += result_columns.size() > 1 ? result_columns[1] : std::string();
  text += ",";
  for (int i = 2; i <= n_result; ++i) {
    text += " " + result_columns[i] + ",";
  }
  // Drops the comma after the last working column: a, b joined with b, c gives "result(a, b" here.
  text.pop_back();
  for (int i = 1; i <= n_relation; ++i) {
    bool is_shared = false;
    for (int j = 1; j <= n_shared && !is_shared; ++j) {
      // Compares names where unshared_columns compares numbers; with find_shared's list both leave
      // out the same columns, keeping header and rows aligned.
      is_shared = relation_columns[shared[j].relation_col] == relation_columns[i];
    }
    if (!is_shared) {
      text += ", " + relation_columns[i];
    }
  }
  return text + ")";
}

std::vector<int> unshared_columns(int n_relation, const kozos_list& shared, int n_shared) {
  std::vector<bool> paired(n_relation + 1, false);
  for (int j = 1; j <= n_shared; ++j) {
    paired[shared[j].relation_col] = true;
  }
  std::vector<int> unshared;
  for (int l = 1; l <= n_relation; ++l) {
    if (!paired[l]) {
      unshared.push_back(l);
    }
  }
  return unshared;
}
