#include "join/relation_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <utility>

#include "adopted_scratch.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// Builds an index of `content` on `key_cols` and returns, for each of
// `keys`, the rows the index visits for it, in the order it visits them.
// Builds in `index`, when given, which may hold an index built before, on
// `threads` threads.
std::vector<std::vector<std::string>> matches(const std::string& content, std::vector<int> key_cols,
                                              const std::vector<row_key>& keys,
                                              relation_index* built_before = nullptr,
                                              int threads = 2) {
  temp_dir dir;
  write_file(dir.path / "B.txt", content);
  scratch_files scratch = adopted(dir.path, {"B.txt"});
  relation_index own;
  relation_index& index = built_before != nullptr ? *built_before : own;
  side_worker worker(threads);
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
  // One small group of keys that start alike, under one hash for them all.
  replace_key_hash(constant_key_hash);
  const auto found =
      matches("B(k, v)\n1,a\n11,b\n1\n,c\n1,d\n", {1}, {{"1"}, {"11"}, {""}, {"111"}});
  replace_key_hash(nullptr);
  EXPECT_EQ(found, (std::vector<rows>{{"1,a", "1", "1,d"}, {"11,b"}, {",c"}, {}}));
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

// Hashes of two top bytes, 0x7f and 0x80, 256 values each: the build splits
// its work between them, and the table slots of the first run on past the
// home of the second's first hash.
std::uint32_t split_hash(const row_key& key) {
  std::uint32_t h = 2166136261u;
  for (char c : key[0]) {
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return ((h >> 8) % 2 == 0 ? 0x7f000000u : 0x80000000u) | (h & 0xff);
}

// Hashes of four top bytes in a row, 0x3f to 0x42, 256 values each: on up
// to four threads the build splits its work between them, and the table
// slots of each run on past the homes of the next one's hashes.
std::uint32_t crowded_hash(const row_key& key) {
  const std::uint32_t h = split_hash(key) * 16777619u;
  return ((0x3f + (h >> 8) % 4) << 24) | (h & 0xff);
}

// A relation large enough that the threads share building its index, on
// two, three and four of them: every key's rows are found, in file order,
// under a hash that spreads keys, one that does not, and ones whose values
// crowd where the work is split. Keys that a third of the rows share make
// large groups.
TEST(RelationIndex, LargeBuildFindsEveryKey) {
  std::string content = "B(k, n)\n";
  std::map<std::string, rows> want;
  for (int i = 0; i < 100000; ++i) {
    std::string k = i % 3 == 0   ? "u" + std::to_string(i)
                    : i % 3 == 1 ? "r" + std::to_string(i % 700)
                                 : std::to_string(i % 20000);
    std::string line = k + "," + std::to_string(i);
    content += line + "\n";
    want[k].push_back(line);
  }
  std::vector<row_key> keys{{"missing"}, {"r"}};
  std::vector<rows> expected{{}, {}};
  for (const auto& [k, found] : want) {
    keys.push_back({k});
    expected.push_back(found);
  }
  const std::pair<const char*, key_hash_function> hashes[] = {{"spread hash", nullptr},
                                                              {"one hash", constant_key_hash},
                                                              {"split hash", split_hash},
                                                              {"crowded hash", crowded_hash}};
  for (int threads : {2, 3, 4}) {
    for (const auto& [name, hash] : hashes) {
      SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
      replace_key_hash(hash);
      std::vector<rows> found = matches(content, {1}, keys, nullptr, threads);
      replace_key_hash(nullptr);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(found[i], expected[i]) << "key " << keys[i][0];
      }
    }
  }
}

// Rows of three bytes, far more of them than the first guess of their
// number from the file's size: the arrays grow while every row keeps its
// place.
TEST(RelationIndex, ShortRowsPastTheGuessOfTheirNumber) {
  std::string content = "B(k)\n";
  std::map<std::string, rows> want;
  for (int i = 0; i < 120000; ++i) {
    std::string k{static_cast<char>('a' + i * 7 % 26), static_cast<char>('0' + i % 10)};
    content += k + "\n";
    want[k].push_back(k);
  }
  std::vector<row_key> keys;
  std::vector<rows> expected;
  for (const auto& [k, found] : want) {
    keys.push_back({k});
    expected.push_back(found);
  }
  EXPECT_EQ(matches(content, {1}, keys), expected);
}

// An index built again, of other rows, in the memory of a larger one: no
// slot or row of the first is left to mislead a lookup, on two threads
// both times, and on four then three.
TEST(RelationIndex, LargeBuildAgainFindsOnlyItsOwnRows) {
  struct Build {
    int count;
    const char* prefix;
    int threads;
  };
  const Build builds[][2] = {{{150000, "a", 2}, {90000, "b", 2}},
                             {{150000, "a", 4}, {90000, "b", 3}}};
  for (const auto& pair : builds) {
    relation_index index;
    for (const auto& [count, prefix, threads] : pair) {
      SCOPED_TRACE(std::string(prefix) + ", threads " + std::to_string(threads));
      std::string content = "B(k, n)\n";
      std::deque<std::string> texts;  // that the keys point into
      std::vector<row_key> keys;
      std::vector<rows> want;
      for (int i = 0; i < count; ++i) {
        std::string line = prefix + std::to_string(i / 2) + "," + std::to_string(i);
        content += line + "\n";
        if (i % 2 == 0) {
          keys.push_back({texts.emplace_back(prefix + std::to_string(i / 2))});
          want.push_back({line});
          // The other prefix's key of the same number: rows of the first build only.
          keys.push_back(
              {texts.emplace_back((prefix[0] == 'a' ? "b" : "a") + std::to_string(i / 2))});
          want.push_back({});
        } else {
          want[want.size() - 2].push_back(line);
        }
      }
      ASSERT_EQ(matches(content, {1}, keys, &index, threads), want);
    }
  }
}

// A block of megabytes, read a share on each thread: its rows end at an
// empty line wherever it falls among the shares, what follows it is no row,
// and a block that starts within its file (a chunk of a spill file) reads
// its own rows alone. The same on one thread and on two, three and four.
TEST(RelationIndex, BlockReadInSharesHoldsItsRowsAlone) {
  auto block_of = [](int rows, int tag) {
    std::string text;
    for (int i = 0; i < rows; ++i) {
      text += std::to_string(i % 5000) + "," + std::to_string(tag) + "," + std::to_string(i) + "\n";
    }
    return text;
  };
  const std::string before = "H(k, t, n)\n" + block_of(30000, 9) + "\n";
  for (double end : {0.1, 0.4, 0.7, 0.95, 1.0}) {
    const int kept = static_cast<int>(end * 200000);
    const std::string block =
        "B(k, t, n)\n" + block_of(kept, 1) + "\n" + block_of(200000 - kept, 2);
    const std::string content = before + block;
    temp_dir dir;
    write_file(dir.path / "B.txt", content);
    scratch_files scratch = adopted(dir.path, {"B.txt"});
    const std::vector<row_key> keys{{"0"}, {"4999"}, {"5000"}};
    std::vector<rows> want(keys.size());
    for (int i = 0; i < kept; ++i) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (std::to_string(i % 5000) == keys[k][0]) {
          want[k].push_back(std::string(keys[k][0]) + ",1," + std::to_string(i));
        }
      }
    }
    for (int threads : {1, 2, 3, 4}) {
      SCOPED_TRACE("rows end at " + std::to_string(end) + ", threads " + std::to_string(threads));
      side_worker worker(threads);
      relation_index index;
      fit_result built =
          index.build(scratch, {"B.txt", before.size(), block.size()}, {1}, UINT64_MAX, worker);
      ASSERT_TRUE(is_ok(built.status));
      ASSERT_EQ(built.outcome, fit::done);
      std::vector<rows> found(keys.size());
      index.visit_matches(keys,
                          [&](std::size_t i, std::string_view row) { found[i].emplace_back(row); });
      EXPECT_EQ(found, want);
    }
  }
}

// Whether a block fits in the memory is told alike however many threads
// read it: it fits in just the memory its index takes, and not in a byte
// less.
TEST(RelationIndex, FitsAlikeOnAnyThreads) {
  std::string content = "B(k, n)\n";
  std::uint64_t bytes = 0;
  const int count = 150000;
  for (int i = 0; i < count; ++i) {
    const std::string row = std::to_string(i % 7000) + "," + std::to_string(i);
    content += row + "\n";
    bytes += row.size() + 1;
  }
  temp_dir dir;
  write_file(dir.path / "B.txt", content);
  scratch_files scratch = adopted(dir.path, {"B.txt"});
  const std::uint64_t needed = index_bytes(count, bytes);
  for (int threads : {1, 2, 3, 4}) {
    for (std::uint64_t memory : {needed, needed - 1}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", memory " + std::to_string(memory));
      side_worker worker(threads);
      relation_index index;
      fit_result built = index.build(scratch, {"B.txt", 0, content.size()}, {1}, memory, worker);
      ASSERT_TRUE(is_ok(built.status));
      EXPECT_EQ(built.outcome, memory == needed ? fit::done : fit::too_large);
    }
  }
}

// Rows held in memory, built in room that other rows were written in: the
// index reads nothing it did not write, whether it stays in that room or
// moves to memory of its own.
TEST(RelationIndex, RowsBuiltInWrittenRoomFindOnlyTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> runs;  // rows, in file order
  };
  std::vector<std::string> many(40, "5,i");  // a large group
  const Case cases[] = {
      {"distinct keys in two runs", {{"1,a", "2,b"}, {"3,c", "1,d"}}},
      {"one key in many rows, and one other", {many, {"6,j"}}},
  };
  for (const Case& c : cases) {
    for (bool moves : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (moves ? ", moved out of the room" : ", in the room"));
      std::vector<std::string> texts;
      std::vector<std::vector<row_mark>> marks;
      std::map<std::string, rows> expected;
      for (const std::vector<std::string>& run : c.runs) {
        texts.emplace_back();
        marks.emplace_back();
        for (const std::string& row : run) {
          const std::string key = row.substr(0, row.find(','));
          texts.back() += row + "\n";
          marks.back().push_back({static_cast<std::uint32_t>(row.size()), key_hash({key})});
          expected[key].push_back(row);
        }
      }
      std::vector<row_run> held;
      for (std::size_t r = 0; r < texts.size(); ++r) {
        held.push_back({texts[r], marks[r]});
      }
      // Line feeds in the groups' room, and in the table's slots that hold
      // the hash of key 4, which no row has, and a group far past the end.
      build_room room;
      room.groups.assign(1 << 16, '\n');
      room.slots.assign(1 << 14, (std::uint64_t{key_hash({"4"})} << 32) | 0x7fffffff);
      room.groups_written = moves ? room.groups.size() : 0;
      room.slots_written = moves ? room.slots.size() : 0;
      room.groups.clear();
      room.slots.clear();
      relation_index index;
      ASSERT_TRUE(is_ok(index.build_rows("B.txt", {1}, held, room)));
      const std::vector<row_key> keys = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}};
      std::vector<rows> found(keys.size());
      index.visit_matches(keys,
                          [&](std::size_t i, std::string_view row) { found[i].emplace_back(row); });
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(found[i], expected[std::string(keys[i][0])]) << keys[i][0];
      }
      // Every slot of the table is free or holds a row's hash and a group.
      std::set<std::uint32_t> hashes;
      for (const std::vector<row_mark>& run : marks) {
        for (row_mark mark : run) {
          hashes.insert(mark.hash);
        }
      }
      const index_probe probe = index.probe();
      for (std::size_t slot = 0; slot <= probe.last_slot; ++slot) {
        const std::uint64_t held = probe.slots[slot];
        EXPECT_TRUE(held == 0 || (hashes.count(static_cast<std::uint32_t>(held >> 32)) == 1 &&
                                  (held & 0xffffffff) * 8 <= probe.last_byte))
            << slot;
      }
    }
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
