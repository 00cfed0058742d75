#include "join/relation_index.h"

#include <gtest/gtest.h>

#include "dir_handle.h"
#include "formats/header.h"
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
    ASSERT_TRUE(is_ok(load_relation(scratch_files{open_dir(dir.path), {}}, "B.txt", rel)));
    EXPECT_EQ(rel.header, c.header);
    EXPECT_EQ(rows_of(rel), c.rows);
  }
}

TEST(LoadRelation, ReportsAMissingFile) {
  temp_dir dir;
  relation_rows rel;
  result failed = load_relation(scratch_files{open_dir(dir.path), {}}, "none.txt", rel);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.file, "none.txt");
}

// Returns the rows whose key matches, in the order the index gives them.
std::vector<std::string> matches(const relation_index& index, std::vector<std::string_view> key) {
  std::vector<std::string> found;
  std::vector<std::string_view> fields;
  std::uint64_t at = find_group(index, key_hash(key));
  std::string_view row;
  while (at != 0 && next_in_group(index, at, row)) {
    split_fields(row, index.key_width, fields);
    if (has_key(index, fields, key)) {
      found.emplace_back(row);
    }
  }
  return found;
}

TEST(RelationIndex, FindsEveryRowWithTheKeyInFileOrder) {
  temp_dir dir;
  write_file(dir.path / "B.txt", "B(k, v, j)\n1,a,x\n2,b,x\n1,c,y\n1,d,x\n,e\n3\n1,f,x,extra\n");

  relation_index by_k;
  ASSERT_TRUE(is_ok(build_index(scratch_files{open_dir(dir.path), {}}, "B.txt", {1}, by_k)));
  EXPECT_EQ(matches(by_k, {"1"}),
            (std::vector<std::string>{"1,a,x", "1,c,y", "1,d,x", "1,f,x,extra"}));
  EXPECT_EQ(matches(by_k, {""}), std::vector<std::string>{",e"});
  EXPECT_TRUE(matches(by_k, {"4"}).empty());

  // Two columns, given in pair order; a row without the field has an empty one.
  relation_index by_j_k;
  ASSERT_TRUE(is_ok(build_index(scratch_files{open_dir(dir.path), {}}, "B.txt", {3, 1}, by_j_k)));
  EXPECT_EQ(matches(by_j_k, {"x", "1"}),
            (std::vector<std::string>{"1,a,x", "1,d,x", "1,f,x,extra"}));
  EXPECT_EQ(matches(by_j_k, {"", "3"}), std::vector<std::string>{"3"});
  EXPECT_EQ(matches(by_j_k, {"", ""}), std::vector<std::string>{",e"});
}

TEST(RelationIndex, ManyKeysAndManyEqualRows) {
  temp_dir dir;
  std::string content = "B(k, n)\n";
  for (int i = 0; i < 20000; ++i) {
    content += std::to_string(i % 5000) + "," + std::to_string(i) + "\n";
  }
  write_file(dir.path / "B.txt", content);
  relation_index index;
  ASSERT_TRUE(is_ok(build_index(scratch_files{open_dir(dir.path), {}}, "B.txt", {1}, index)));
  EXPECT_EQ(matches(index, {"4999"}),
            (std::vector<std::string>{"4999,4999", "4999,9999", "4999,14999", "4999,19999"}));
  EXPECT_TRUE(matches(index, {"5000"}).empty());
}

TEST(RelationIndex, KeysWhoseHashesCollideStayApart) {
  auto [first, second] = colliding_keys();
  temp_dir dir;
  write_file(dir.path / "B.txt",
             "B(k, v)\n" + second + ",1\n" + first + ",2\n" + second + ",3\n" + first + ",4\n");
  relation_index index;
  ASSERT_TRUE(is_ok(build_index(scratch_files{open_dir(dir.path), {}}, "B.txt", {1}, index)));
  EXPECT_EQ(matches(index, {first}), (std::vector<std::string>{first + ",2", first + ",4"}));
  EXPECT_EQ(matches(index, {second}), (std::vector<std::string>{second + ",1", second + ",3"}));
}

}  // namespace
