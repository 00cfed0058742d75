#ifndef NATJOIN_JOIN_SHARED_COLUMNS_H_
#define NATJOIN_JOIN_SHARED_COLUMNS_H_

#include <string>
#include <vector>

#include "formats/header.h"

// One shared column: its number in the working result and in the relation, both from 1.
struct kozos {
  int result_col = 0;
  int relation_col = 0;
};

// Shared-column pairs in slots 1..count; slot 0 is never used.
using kozos_list = std::vector<kozos>;

// Fills `shared` with every pair of equally named columns (the same bytes;
// two empty names are equal), ordered by the working result's column, then
// the relation's, and returns their count. A name given twice on one side
// gives two pairs. The column arrays are left untouched.
int find_shared(const columns& result_columns, int n_result, const columns& relation_columns,
                int n_relation, kozos_list& shared);

// Returns the header line of a joined relation, without its line feed:
// "result(", the working result's columns separated by ", ", then ", " and
// each relation column that no pair names, and ")". Slot 1 of the working
// result's columns is written even when n_result is 0. Changes nothing.
std::string fejresz(const columns& result_columns, int n_result, const columns& relation_columns,
                    int n_relation, const kozos_list& shared, int n_shared);

// Returns the relation's columns, in header order, that are the relation_col
// of no pair: the columns a joined row takes from the relation row.
std::vector<int> unshared_columns(int n_relation, const kozos_list& shared, int n_shared);

#endif  // NATJOIN_JOIN_SHARED_COLUMNS_H_
