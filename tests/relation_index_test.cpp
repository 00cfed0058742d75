#include "join/relation_index.h"

#include <gtest/gtest.h>

#include <unordered_map>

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
    ASSERT_FALSE(load_relation(dir.path / "B.txt", "B.txt", rel));
    EXPECT_EQ(rel.header, c.header);
    EXPECT_EQ(rows_of(rel), c.rows);
  }
}

TEST(LoadRelation, ReportsAMissingFile) {
  temp_dir dir;
  relation_rows rel;
  outcome failed = load_relation(dir.path / "none.txt", "none.txt", rel);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->file, "none.txt");
}

// Returns the rows whose key matches, in the order the index gives them.
std::vector<std::string> matches(relation_index& index, const relation_rows& rel,
                                 std::vector<std::string_view> key) {
  std::vector<std::string> found;
  for (std::uint32_t r = find_key(index, rel, key); r != 0;
       r = next_match(index, rel, key, index.next[r - 1])) {
    found.emplace_back(row_at(rel, r - 1));
  }
  return found;
}

TEST(RelationIndex, FindsEveryRowWithTheKeyInFileOrder) {
  temp_dir dir;
  write_file(dir.path / "B.txt", "B(k, v, j)\n1,a,x\n2,b,x\n1,c,y\n1,d,x\n,e\n3\n1,f,x,extra\n");
  relation_rows rel;
  ASSERT_FALSE(load_relation(dir.path / "B.txt", "B.txt", rel));

  relation_index by_k;
  build_index(rel, {1}, by_k);
  EXPECT_EQ(matches(by_k, rel, {"1"}),
            (std::vector<std::string>{"1,a,x", "1,c,y", "1,d,x", "1,f,x,extra"}));
  EXPECT_EQ(matches(by_k, rel, {""}), std::vector<std::string>{",e"});
  EXPECT_TRUE(matches(by_k, rel, {"4"}).empty());

  // Two columns, given in pair order; a row without the field has an empty one.
  relation_index by_j_k;
  build_index(rel, {3, 1}, by_j_k);
  EXPECT_EQ(matches(by_j_k, rel, {"x", "1"}),
            (std::vector<std::string>{"1,a,x", "1,d,x", "1,f,x,extra"}));
  EXPECT_EQ(matches(by_j_k, rel, {"", "3"}), std::vector<std::string>{"3"});
  EXPECT_EQ(matches(by_j_k, rel, {"", ""}), std::vector<std::string>{",e"});
}

TEST(RelationIndex, ManyKeysAndManyEqualRows) {
  temp_dir dir;
  std::string content = "B(k, n)\n";
  for (int i = 0; i < 20000; ++i) {
    content += std::to_string(i % 5000) + "," + std::to_string(i) + "\n";
  }
  write_file(dir.path / "B.txt", content);
  relation_rows rel;
  ASSERT_FALSE(load_relation(dir.path / "B.txt", "B.txt", rel));
  relation_index index;
  build_index(rel, {1}, index);
  EXPECT_EQ(matches(index, rel, {"4999"}),
            (std::vector<std::string>{"4999,4999", "4999,9999", "4999,14999", "4999,19999"}));
  EXPECT_TRUE(matches(index, rel, {"5000"}).empty());
}

TEST(RelationIndex, KeysWhoseHashesCollideStayApart) {
  // Find two keys with the same hash among enough candidates that a pair of
  // 32-bit hashes almost surely collides.
  std::unordered_map<std::uint32_t, std::string> seen;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    ASSERT_LT(i, 2000000) << "no two keys with the same hash";
    std::string key = "k" + std::to_string(i);
    auto [it, fresh] = seen.emplace(key_hash({key}), key);
    if (!fresh) {
      first = it->second;
      second = key;
    }
  }
  temp_dir dir;
  write_file(dir.path / "B.txt",
             "B(k, v)\n" + second + ",1\n" + first + ",2\n" + second + ",3\n" + first + ",4\n");
  relation_rows rel;
  ASSERT_FALSE(load_relation(dir.path / "B.txt", "B.txt", rel));
  relation_index index;
  build_index(rel, {1}, index);
  EXPECT_EQ(matches(index, rel, {first}), (std::vector<std::string>{first + ",2", first + ",4"}));
  EXPECT_EQ(matches(index, rel, {second}),
            (std::vector<std::string>{second + ",1", second + ",3"}));
}

}  // namespace
