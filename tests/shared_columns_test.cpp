/*
 * Checks how the columns of a working result and of the next relation are matched and merged into
 * one header. read_columns parses both headers, find_shared lists the pairs of equal names, and
 * fejresz and unshared_columns work from that list, so the calls must come in this order. Columns
 * and pairs are counted from 1, and slot 0 is not used. One table of cases serves both the pair
 * test and the test that reads the merged header back.
 */
#include "join/shared_columns.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string result_header;
  std::string relation_header;
  // Each pair is a result column, then a relation column, ordered by the first and then the
  // second. For A(a, b) and B(b, a), "a" gives {1, 2} and "b" gives {2, 1}.
  std::vector<std::pair<int, int>> pairs;
  std::string header;
};

// A relation column with any pair is left out of the header, while the working result keeps its
// own duplicates. A working result without columns still contributes its slot 1 when the relation
// has columns, hence "result(, x, y)".
const Case kCases[] = {
    {"one shared column", "A(a, b, c)", "B(b, d)", {{2, 1}}, "result(a, b, c, d)"},
    {"nothing shared", "A(a, b)", "B(c, d)", {}, "result(a, b, c, d)"},
    {"every column shared", "A(a, b)", "B(b, a)", {{1, 2}, {2, 1}}, "result(a, b)"},
    {"relation names a column twice", "A(a, b)", "B(b, c, b)", {{2, 1}, {2, 3}}, "result(a, b, c)"},
    {"working result names a column twice",
     "A(b, a, b)",
     "B(b, c)",
     {{1, 1}, {3, 1}},
     "result(b, a, b, c)"},
    {"empty names pair up", "A(a, , b)", "B(, c)", {{2, 1}}, "result(a, , b, c)"},
    {"case matters", "A(a)", "B(A)", {}, "result(a, A)"},
    {"relation without columns", "A(a, b)", "B()", {}, "result(a, b)"},
    {"working result without columns", "A()", "B(x, y)", {}, "result(, x, y)"},
    {"neither has columns", "A()", "B()", {}, "result()"},
};

// Both headers of a pass, parsed, with their shared pairs.
struct parsed {
  // Two slots are enough to start with: slot 0 and the slot 1 that is read even when the header
  // has no columns. read_columns grows the list for longer headers.
  columns result_columns = columns(2);
  columns relation_columns = columns(2);
  int n_result = 0, n_relation = 0, n_shared = 0;
  kozos_list shared;
};

parsed parse(const Case& c) {
  parsed p;
  p.n_result = read_columns(c.result_header, p.result_columns);
  p.n_relation = read_columns(c.relation_header, p.relation_columns);
  p.n_shared =
      find_shared(p.result_columns, p.n_result, p.relation_columns, p.n_relation, p.shared);
  return p;
}

std::string header_of(const parsed& p) {
  return fejresz(p.result_columns, p.n_result, p.relation_columns, p.n_relation, p.shared,
                 p.n_shared);
}

TEST(FindShared, ListsEveryEqualPairInOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    parsed p = parse(c);
    std::vector<std::pair<int, int>> pairs;
    for (int j = 1; j <= p.n_shared; ++j) {
      pairs.emplace_back(p.shared[j].result_col, p.shared[j].relation_col);
    }
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(header_of(p), c.header);
  }
}

TEST(Fejresz, WritesSlotOneLeftByAnEarlierParse) {
  columns result_columns(2), relation_columns(2);
  read_columns("A(old, other)", result_columns);
  // Parsing "A()" returns 0 but leaves "old" in slot 1. fejresz writes that slot because the
  // relation has a column.
  int n_result = read_columns("A()", result_columns);
  int n_relation = read_columns("B(x)", relation_columns);
  kozos_list shared;
  int n_shared = find_shared(result_columns, n_result, relation_columns, n_relation, shared);
  EXPECT_EQ(fejresz(result_columns, n_result, relation_columns, n_relation, shared, n_shared),
            "result(old, x)");
}

TEST(Fejresz, ReadsBackAsTheSameColumns) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    parsed p = parse(c);
    std::string header = header_of(p);

    // The columns a joined row carries: the working ones, then the unshared relation ones.
    std::vector<std::string> expected;
    // The loop runs at least once to reach slot 1 of an empty working result. With 0 and 2 columns
    // it adds slot 1; with 0 and 0 it adds nothing.
    for (int i = 1; i <= std::max(p.n_result, 1); ++i) {
      if (i <= p.n_result || p.n_relation > 0) {
        expected.push_back(p.result_columns[i]);
      }
    }
    for (int l : unshared_columns(p.n_relation, p.shared, p.n_shared)) {
      expected.push_back(p.relation_columns[l]);
    }
    // Only slot 0 exists here, so read_columns has to make room for every column it finds.
    columns back(1);
    int n_back = read_columns(header, back);
    EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.begin() + 1 + n_back), expected);
  }
}

TEST(UnsharedColumns, LeavesOutEveryPairedRelationColumn) {
  kozos_list shared{{}, {1, 2}, {3, 2}, {2, 4}};
  // The first entry fills the unused slot 0. The three pairs cover relation columns 2 (twice) and
  // 4, which leaves 1, 3 and 5 of the five.
  EXPECT_EQ(unshared_columns(5, shared, 3), (std::vector<int>{1, 3, 5}));
  // A count of 0 means that the pairs still in the list are ignored.
  EXPECT_EQ(unshared_columns(2, shared, 0), (std::vector<int>{1, 2}));
}

}  // namespace
