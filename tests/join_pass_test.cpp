#include "join/join_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "adopted_scratch.h"
#include "dir_handle.h"
#include "io/line_writer.h"
#include "io/utf8_path.h"
#include "join/batch_sizes.h"
#include "join/key_hash.h"
#include "platform/side_thread.h"
#include "platform/write_limit.h"
#include "test_util.h"

namespace {

// A fresh directory whose working result "result.txt", holding `working`,
// the run made.
struct pass_dir {
  explicit pass_dir(const std::string& working) {
    write_file(dir.path / "result.txt", native_lines(working));
    adopt(scratch, "result.txt");
  }
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  pass_columns cols;
};

// Runs one pass in a pass_dir whose "B.txt" (when given) the run made too,
// and returns the new "result.txt".
std::string pass(const std::string& working, const std::optional<std::string>& relation) {
  pass_dir d(working);
  auto& [dir, scratch, cols] = d;
  if (relation) {
    write_file(dir.path / "B.txt", native_lines(*relation));
    adopt(scratch, "B.txt");
  }
  EXPECT_TRUE(is_ok(join_pass("B.txt", scratch, cols)));
  EXPECT_FALSE(fs::exists(dir.path / "res.txt"));
  return read_file(dir.path / "result.txt");
}

TEST(JoinPass, JoinsTheWorkingResultWithARelation) {
  struct Case {
    const char* name;
    std::string result;
    std::optional<std::string> relation;
    std::string joined;
  };
  const Case cases[] = {
      {"natural join", "A(a, b, c)\n1,2,3\n4,5,6\n7,5,9\n", "B(b, d)\n2,x\n5,y\n5,z\n",
       "result(a, b, c, d)\n1,2,3,x\n4,5,6,y\n4,5,6,z\n7,5,9,y\n7,5,9,z\n\n"},
      {"cross product appends the whole relation row", "A(a, b)\n1,2\n3,4\n",
       "B(c, d)\nx,y,z\nw,v\n", "result(a, b, c, d)\n1,2,x,y,z\n1,2,w,v\n3,4,x,y,z\n3,4,w,v\n\n"},
      {"short and long relation rows", "A(k)\n1\n2\n", "B(k, p, q)\n1\n2,a,b,c\n",
       "result(k, p, q)\n1,,\n2,a,b\n\n"},
      {"every column shared", "A(a, b)\n1,2\n3,4\n", "B(b, a)\n2,1\n2,1\n9,9\n",
       "result(a, b)\n1,2\n1,2\n\n"},
      {"working row lacking the shared field matches an empty one", "A(a, k)\n1\n2,\n",
       "B(k, v)\n,e\nx,f\n", "result(a, k, v)\n1,e\n2,,e\n\n"},
      {"blanks are significant", "A(k)\n5\n 5\n", "B(k, v)\n 5,b\n", "result(k, v)\n 5,b\n\n"},
      {"relation with a header and no rows", "A(a)\n1\n", "B(a, b)\n", "result(a, b)\n\n"},
      {"missing relation file", "A(a, b)\n1,2\n", std::nullopt, "result(a, b)\n\n"},
      {"empty relation file", "A(a)\n1\n", "", "result(a)\n\n"},
      {"relation file holding one empty line", "A(a)\n1\n", "\n", "result(a)\n\n"},
      {"working rows end at the first empty line", "result(a)\n1\n\n2\n", "B(a)\n1\n2\n",
       "result(a)\n1\n\n"},
      {"first row equal to the relation's header is joined", "A(k)\nB(k, v)\n", "B(k, v)\nB(k,x\n",
       "result(k, v)\nB(k, v),x\n\n"},
      {"adjacent equal working rows joined once", "A(k)\n1\n1\n1\n1\n2\n1\n", "B(k, v)\n1,a\n2,b\n",
       "result(k, v)\n1,a\n2,b\n1,a\n\n"},
      {"relation header never yields a row", "A(b, d)\nb,d\n", "B(b, d)\nx,y\n",
       "result(b, d)\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pass(c.result, c.relation), native_lines(c.joined));
  }
}

TEST(JoinPass, ManyWorkingRowsKeepTheirOrderAndSkipAdjacentRepeats) {
  // Enough rows for several batches of reading and lookup: every row twice
  // in a row, so that some pair straddles each batch boundary.
  std::string working = "A(k, a)\n", relation = "B(k, b)\n", joined = "result(k, a, b)\n";
  for (int i = 0; i < 1000; ++i) {
    std::string key = std::to_string((i * 7919) % 1000);
    working += key + "," + std::to_string(i) + "\n" + key + "," + std::to_string(i) + "\n";
    relation += std::to_string(i % 500) + ",x" + std::to_string(i) + "\n";
    if ((i * 7919) % 1000 < 500) {
      int k = (i * 7919) % 1000;
      joined += key + "," + std::to_string(i) + ",x" + std::to_string(k) + "\n";
      joined += key + "," + std::to_string(i) + ",x" + std::to_string(k + 500) + "\n";
    }
  }
  EXPECT_EQ(pass(working, relation), native_lines(joined + "\n"));
}

TEST(JoinPass, KeysWhoseHashesCollideJoinApart) {
  auto [first, second] = colliding_keys();
  EXPECT_EQ(pass("A(k, a)\n" + first + ",1\n" + second + ",2\n",
                 "B(k, b)\n" + second + ",x\n" + first + ",y\n" + second + ",z\n"),
            native_lines("result(k, a, b)\n" + first + ",1,y\n" + second + ",2,x\n" + second +
                         ",2,z\n\n"));
}

TEST(JoinPass, ReportsAPassFileItCannotCreate) {
  pass_dir d("A(a)\n1\n");
  auto& [dir, scratch, cols] = d;
  write_file(dir.path / "res.txt", "user's");
  result failed = join_pass("B.txt", scratch, cols);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.message(),
      "'res.txt': already exists in the working directory (perhaps left by an interrupted run); "
      "natjoin never overwrites a file it did not make: move it away or run natjoin in "
      "another directory");
  EXPECT_EQ(read_file(dir.path / "res.txt"), "user's");
  EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines("A(a)\n1\n"));
}

// Lets writes take `bytes` from now on, as on a disk that fills up then,
// until it goes.
struct disk_filling_up {
  explicit disk_filling_up(std::uint64_t bytes) { limit_writes(bytes); }
  ~disk_filling_up() { limit_writes(kNoWriteLimit); }
};

TEST(JoinPass, AFullDiskStopsThePassWithinABatchOfItsFirstFailedWrite) {
  // One key on both sides, a large fan-out: 2,000 working rows each joined
  // with 300 relation rows write 600,000 rows, some 7 MB. The disk is full
  // after 256 kB.
  std::string working = "A(a, k)\n", shared = "B(k, b)\n", unshared = "B(c, b)\n";
  for (int i = 0; i < 2000; ++i) {
    working += "w" + std::to_string(i) + ",k\n";
  }
  for (int r = 0; r < 300; ++r) {
    shared += "k,r" + std::to_string(r) + "\n";
    unshared += "x,r" + std::to_string(r) + "\n";
  }
  constexpr std::uint64_t kFull = 256 << 10;
  // What may still be handed to the pass file after its first failed write:
  // the joined rows of one batch of working rows, at most 17 bytes each,
  // and a buffer.
  constexpr std::uint64_t kAfter = kStopBatch * 300 * 17 + kWriteBuffer;
  struct Case {
    const char* name;
    join_limits limits;
    const std::string* relation;
    engine used;
  };
  const Case cases[] = {
      {"cross product in memory", {.threads = 1}, &unshared, engine::cross_product},
      {"cross product read from the file",
       {.memory = 5000, .threads = 1},
       &unshared,
       engine::streamed_cross},
      {"small relation", {.threads = 1}, &shared, engine::natural_small},
      {"natural join", {.threads = 1, .small_index = 0}, &shared, engine::natural_join},
      {"partitions", {.threads = 1, .whole_index = 1000}, &shared, engine::natural_partitioned},
      {"in parts",
       {.memory = 8000, .threads = 1, .whole_index = 1000},
       &shared,
       engine::natural_in_parts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass_dir d(working);
    auto& [dir, scratch, cols] = d;
    write_file(dir.path / "B.txt", native_lines(*c.relation));
    adopt(scratch, "B.txt");
    std::uint64_t most_written = 0;
    engine used = engine::no_rows;
    result failed;
    {
      disk_filling_up full(kFull);
      failed = join_pass("B.txt", scratch, cols, c.limits, [&](const pass_counts& counts) {
        most_written = std::max(most_written, counts.bytes_written);
        used = counts.used;
      });
    }
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.kind, failure_kind::no_space) << failed.message();
    EXPECT_EQ(used, c.used);
    EXPECT_LE(most_written, kFull + kAfter);
    // The working result is as it was before the pass.
    EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(working));
  }
}

// A pass given a target writes its rows there, after what the target holds,
// whatever the engine: the pass file is made but stays empty, and the
// working result is left as it was. Such a pass is the run's last: an
// engine that holds the relation's rows on more than one thread removes
// the relation file before it joins.
TEST(JoinPass, WritesItsRowsIntoTheFileItsTargetGives) {
  const std::string working = "A(a, b)\n1,x\n2,y\n1,z\n";
  std::string relation = "B(a, c)\n", unshared = "B(c)\n", natural = "result(a, b, c)\n";
  std::string cross = "result(a, b, c)\n";
  for (int i = 0; i < 400; ++i) {
    relation += std::to_string(i % 4) + ",r" + std::to_string(i) + "\n";
  }
  unshared += "p\nq\n";
  for (const char* row : {"1,x", "2,y", "1,z"}) {
    for (int i = 0; i < 400; ++i) {
      if (i % 4 == row[0] - '0') {
        natural += std::string(row) + ",r" + std::to_string(i) + "\n";
      }
    }
    cross += std::string(row) + ",p\n" + row + ",q\n";
  }
  struct Case {
    join_limits limits;
    const std::string& relation;
    engine used;
    const std::string& joined;
    bool relation_kept;
  };
  const Case cases[] = {
      {{.threads = 1}, relation, engine::natural_small, natural, true},
      {{.threads = 1, .small_index = 0}, relation, engine::natural_join, natural, true},
      {{.threads = 1, .whole_index = 1000}, relation, engine::natural_partitioned, natural, true},
      {{.memory = 8000, .threads = 1, .whole_index = 1000},
       relation,
       engine::natural_in_parts,
       natural,
       true},
      {{.threads = 1}, unshared, engine::cross_product, cross, true},
      {{.threads = 2, .two_threads = 0}, relation, engine::natural_small, natural, true},
      {{.threads = 2, .small_index = 0, .two_threads = 0},
       relation,
       engine::natural_join,
       natural,
       false},
      {{.threads = 2, .whole_index = 1000, .two_threads = 0},
       relation,
       engine::natural_partitioned,
       natural,
       false},
      {{.memory = 8000, .threads = 2, .whole_index = 1000, .two_threads = 0},
       relation,
       engine::natural_in_parts,
       natural,
       true},
      {{.threads = 2, .two_threads = 0}, unshared, engine::cross_product, cross, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(engine_name(c.used));
    pass_dir d(working);
    auto& [dir, scratch, cols] = d;
    write_file(dir.path / "B.txt", native_lines(c.relation));
    adopt(scratch, "B.txt");
    line_writer out;
    ASSERT_TRUE(is_ok(out.create(scratch.dir, "out", "out", create_mode::truncate, {})));
    out.write_line("before");
    engine used = engine::no_rows;
    ASSERT_TRUE(is_ok(join_pass(
        "B.txt", scratch, cols, c.limits, [&](const pass_counts& counts) { used = counts.used; },
        [&] { return &out; })));
    ASSERT_TRUE(is_ok(out.close()));
    EXPECT_STREQ(engine_name(used), engine_name(c.used));
    EXPECT_EQ(read_file(dir.path / "out"), native_lines("before\n" + c.joined + "\n"));
    EXPECT_EQ(read_file(dir.path / "res.txt"), "");
    EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(working));
    wait_for_background();
    EXPECT_EQ(fs::exists(dir.path / "B.txt"), c.relation_kept);
    EXPECT_EQ(made_by_run(scratch, "B.txt"), c.relation_kept);
  }
}

TEST(JoinPass, NeverReadsARelationFileTheRunDidNotMake) {
  pass_dir d("A(a)\n1\n");
  auto& [dir, scratch, cols] = d;
  write_file(dir.path / "B.txt", "B(a, b)\n1,2\n");
  ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols)));
  EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines("result(a)\n\n"));
  EXPECT_EQ(read_file(dir.path / "B.txt"), "B(a, b)\n1,2\n");
}

TEST(JoinPass, TellsHowFarItHasComeThroughEveryStepOfAPassInParts) {
  // 20000 relation rows cannot be indexed in 64 KiB: the pass splits both
  // sides into parts, joins them a chunk at a time and merges the joined rows.
  std::string working = "A(a)\n", relation = "B(a, b)\n";
  for (int i = 0; i < 20000; ++i) {
    working += std::to_string(i * 7 % 20000) + "\n";
    relation += std::to_string(i) + ",b\n";
  }
  pass_dir d(working);
  auto& [dir, scratch, cols] = d;
  write_file(dir.path / "B.txt", native_lines(relation));
  adopt(scratch, "B.txt");
  std::vector<pass_counts> told;
  ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, {.memory = 64 << 10, .threads = 1},
                              [&](const pass_counts& counts) { told.push_back(counts); })));
  ASSERT_FALSE(told.empty());
  std::vector<pass_step> steps;
  for (const pass_counts& counts : told) {
    if (steps.empty() || steps.back() != counts.step) {
      steps.push_back(counts.step);
    }
    EXPECT_LE(counts.step_done, counts.step_total);
  }
  EXPECT_EQ(steps, (std::vector<pass_step>{pass_step::whole, pass_step::splitting,
                                           pass_step::joining_parts, pass_step::merging}));
  // Header lines are not rows: every working row read, every joined row written.
  const pass_counts& last = told.back();
  EXPECT_EQ(last.rows_read, 20000u);
  EXPECT_EQ(last.rows_written, 20000u);
  EXPECT_EQ(last.step_done, 20000u);
  EXPECT_EQ(last.step_total, 20000u);
}

TEST(JoinPass, SaysWhichEngineRanAndEveryEngineWritesTheSameRows) {
  // 300 relation rows of some 10 bytes: about 3 KB, whose index takes some
  // 24 KB. Every working row matches two relation rows, but the repeated one.
  std::string working = "A(a, k)\n", relation = "B(k, b)\n", unshared = "B(c, b)\n";
  std::string natural = "result(a, k, b)\n", cross = "result(a, k, c, b)\n";
  for (int i = 0; i < 150; ++i) {
    std::string row = "w" + std::to_string(i) + "," + std::to_string(i % 40);
    working += row + "\n" + (i == 7 ? row + "\n" : "");
  }
  for (int i = 0; i < 300; ++i) {
    relation += std::to_string(i % 150) + ",r" + std::to_string(i) + "\n";
    unshared += "x,y\n";
  }
  for (int i = 0; i < 150; ++i) {
    std::string row = "w" + std::to_string(i) + "," + std::to_string(i % 40);
    for (int r = 0; r < 300; ++r) {
      if (r % 150 == i % 40) {
        natural += row + ",r" + std::to_string(r) + "\n";
      }
      cross += row + ",x,y\n";
    }
  }
  struct Case {
    const char* name;
    join_limits limits;
    const std::string* relation;  // nullptr: no relation file
    engine tried;                 // chosen from the files' sizes
    engine used;                  // what ran, after the fallbacks
    std::string file = "B.txt";   // the relation's scratch file
  };
  const Case cases[] = {
      {"no relation file", {.threads = 1}, nullptr, engine::no_rows, engine::no_rows},
      {"cross product in memory",
       {.threads = 1},
       &unshared,
       engine::cross_product,
       engine::cross_product},
      {"cross product beyond a fifth of the memory",
       {.memory = 5000, .threads = 1},
       &unshared,
       engine::streamed_cross,
       engine::streamed_cross},
      {"a name beyond ASCII is measured as well",
       {.memory = 5000, .threads = 1},
       &unshared,
       engine::streamed_cross,
       engine::streamed_cross,
       "V\xC3\xA1s.txt"},  // Vás.txt
      {"a small relation held with a hash table",
       {.threads = 1},
       &relation,
       engine::natural_small,
       engine::natural_small},
      {"natural join with one index",
       {.threads = 1, .small_index = 0},
       &relation,
       engine::natural_join,
       engine::natural_join},
      {"beyond the whole index: partitions",
       {.threads = 1, .whole_index = 1000},
       &relation,
       engine::natural_partitioned,
       engine::natural_partitioned},
      {"partitions on two threads, both files in halves",
       {.threads = 2, .whole_index = 1000, .split_read = 1},
       &relation,
       engine::natural_partitioned,
       engine::natural_partitioned},
      {"the small relation does not fit after all: one index, then partitions",
       {.threads = 1, .whole_index = native_lines(relation).size()},
       &relation,
       engine::natural_small,
       engine::natural_partitioned},
      {"the index does not fit after all: partitions",
       {.threads = 1, .whole_index = 16000, .small_index = 0},
       &relation,
       engine::natural_join,
       engine::natural_partitioned},
      {"beyond the partitions: in parts",
       {.memory = 8000, .threads = 1, .whole_index = 1000},
       &relation,
       engine::natural_in_parts,
       engine::natural_in_parts},
      {"the partitions do not fit after all: in parts",
       {.memory = 16000, .threads = 1, .whole_index = 1000},
       &relation,
       engine::natural_partitioned,
       engine::natural_in_parts},
      {"neither the index nor the partitions fit: in parts",
       {.memory = 16000, .threads = 1, .small_index = 0},
       &relation,
       engine::natural_join,
       engine::natural_in_parts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass_dir d(working);
    auto& [dir, scratch, cols] = d;
    const fs::path file = dir.path / utf8_path(c.file);
    if (c.relation) {
      write_file(file, native_lines(*c.relation));
      adopt(scratch, c.file);
    }
    const pass_shape shape{.relation = c.relation != nullptr,
                           .shared = c.relation == &relation,
                           .relation_bytes = c.relation ? fs::file_size(file) : 0,
                           .too_large = {}};
    EXPECT_STREQ(engine_name(choose_engine(shape, c.limits)), engine_name(c.tried));
    std::vector<engine> used;
    ASSERT_TRUE(is_ok(join_pass(c.file, scratch, cols, c.limits,
                                [&](const pass_counts& counts) { used.push_back(counts.used); })));
    ASSERT_FALSE(used.empty());
    EXPECT_STREQ(engine_name(used.back()), engine_name(c.used));
    const std::string& expected = !c.relation               ? "result(a, k)\n"
                                  : c.relation == &unshared ? cross
                                                            : natural;
    EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(expected + "\n"));
  }
}

// "B.txt" is a link: its size is the link's, 7 bytes, but reading it yields
// the 300 rows of "big.txt". A cross product does not hold them beyond a
// fifth of 5,000 bytes: they are read from the file for each working row.
// A small relation's view, taken for the link's size, does not reach the
// rows' end: one index joins them. Every row is joined either way.
TEST(JoinPass, ARelationHeldInMemoryTakesNoMoreThanItsFileSizeSaid) {
  struct Case {
    const char* name;
    const char* header;
    const char* key;  // of every relation row
    join_limits limits;
    engine chosen;
    engine used;
  };
  const Case cases[] = {
      {"cross product",
       "B(c, b)",
       "x",
       {.memory = 5000, .threads = 1},
       engine::cross_product,
       engine::streamed_cross},
      {"small relation",
       "B(a, b)",
       "1",
       {.threads = 1},
       engine::natural_small,
       engine::natural_join},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool shared = c.chosen == engine::natural_small;
    std::string relation = std::string(c.header) + "\n";
    std::string joined = shared ? "result(a, b)\n" : "result(a, c, b)\n";
    for (int r = 0; r < 300; ++r) {
      relation += std::string(c.key) + ",r" + std::to_string(r) + "\n";
      joined += std::string(shared ? "" : "1,") + c.key + ",r" + std::to_string(r) + "\n";
    }
    pass_dir d("A(a)\n1\n");
    auto& [dir, scratch, cols] = d;
    write_file(dir.path / "big.txt", native_lines(relation));
    std::error_code error;
    fs::create_symlink("big.txt", dir.path / "B.txt", error);
    if (error) {
      GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    // The run knows B.txt as the file it reads, so it loads it; its size read
    // by the name, the link's, is not that file's and counts for nothing.
    adopt(scratch, "B.txt");
    file_status target;
    ASSERT_FALSE(stat_name(scratch.dir, "B.txt", true, target));
    scratch.ids["B.txt"] = id_of(target);
    ASSERT_EQ(choose_engine({.relation = true,
                             .shared = shared,
                             .relation_bytes = scratch_size(scratch, "B.txt"),
                             .too_large = {}},
                            c.limits),
              c.chosen);
    engine used = engine::no_rows;
    ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, c.limits,
                                [&](const pass_counts& counts) { used = counts.used; })));
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(joined + "\n"));
  }
}

// Under a hash that gives every key one value, a small relation holds up to
// nine keys of that hash, each looked up among the others; with ten, one
// index takes over. Both join every row.
TEST(JoinPass, ASmallRelationGivesWayWhenTooManyKeysShareAHash) {
  struct Case {
    int keys;
    engine used;
  };
  for (const Case& c : {Case{9, engine::natural_small}, Case{10, engine::natural_join}}) {
    SCOPED_TRACE(std::to_string(c.keys) + " keys");
    std::string working = "A(a, w)\n", relation = "B(a, b)\n", joined = "result(a, w, b)\n";
    for (int k = 0; k < c.keys; ++k) {
      working += std::to_string(k) + ",w\n";
      relation += std::to_string(k) + ",r\n";
      relation += std::to_string(k) + ",s\n";
      joined += std::to_string(k) + ",w,r\n" + std::to_string(k) + ",w,s\n";
    }
    pass_dir d(working + "99,w\n");
    auto& [dir, scratch, cols] = d;
    write_file(dir.path / "B.txt", native_lines(relation));
    adopt(scratch, "B.txt");
    engine used = engine::no_rows;
    replace_key_hash(constant_key_hash);
    const result joined_pass = join_pass("B.txt", scratch, cols, {.threads = 1},
                                         [&](const pass_counts& counts) { used = counts.used; });
    replace_key_hash(nullptr);
    ASSERT_TRUE(is_ok(joined_pass));
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines(joined + "\n"));
  }
}

TEST(JoinPass, APassInPartsOnSeveralThreadsMergesInPartsIntoTheSameRows) {
  // 20000 working rows are enough for the joined rows to be merged in two
  // halves at once, when the pass goes in parts on two threads. Within
  // 1 MiB the joined files of the chunks are merged so at once. Within
  // 256 KiB each half reads 14 files beside its sequence and working rows:
  // the 16 joined files are merged in groups first; with chunks of 8 KiB,
  // those of each skewed partition are merged into one as it is joined.
  // On three and four threads, the chunks are joined and the rows merged
  // in as many parts, or in fewer where the files do not fit.
  const int n = 20000;
  std::string working = "A(a)\n", relation = "B(a, b)\n", expected = "result(a, b)\n";
  for (int i = 0; i < n; ++i) {
    working += std::to_string(i * 7 % n) + "\n";
    relation += std::to_string(i) + ",b" + std::to_string(i % 3) + "\n";
    if (i % 5 != 0) {
      relation += std::to_string(i) + ",c\n";
    }
  }
  for (int i = 0; i < n; ++i) {
    const int key = i * 7 % n;
    expected += std::to_string(key) + ",b" + std::to_string(key % 3) + "\n";
    if (key % 5 != 0) {
      expected += std::to_string(key) + ",c\n";
    }
  }
  expected += "\n";
  const join_limits budgets[] = {
      {.memory = 256 << 10, .threads = 2, .whole_index = 1000, .two_threads = 0},
      {.memory = kLeastMemory, .threads = 2, .whole_index = 1000, .two_threads = 0},
      {.memory = 256 << 10, .threads = 2, .part_index = 8 << 10, .two_threads = 0},
      {.memory = kLeastMemory, .threads = 4, .whole_index = 1000, .two_threads = 0},
      {.memory = kLeastMemory, .threads = 3, .whole_index = 1000, .two_threads = 0},
      {.memory = 256 << 10, .threads = 4, .whole_index = 1000, .two_threads = 0},
      {.memory = 256 << 10, .threads = 4, .part_index = 8 << 10, .two_threads = 0}};
  for (const join_limits& limits : budgets) {
    SCOPED_TRACE(std::to_string(limits.memory) + " " + std::to_string(limits.part_index) + " " +
                 std::to_string(limits.threads));
    pass_dir d(working);
    auto& [dir, scratch, cols] = d;
    write_file(dir.path / "B.txt", native_lines(relation));
    adopt(scratch, "B.txt");
    engine used = engine::no_rows;
    ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, limits,
                                [&](const pass_counts& counts) { used = counts.used; })));
    EXPECT_EQ(used, engine::natural_in_parts);
    EXPECT_TRUE(read_file(dir.path / "result.txt") ==
                native_lines(expected));  // no diff of so long a text
    EXPECT_EQ(scratch.spill_files, 0u);
  }
}

TEST(JoinPass, KeepsFewSpillFilesAtOnceWithinTheLeastBudget) {
  // At the least budget, 1 MiB, a pass in parts splits into at most P = 256
  // partitions and merges F = 240 files at once ((1 MiB - 64 KiB) / 4 KiB).
  // Chunks of 8 KiB make the 40000 relation rows (some 156 a partition)
  // fill three chunks a partition, so that each partition is split again
  // into R = 16 ranges of keys, D = 1 level of them, and the 4096 joined
  // files of the ranges go through L = 2 levels of merges. So at most
  // 2P + 2RD + (F - 1)L + 2 = 1024 spill files are there at once, where one
  // for each chunk and joined file would make thousands.
  const int n = 40000;
  std::string working = "A(a)\n", relation = "B(a, b)\n";
  for (int i = 0; i < n; ++i) {
    working += std::to_string(i * 7 % n) + "\n";
    relation += std::to_string(i) + ",b\n";
  }
  pass_dir d(working);
  auto& [dir, scratch, cols] = d;
  write_file(dir.path / "B.txt", native_lines(relation));
  adopt(scratch, "B.txt");
  const join_limits limits{.memory = kLeastMemory, .part_index = 8 << 10};
  ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols, limits)));
  EXPECT_EQ(scratch.spill_files, 0u);
  EXPECT_GT(scratch.most_spill_files, 0u);
  EXPECT_LE(scratch.most_spill_files, 2 * 256 + 2 * 16 * 1 + 239 * 2 + 2);
  std::string expected = "result(a, b)\n";
  for (int i = 0; i < n; ++i) {
    expected += std::to_string(i * 7 % n) + ",b\n";
  }
  expected += "\n";
  EXPECT_TRUE(read_file(dir.path / "result.txt") ==
              native_lines(expected));  // no diff of so long a text
}

}  // namespace
