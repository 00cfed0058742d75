// Compares the indexed join pass, and whole runs, with the plain nested-loop
// reference join on many small random inputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "adopted_scratch.h"
#include "formats/row.h"
#include "join/join_pass.h"
#include "join/key_hash.h"
#include "support/reference_join.h"
#include "test_util.h"

namespace {

// Random pieces drawn from small alphabets, so that keys collide often.
struct generator {
  std::mt19937 rng{20240611};

  std::size_t below(std::size_t n) { return rng() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  // Column names, some of them repeated or empty.
  std::vector<std::string> names() {
    std::vector<std::string> out(below(5));
    for (std::string& name : out) {
      name = chance(5) ? "" : pick({"a", "b", "c", "d", "key"});
    }
    return out;
  }

  std::string header(const std::string& relation, const std::vector<std::string>& cols) {
    std::string text = relation + "(";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      text += (i > 0 ? ", " : "") + cols[i];
    }
    return text + ")";
  }

  // A non-empty data row of up to `width` + 2 fields, some empty.
  std::string row(std::size_t width) {
    std::size_t fields = 1 + below(width + 2);
    std::string text;
    for (std::size_t f = 0; f < fields; ++f) {
      text += (f > 0 ? "," : "") + pick({"", "1", "2", "x", "1", " 1", "xy"});
    }
    return text.empty() ? "2" : text;
  }

  // Up to `most` rows, with runs of equal adjacent rows.
  std::vector<std::string> rows(std::size_t width, std::size_t most) {
    std::vector<std::string> out(below(most + 1));
    for (std::size_t r = 0; r < out.size(); ++r) {
      out[r] = r > 0 && chance(20) ? out[r - 1] : row(width);
    }
    return out;
  }

  // A scratch file: header line, rows, and sometimes an ending other than a
  // line feed (none, or an empty line followed by rows that must be ignored).
  std::string file(const std::string& relation, std::size_t most = 8) {
    std::vector<std::string> cols = names();
    std::string text = header(relation, cols) + "\n";
    for (const std::string& r : rows(cols.size(), most)) {
      text += r + "\n";
    }
    if (chance(10)) {
      text.pop_back();
    } else if (chance(10)) {
      text += "\n" + row(2) + "\n";
    }
    return text;
  }
};

// Joins a random working result with a random relation file (or none, or
// one the run did not make) within `limits`, and compares the result with
// the nested loop's; files have up to `most` rows. Checks that the pass
// leaves no file behind but the working result and the relation's.
void check_random_pass(generator& gen, const fs::path& dir, const join_limits& limits,
                       std::size_t most) {
  std::string working = gen.file(gen.chance(50) ? "A" : "result", most);
  std::optional<std::string> relation;
  bool made = true;
  switch (gen.below(10)) {
    case 0:
      break;  // no relation file
    case 1:
      relation = gen.pick({"", "\n", "B()\n"});
      break;
    case 2:
      relation = gen.file("B", most);
      made = false;  // a file of that name that the run did not make
      break;
    default:
      relation = gen.file("B", most);
  }

  write_file(dir / "result.txt", native_lines(working));
  scratch_files scratch = adopted(dir, {"result.txt"});
  fs::remove(dir / "B.txt");
  if (relation) {
    write_file(dir / "B.txt", native_lines(*relation));
    if (made) {
      adopt(scratch, "B.txt");
    }
  }
  std::vector<std::string> made_before = scratch.made;
  pass_columns cols;
  ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, limits)));
  // A relation file the run did not make is one it never reads.
  reference_memory memory;
  std::optional<std::string> expected =
      reference_pass(working, relation && made ? &*relation : nullptr, memory);
  ASSERT_EQ(read_file(dir / "result.txt"), native_lines(expected.value()))
      << "working:\n"
      << working << "relation:\n"
      << relation.value_or("(none)");
  ASSERT_EQ(scratch.made, made_before);
  std::vector<std::string> left = relation ? std::vector<std::string>{"B.txt", "result.txt"}
                                           : std::vector<std::string>{"result.txt"};
  ASSERT_EQ(list_dir(dir), left);
}

// Makes key_hash return one value for every key while it lives, so that
// every key collides with every other: the joins must still be right.
struct one_hash_for_every_key {
  one_hash_for_every_key() { replace_key_hash(constant_key_hash); }
  ~one_hash_for_every_key() { replace_key_hash(nullptr); }
};

void check_random_inputs() {
  generator gen;
  temp_dir dir;
  // Every other round without the small relation's hash table, so that
  // one index of the relation joins it.
  const join_limits limits[] = {{}, {.small_index = 0}};
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    check_random_pass(gen, dir.path, limits[round % 2], 8);
  }
}

TEST(JoinPassDifferential, MatchesANestedLoopOnRandomInputs) {
  check_random_inputs();
}

// Budgets so small that the relation is spilled: a row per chunk and the
// most partitions, a few rows per chunk, a few partitions; on one thread
// and on two. Then no whole index, so that the relation is held as
// partitions: tiny ones within an unlimited budget, and within budgets that
// larger files outgrow while they are read, which then go to spill files
// after all; and both again with every file read half on each thread, its
// halves split at its middle, and a part on each of four and three threads
// (these two on as many threads, however small the pass). Some files have
// enough rows for the merge to take more files than it opens at once.
void check_within_tiny_memory() {
  const join_limits budgets[] = {
      {.memory = 1, .threads = 1},
      {.memory = 1, .threads = 2},
      {.memory = 4200, .threads = 1},
      {.memory = 4400, .threads = 2},
      {.memory = 9000, .threads = 2},
      {.memory = UINT64_MAX,
       .threads = 2,
       .whole_index = 1,
       .part_index = 6000,
       .partition_index = 600},
      {.memory = 12000, .threads = 2, .whole_index = 1, .part_index = 6000, .partition_index = 600},
      {.memory = 12000, .threads = 1, .whole_index = 1, .part_index = 6000},
      {.memory = UINT64_MAX,
       .threads = 2,
       .whole_index = 1,
       .part_index = 6000,
       .partition_index = 600,
       .split_read = 1},
      {.memory = 12000,
       .threads = 2,
       .whole_index = 1,
       .part_index = 6000,
       .partition_index = 600,
       .split_read = 1},
      {.memory = UINT64_MAX,
       .threads = 4,
       .whole_index = 1,
       .part_index = 6000,
       .partition_index = 600,
       .split_read = 1,
       .two_threads = 0},
      {.memory = 12000,
       .threads = 3,
       .whole_index = 1,
       .part_index = 6000,
       .partition_index = 600,
       .split_read = 1,
       .two_threads = 0}};
  generator gen;
  gen.rng.seed(99);
  temp_dir dir;
  for (int round = 0; round < 900; ++round) {
    const join_limits& limits = budgets[round % std::size(budgets)];
    SCOPED_TRACE("round " + std::to_string(round) + ", memory " + std::to_string(limits.memory) +
                 ", threads " + std::to_string(limits.threads));
    check_random_pass(gen, dir.path, limits, gen.chance(5) ? 400 : gen.chance(5) ? 150 : 8);
  }
}

TEST(JoinPassDifferential, MatchesANestedLoopWithinTinyMemory) {
  check_within_tiny_memory();
}

// The budgets under which the large batches are joined: the relation held
// with a hash table, and one index, each on one thread and on two; the
// relation as partitions (its files read whole,
// half on each thread or a part on each of four) and through spill files.
const join_limits kLargeBatchBudgets[] = {
    {.memory = UINT64_MAX, .threads = 1},
    {.memory = UINT64_MAX, .threads = 2},
    {.memory = UINT64_MAX, .threads = 1, .small_index = 0},
    {.memory = UINT64_MAX, .threads = 2, .small_index = 0},
    {.memory = 20000, .threads = 2},
    {.memory = UINT64_MAX, .threads = 1, .whole_index = 1, .part_index = 1},
    {.memory = UINT64_MAX,
     .threads = 2,
     .whole_index = 1,
     .part_index = 1,
     .partition_index = 1000},
    {.memory = UINT64_MAX,
     .threads = 2,
     .whole_index = 1,
     .part_index = 1,
     .partition_index = 1000,
     .split_read = 1},
    {.memory = UINT64_MAX,
     .threads = 4,
     .whole_index = 1,
     .part_index = 1,
     .partition_index = 1000,
     .split_read = 1,
     .two_threads = 0}};

// Files of thousands of rows, so that batches are large enough to be shared
// between two threads: a working result and a relation.
struct large_batch_files {
  std::string working, relation;

  large_batch_files() {
    std::mt19937 rng(5);
    auto rows = [&](const char* header, std::size_t count) {
      std::string text = std::string(header) + "\n";
      std::string previous;
      for (std::size_t r = 0; r < count; ++r) {
        std::string row = rng() % 10 == 0 && !previous.empty()
                              ? previous
                              : std::to_string(rng() % 700) + "," + std::to_string(rng() % 50);
        text += row + "\n";
        previous = row;
      }
      return text;
    };
    working = rows("result(k, a)", 3000);
    relation = rows("B(k, b)", 2500);
  }
};

// Joins the large batch files within `limits` in `dir`; checks that the
// pass leaves no spill file behind and returns the new working result.
std::string join_large_batches(const large_batch_files& files, const fs::path& dir,
                               const join_limits& limits) {
  write_file(dir / "result.txt", native_lines(files.working));
  write_file(dir / "B.txt", native_lines(files.relation));
  scratch_files scratch = adopted(dir, {"result.txt", "B.txt"});
  pass_columns cols;
  EXPECT_TRUE(is_ok(join_pass("B.txt", scratch, cols, limits)));
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"B.txt", "result.txt"}));
  return read_file(dir / "result.txt");
}

void check_large_batches() {
  const large_batch_files files;
  reference_memory memory;
  const std::string expected = reference_pass(files.working, &files.relation, memory).value();
  temp_dir dir;
  for (const join_limits& limits : kLargeBatchBudgets) {
    SCOPED_TRACE("memory " + std::to_string(limits.memory) + ", threads " +
                 std::to_string(limits.threads));
    EXPECT_EQ(join_large_batches(files, dir.path, limits), native_lines(expected));
  }
}

TEST(JoinPassDifferential, LargeBatchesMatchANestedLoop) {
  check_large_batches();
}

// Every engine again, with a hash under which every key collides with every
// other: the same bytes, since rows are matched by their keys, not hashes.
TEST(JoinPassDifferential, OneHashForEveryKeyMatchesANestedLoop) {
  one_hash_for_every_key constant;
  check_random_inputs();
  check_within_tiny_memory();
  check_large_batches();
}

// The output never depends on the secret the hash is keyed with: two
// secrets, in every engine, give the same bytes.
TEST(JoinPassDifferential, OutputIsTheSameWhateverTheSecret) {
  const large_batch_files files;
  temp_dir dir;
  for (const join_limits& limits : kLargeBatchBudgets) {
    SCOPED_TRACE("memory " + std::to_string(limits.memory) + ", threads " +
                 std::to_string(limits.threads));
    set_key_hash_secret({1, 2});
    std::string first = join_large_batches(files, dir.path, limits);
    set_key_hash_secret({0x0123456789abcdefULL, 0xfedcba9876543210ULL});
    EXPECT_EQ(join_large_batches(files, dir.path, limits), first);
  }
}

// Files read half on each thread, where the halves meet at the places that
// need care: the empty line that ends the rows lies in the first half, so
// that what follows it in the second is no row; a run of equal working
// rows, taken once, goes on across the middle. The same read a part on
// each of three and four threads, and a relation whose rows end in the
// second of four parts. However small the files, the pass runs on the
// threads given.
TEST(JoinPassDifferential, FilesReadInHalvesMatchANestedLoop) {
  auto repeat = [](const std::string& row, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
      text += row + "\n";
    }
    return text;
  };
  const std::string working = "result(k, a)\n1,x\n2,y\n";
  const std::string relation = "B(k, b)\n1,p\n2,q\n";
  const std::string after_end = "\n" + repeat("1,late", 20);
  struct Case {
    const char* name;
    std::string working, relation;
  };
  const Case cases[] = {
      {"working rows end in the first half", working + after_end, relation},
      {"relation rows end in the first half", working, relation + after_end},
      {"a run of equal rows across the middle", "result(k, a)\n" + repeat("1,x", 30) + "2,y\n",
       relation},
      {"the middle falls in the header line", "result(k, " + std::string(40, 'a') + ")\n1,x\n",
       "B(k, " + std::string(40, 'b') + ")\n1,p\n"},
      // 303 bytes, the empty line at byte 92: after the first quarter.
      {"relation rows end in the second quarter", working,
       "B(k, b)\n" + repeat("1,p", 20) + "2,q\n\n" + repeat("1,late", 30)},
  };
  join_limits halves = {.memory = UINT64_MAX,
                        .threads = 2,
                        .whole_index = 1,
                        .part_index = 1,
                        .partition_index = 1000,
                        .split_read = 1,
                        .two_threads = 0};
  temp_dir dir;
  for (int threads : {2, 3, 4}) {
    halves.threads = threads;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      reference_memory memory;
      const std::string expected = reference_pass(c.working, &c.relation, memory).value();
      write_file(dir.path / "result.txt", native_lines(c.working));
      write_file(dir.path / "B.txt", native_lines(c.relation));
      scratch_files scratch = adopted(dir.path, {"result.txt", "B.txt"});
      pass_columns cols;
      ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, halves)));
      EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(expected));
    }
  }
}

TEST(JoinPassDifferential, WholeRunsMatchAChainOfNestedLoops) {
  generator gen;
  gen.rng.seed(7);
  temp_dir dir;
  const std::vector<std::string> names{"A", "B", "C", "D"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::size_t listed = 3 + gen.below(2);
    std::size_t blocks = listed - (gen.chance(15) ? 1 : 0);  // a relation without a block
    std::string input = "rels(";
    for (std::size_t i = 0; i < listed; ++i) {
      input += (i > 0 ? "," : "") + names[i];
    }
    input += ")\n\n";
    std::vector<std::string> relation_files;
    for (std::size_t i = 0; i < blocks; ++i) {
      // Fewer names, so that successive relations share columns more often.
      std::vector<std::string> cols(1 + gen.below(3));
      for (std::string& name : cols) {
        name = gen.pick({"a", "b", "c", "key"});
      }
      std::string block = gen.header(names[i], cols) + "\n";
      for (const std::string& r : gen.rows(cols.size(), 6)) {
        block += r + "\n";
      }
      relation_files.push_back(block);
      input += (i > 0 ? "\n" : "") + block;
    }

    reference_memory memory;
    std::string working = relation_files[0];
    for (std::size_t i = 1; i < listed; ++i) {
      working = reference_pass(working, i < blocks ? &relation_files[i] : nullptr, memory).value();
    }
    // The input, the empty line that ends it, one more, then "result.txt" line by line.
    std::string expected = native_lines(input + "\n\n" + working + "\n");

    fs::remove(dir.path / "out.txt");
    write_file(dir.path / "in.txt", input);
    run_result r = run_in(dir.path, {"in.txt", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(dir.path / "out.txt"), expected) << "input:\n" << input;
    ASSERT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
  }
}

}  // namespace
