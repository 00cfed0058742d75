/*
 * Checks that load_relation splits a scratch file into a header and rows, and how it reports
 * trouble. A file that cannot be opened gives a failed status, while one over the size limit gives
 * an ok status with the outcome too_large, so callers have to look at both. Files are written to a
 * temporary folder and handed over through adopted.
 */
#include "join/relation_rows.h"

#include <gtest/gtest.h>

#include "adopted_scratch.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

std::vector<std::string> rows_of(const relation_rows& rel) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < row_count(rel); ++r) {
    rows.emplace_back(row_at(rel, r));
  }
  return rows;
}

TEST(LoadRelation, HeaderThenRowsUpToTheFirstEmptyLine) {
  struct Case {
    const char* name;
    std::string content;
    std::string header;
    std::vector<std::string> rows;
  };
  // In "B(b)\n1\n\n2\n" the empty line ends the relation, so 2 is never a row. A line holding just
  // a comma or a blank is not empty and counts as a row.
  const Case cases[] = {
      {"rows", "B(b, d)\n2,x\n5,y\n", "B(b, d)", {"2,x", "5,y"}},
      {"closing empty line", "B(b)\n1\n\n", "B(b)", {"1"}},
      {"rows stop at an empty line", "B(b)\n1\n\n2\n", "B(b)", {"1"}},
      {"no line feed at the end", "B(b)\n1\n2", "B(b)", {"1", "2"}},
      {"header alone", "B(b)\n", "B(b)", {}},
      {"empty file", "", "", {}},
      {"single empty line", "\n", "", {}},
      {"empty rows of text stay rows", "B(b)\n,\n \n", "B(b)", {",", " "}},
  };
  temp_dir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path / "B.txt", c.content);
    // A fresh rel for each case keeps rows of the previous one from hiding a failed load.
    relation_rows rel;
    fit_result loaded =
        load_relation(adopted(dir.path, {"B.txt"}), {"B.txt", 0, c.content.size()}, rel);
    ASSERT_TRUE(is_ok(loaded.status));
    EXPECT_EQ(loaded.outcome, fit::done);
    EXPECT_EQ(rel.header, c.header);
    EXPECT_EQ(rows_of(rel), c.rows);
  }
}

TEST(LoadRelation, ReportsAMissingFile) {
  temp_dir dir;
  relation_rows rel;
  result failed =
      load_relation(scratch_files{open_dir(dir.path), {}}, {"none.txt", 0, 0}, rel).status;
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "'none.txt': cannot open: " + no_such_file_text());
}

TEST(LoadRelation, HoldsNoMoreThanItMayWhateverTheFileSaid) {
  temp_dir dir;
  const std::string content = "B(b)\n1\n2\n";  // 10 bytes
  write_file(dir.path / "B.txt", content);
  // The limit is taken from the size on disk, so the test sits exactly on the boundary.
  const std::uint64_t size = fs::file_size(dir.path / "B.txt");
  scratch_files scratch = adopted(dir.path, {"B.txt"});
  relation_rows rel;
  fit_result all = load_relation(scratch, {"B.txt", 0, size}, rel, size);
  ASSERT_TRUE(is_ok(all.status));
  EXPECT_EQ(all.outcome, fit::done);
  EXPECT_EQ(row_count(rel), 2u);
  // One byte less than the file needs is too little. rel still holds two rows from the load above,
  // so the checks below also show that a refused load empties it.
  fit_result less = load_relation(scratch, {"B.txt", 0, size}, rel, size - 1);
  ASSERT_TRUE(is_ok(less.status));
  EXPECT_EQ(less.outcome, fit::too_large);
  EXPECT_EQ(row_count(rel), 0u);
  EXPECT_TRUE(rel.text.empty());
}

}  // namespace
