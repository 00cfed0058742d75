#include "join/relation_index.h"

#include <gtest/gtest.h>

#include "adopted_scratch.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// Builds an index of `content` on `key_cols` and returns, for each of
// `keys`, the rows the index visits for it, in the order it visits them.
std::vector<std::vector<std::string>> matches(const std::string& content, std::vector<int> key_cols,
                                              const std::vector<row_key>& keys) {
  temp_dir dir;
  write_file(dir.path / "B.txt", content);
  scratch_files scratch = adopted(dir.path, {"B.txt"});
  relation_index index;
  side_worker worker(2);
  fit_result built =
      index.build(scratch, {"B.txt", 0, content.size()}, std::move(key_cols), UINT64_MAX, worker);
  EXPECT_TRUE(is_ok(built.status));
  EXPECT_EQ(built.outcome, fit::done);
  std::vector<std::vector<std::string>> found(keys.size());
  std::size_t last = 0;
  index.visit_matches(keys, [&](std::size_t i, std::string_view row) {
    EXPECT_GE(i, last);  // keys in turn
    last = i;
    found[i].emplace_back(row);
  });
  return found;
}

using rows = std::vector<std::string>;

TEST(RelationIndex, VisitsEveryRowWithTheKeyInFileOrder) {
  const std::string content = "B(k, v, j)\n1,a,x\n2,b,x\n1,c,y\n1,d,x\n,e\n3\n1,f,x,extra\n\n1,g\n";
  struct Case {
    const char* name;
    std::vector<int> key_cols;
    std::vector<row_key> keys;
    std::vector<rows> found;
  };
  const Case cases[] = {
      {"one column; rows end at the first empty line",
       {1},
       {{"1"}, {""}, {"4"}, {"1"}},
       {{"1,a,x", "1,c,y", "1,d,x", "1,f,x,extra"},
        {",e"},
        {},
        {"1,a,x", "1,c,y", "1,d,x", "1,f,x,extra"}}},
      {"two columns in pair order; a missing field is empty",
       {3, 1},
       {{"x", "1"}, {"", "3"}, {"", ""}, {"x", "2"}},
       {{"1,a,x", "1,d,x", "1,f,x,extra"}, {"3"}, {",e"}, {"2,b,x"}}},
      {"a column named twice", {2, 2}, {{"b", "b"}, {"b", "c"}}, {{"2,b,x"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(content, c.key_cols, c.keys), c.found);
  }
}

TEST(RelationIndex, ManyKeysLookedUpInOneCall) {
  std::string content = "B(k, n)\n";
  for (int i = 0; i < 20000; ++i) {
    content += std::to_string(i % 5000) + "," + std::to_string(i) + "\n";
  }
  // Every key, in an order unlike the file's, and one key no row has.
  std::vector<row_key> keys;
  std::vector<std::string> texts;
  for (int k = 5000; k >= 0; --k) {
    texts.push_back(std::to_string(k));
  }
  for (const std::string& text : texts) {
    keys.push_back({text});
  }
  std::vector<rows> found = matches(content, {1}, keys);
  EXPECT_TRUE(found[0].empty());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    int k = std::stoi(texts[i]);
    rows want;
    for (int n = k; n < 20000; n += 5000) {
      want.push_back(texts[i] + "," + std::to_string(n));
    }
    ASSERT_EQ(found[i], want) << "key " << k;
  }
}

TEST(RelationIndex, KeysWhoseHashesCollideStayApart) {
  auto [first, second] = colliding_keys();
  std::string content =
      "B(k, v)\n" + second + ",1\n" + first + ",2\n" + second + ",3\n" + first + ",4\n";
  EXPECT_EQ(matches(content, {1}, {{first}, {second}}),
            (std::vector<rows>{{first + ",2", first + ",4"}, {second + ",1", second + ",3"}}));
}

// A hash of few bits whose values all lie at the start of the index's
// table: every key's lookup starts at the same slot.
std::uint32_t clustered_hash(const row_key& key) {
  std::uint32_t h = 2166136261u;
  for (std::string_view field : key) {
    for (char c : field) {
      h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    h = (h ^ ',') * 16777619u;
  }
  return h & 0xffff;
}

// Under hashes that do not spread keys (one value for every key, so that
// all rows share one group; or values crowded at the start of the table),
// the index must still find each key's rows, in file order, among
// thousands of other keys, some of which share their first bytes (told
// apart only past a prefix of 8), on one or two key columns.
TEST(RelationIndex, FindsEveryKeyUnderHashesThatDoNotSpread) {
  std::string content = "B(k, j, n)\n";
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string k = i % 3 == 0   ? "sharedprefix" + std::to_string(i % 97)
                    : i % 3 == 1 ? std::to_string(i % 41)
                                 : (i % 2 == 0 ? "" : "sharedpr");
    lines.push_back(k + "," + std::to_string(i % 5) + "," + std::to_string(i));
    content += lines.back() + "\n";
  }
  struct Case {
    const char* name;
    key_hash_function hash;
    std::vector<int> key_cols;
  };
  const Case cases[] = {{"one hash, one column", constant_key_hash, {1}},
                        {"one hash, two columns", constant_key_hash, {2, 1}},
                        {"crowded hashes, one column", clustered_hash, {1}},
                        {"crowded hashes, two columns", clustered_hash, {2, 1}}};
  const std::string second_fields[] = {"0", "3"};
  const std::vector<std::string> texts{
      "",  "sharedpr", "sharedprefix", "sharedprefix5", "sharedprefix96", "sharedprefix97",
      "7", "40",       "41",           "zzzzzzzzzz"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<row_key> keys;
    std::vector<rows> want;
    for (const std::string& k : texts) {
      for (const std::string& j : second_fields) {
        keys.push_back(c.key_cols.size() == 1 ? row_key{k} : row_key{j, k});
        rows expected;
        for (const std::string& line : lines) {
          std::string_view first = std::string_view(line).substr(0, line.find(','));
          std::string_view second = std::string_view(line).substr(first.size() + 1, 1);
          if (first == k && (c.key_cols.size() == 1 || second == j)) {
            expected.push_back(line);
          }
        }
        want.push_back(expected);
      }
    }
    replace_key_hash(c.hash);
    EXPECT_EQ(matches(content, c.key_cols, keys), want);
    replace_key_hash(nullptr);
  }
}

TEST(RelationIndex, ReportsAMissingFile) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  relation_index index;
  side_worker worker(1);
  result failed = index.build(scratch, {"none.txt"}, {1}, UINT64_MAX, worker).status;
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "'none.txt': cannot open: " + no_such_file_text());
}

}  // namespace
