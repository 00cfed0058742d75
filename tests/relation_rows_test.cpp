#include "join/relation_rows.h"

#include <gtest/gtest.h>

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
    relation_rows rel;
    ASSERT_TRUE(is_ok(
        load_relation(scratch_files{open_dir(dir.path), {}}, {"B.txt", 0, c.content.size()}, rel)));
    EXPECT_EQ(rel.header, c.header);
    EXPECT_EQ(rows_of(rel), c.rows);
  }
}

TEST(LoadRelation, ReportsAMissingFile) {
  temp_dir dir;
  relation_rows rel;
  result failed = load_relation(scratch_files{open_dir(dir.path), {}}, {"none.txt", 0, 0}, rel);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "'none.txt': cannot open: " + no_such_file_text());
}

}  // namespace
