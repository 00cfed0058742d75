#include "join/joined_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adopted_scratch.h"
#include "formats/tagged_row.h"
#include "io/line_writer.h"
#include "io/scratch.h"
#include "platform/side_thread.h"
#include "platform/write_limit.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// A joined spill file: its stream and its rows, each a position and what
// follows the tag.
struct joined_file {
  std::size_t stream;
  std::vector<std::pair<std::uint64_t, std::string>> rows;
};

// Seven working rows w0..w6; position 6 has no joined row.
const char kWorking[] = "result(a)\nw0\nw1\nw2\nw3\nw4\nw5\nw6\n\n";
const char kStreams[] = {0, 1, 0, 2, 1, 0, 1};
const std::vector<joined_file> kJoined = {
    {0, {{0, ",x0"}, {2, ",x2"}}},
    {0, {{0, ",y0"}, {5, ""}}},  // a second chunk of stream 0
    {1, {{1, ",z1"}, {1, ",z1b"}, {4, ",z4"}}},
    {2, {{3, ",v3"}}},
};
const char kMerged[] = "w0,x0\nw0,y0\nw1,z1\nw1,z1b\nw2,x2\nw3,v3\nw4,z4\nw5\n";

// A pass's working result, sequence and joined files in a directory of
// their own.
struct merge_dir {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  std::string sequence;
  tagged_runs runs;

  // Writes the files, noting where the rows of position `middle` or after
  // start in each.
  merge_dir(const std::vector<joined_file>& joined, std::string_view streams,
            std::uint64_t middle = UINT64_MAX)
      : merge_dir(joined, streams,
                  middle == UINT64_MAX ? std::vector<std::uint64_t>{}
                                       : std::vector<std::uint64_t>{middle}) {}

  // Writes the files, noting where the rows of each of `cuts` or after
  // start in each.
  merge_dir(const std::vector<joined_file>& joined, std::string_view streams,
            const std::vector<std::uint64_t>& cuts) {
    write_file(dir.path / "result.txt", native_lines(kWorking));
    adopt(scratch, "result.txt");
    runs.tag_width = 2;
    runs.cuts = cuts;
    runs.slice_bytes.assign(cuts.size() + 1, 0);
    const std::size_t line_end = native_lines("\n").size();
    line_writer out;
    EXPECT_TRUE(is_ok(create_spill(scratch, out, sequence)));
    out.write_bytes(streams);
    EXPECT_TRUE(is_ok(out.close()));
    for (const joined_file& file : joined) {
      std::string name;
      EXPECT_TRUE(is_ok(create_spill(scratch, out, name)));
      std::vector<std::uint64_t> at_cuts;
      // What the merge writes for each row: its working row, "w" and the
      // digit of its position, and the rest.
      std::vector<std::uint64_t> slice_bytes(cuts.size() + 1, 0);
      for (const auto& [position, rest] : file.rows) {
        while (at_cuts.size() < cuts.size() && position >= cuts[at_cuts.size()]) {
          at_cuts.push_back(out.written());
        }
        out.write_line(tag_of(position, runs.tag_width).view(), rest);
        slice_bytes[at_cuts.size()] += 2 + rest.size() + line_end;
      }
      at_cuts.resize(cuts.size(), out.written());
      EXPECT_TRUE(is_ok(out.close()));
      add_run(runs, {name, file.rows.size(), file.stream, at_cuts, slice_bytes});
    }
  }

  // Merges within `memory`, on `threads` threads, into "out.txt".
  result merge(std::uint64_t memory, int threads = 1) {
    runs.memory = memory;
    runs.fan_in = merge_fan_in(memory);
    line_writer out;
    if (result failed =
            out.create(scratch.dir, "out.txt", "out.txt", create_mode::exclusive, std::nullopt);
        !failed.ok()) {
      return failed;
    }
    const std::string working = "result.txt";
    side_worker worker(threads);
    if (result failed = merge_joined_runs(scratch, runs, {sequence, working, {}}, worker, out, {});
        !failed.ok()) {
      return failed;
    }
    return out.close();
  }
};

// The budgets of a merge: all files at once, led by the sequence; files
// merged in neighbouring pairs first, so that one holds two streams; and
// two files at a time, by their tags alone.
const std::uint64_t kMemories[] = {UINT64_MAX, 4 * 4096, 0};

TEST(JoinedMerge, PutsEachWorkingRowBeforeTheRestOfItsJoinedRowsInOrder) {
  for (std::uint64_t memory : kMemories) {
    SCOPED_TRACE(memory);
    merge_dir d(kJoined, std::string_view(kStreams, sizeof kStreams));
    ASSERT_TRUE(is_ok(d.merge(memory)));
    EXPECT_EQ(read_file(d.dir.path / "out.txt"), native_lines(kMerged));
    EXPECT_TRUE(d.runs.files.empty() || !fs::exists(d.dir.path / d.runs.files.front()));
    EXPECT_EQ(d.scratch.spill_files, 1u);  // the sequence, left to the pass
  }
}

TEST(JoinedMerge, TwoHalvesMergedAtOnceMakeTheSameRows) {
  for (std::uint64_t middle : {1, 3, 6}) {
    SCOPED_TRACE(middle);
    merge_dir d(kJoined, std::string_view(kStreams, sizeof kStreams), middle);
    ASSERT_TRUE(is_ok(d.merge(UINT64_MAX, 2)));
    EXPECT_EQ(read_file(d.dir.path / "out.txt"), native_lines(kMerged));
    EXPECT_EQ(d.scratch.spill_files, 1u);  // the second half's file is gone
  }
}

TEST(JoinedMerge, PartsMergedAtOnceOnSeveralThreadsMakeTheSameRows) {
  struct Case {
    std::vector<std::uint64_t> cuts;
    int threads;
  };
  // Parts as many as the threads where the cuts' slices take them alike,
  // at every cut or at every other one; an empty part; fewer threads than
  // slices, and slices that the threads do not divide.
  const Case cases[] = {
      {{2, 4, 6}, 4}, {{2, 4, 6}, 2}, {{1, 2, 3, 4, 5}, 3}, {{1, 2, 3, 4, 5}, 2},
      {{0, 3, 3}, 4}, {{1, 3, 5}, 3}, {{2, 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cuts) + " on " + std::to_string(c.threads));
    merge_dir d(kJoined, std::string_view(kStreams, sizeof kStreams), c.cuts);
    ASSERT_TRUE(is_ok(d.merge(UINT64_MAX, c.threads)));
    EXPECT_EQ(read_file(d.dir.path / "out.txt"), native_lines(kMerged));
    EXPECT_EQ(d.scratch.spill_files, 1u);  // the parts' files are gone
  }
}

TEST(JoinedMerge, AFewFilesMergedFirstLetTheRestFitInParts) {
  // Twelve files without rows and then the four: sixteen, within a budget
  // whose two parts take fifteen each, so that the last two, of two
  // streams, are merged into one first.
  std::vector<joined_file> joined(12, joined_file{0, {}});
  joined.insert(joined.end(), kJoined.begin(), kJoined.end());
  for (std::uint64_t cut : {1, 3, 4}) {
    SCOPED_TRACE(cut);
    merge_dir d(joined, std::string_view(kStreams, sizeof kStreams), cut);
    ASSERT_TRUE(is_ok(d.merge(kWriteBuffer + 34 * 4096, 2)));
    EXPECT_EQ(read_file(d.dir.path / "out.txt"), native_lines(kMerged));
    EXPECT_EQ(d.scratch.spill_files, 1u);
  }
}

TEST(JoinedMerge, ManyFilesMergedInGroupsFirstOnSeveralThreadsMakeTheSameRows) {
  // A hundred files, the four among empty ones, within a budget that takes
  // 38 besides the sequence and the working rows: they are merged first in
  // groups of three, two groups at once where threads share them.
  std::vector<joined_file> joined;
  for (const joined_file& file : kJoined) {
    joined.insert(joined.end(), 24, joined_file{0, {}});
    joined.push_back(file);
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    merge_dir d(joined, std::string_view(kStreams, sizeof kStreams));
    ASSERT_TRUE(is_ok(d.merge(40 * 4096, threads)));
    EXPECT_EQ(read_file(d.dir.path / "out.txt"), native_lines(kMerged));
    EXPECT_EQ(d.scratch.spill_files, 1u);
  }
}

TEST(JoinedMerge, ARowOutOfItsPlaceIsAFailure) {
  struct Case {
    const char* name;
    joined_file file;
    std::uint64_t memory;
    std::uint64_t middle = UINT64_MAX;  // merged in two halves when set
  };
  const Case cases[] = {
      {"a position of another stream", {1, {{3, ",bad"}}}, UINT64_MAX},
      {"beyond the working rows", {0, {{7, ",bad"}}}, UINT64_MAX},
      {"beyond the working rows, by tags", {0, {{7, ",bad"}}}, 0},
      {"behind the rows before it", {1, {{4, ",c"}, {1, ",bad"}}}, UINT64_MAX},
      {"behind the rows before it, in halves", {1, {{4, ",c"}, {1, ",bad"}}}, UINT64_MAX, 3},
      {"behind the middle, in halves", {1, {{1, ",b"}, {4, ",c"}, {2, ",bad"}}}, UINT64_MAX, 3},
      {"left before the middle, in halves",
       {1, {{1, ",b"}, {0, ",bad"}, {4, ",c"}}},
       UINT64_MAX,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<joined_file> joined = kJoined;
    joined.push_back(c.file);
    merge_dir d(joined, std::string_view(kStreams, sizeof kStreams), c.middle);
    EXPECT_FALSE(d.merge(c.memory, 2).ok());
  }
}

TEST(JoinedMerge, PartsReadTheWorkingRowsAgainFromTheirMarks) {
  // Working rows w0, w1, ... past two marks, the row before the first
  // repeated (taken once); joined rows on both sides of each mark.
  const std::uint64_t rows = 2 * kMarkedRows + 10;
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  const std::string line_end = native_lines("\n");
  std::string working = native_lines("result(a)\n");
  std::vector<std::uint64_t> marks;
  for (std::uint64_t i = 0; i < rows; ++i) {
    if (i > 0 && i % kMarkedRows == 0) {
      marks.push_back(working.size());
    }
    working += "w" + std::to_string(i) + line_end;
    if (i + 1 == kMarkedRows) {
      working += "w" + std::to_string(i) + line_end;
    }
  }
  write_file(dir.path / "result.txt", working + line_end);
  adopt(scratch, "result.txt");
  tagged_runs runs;
  runs.fan_in = merge_fan_in(runs.memory);
  runs.tag_width = 3;
  runs.cuts = {kMarkedRows, kMarkedRows + 5, 2 * kMarkedRows + 1};
  runs.slice_bytes.assign(runs.cuts.size() + 1, 0);
  line_writer out;
  std::string sequence, joined;
  EXPECT_TRUE(is_ok(create_spill(scratch, out, sequence)));
  out.write_bytes(std::string(rows, '\0'));
  EXPECT_TRUE(is_ok(out.close()));
  EXPECT_TRUE(is_ok(create_spill(scratch, out, joined)));
  std::vector<std::uint64_t> at_cuts;
  std::vector<std::uint64_t> slices(runs.cuts.size() + 1, 0);
  std::string expected;
  for (std::uint64_t position : {std::uint64_t{0}, kMarkedRows - 1, kMarkedRows, kMarkedRows + 7,
                                 2 * kMarkedRows, 2 * kMarkedRows + 9}) {
    while (at_cuts.size() < runs.cuts.size() && position >= runs.cuts[at_cuts.size()]) {
      at_cuts.push_back(out.written());
    }
    out.write_line(tag_of(position, runs.tag_width).view(), ",x");
    const std::string row = "w" + std::to_string(position) + ",x" + line_end;
    slices[at_cuts.size()] += row.size();
    expected += row;
  }
  at_cuts.resize(runs.cuts.size(), out.written());
  EXPECT_TRUE(is_ok(out.close()));
  add_run(runs, {joined, 6, 0, at_cuts, slices});
  // Four parts: the second starts at the first mark, the third past it,
  // the fourth past the second.
  ASSERT_TRUE(
      is_ok(out.create(scratch.dir, "out.txt", "out.txt", create_mode::exclusive, std::nullopt)));
  const std::string working_name = "result.txt";
  side_worker worker(4);
  ASSERT_TRUE(
      is_ok(merge_joined_runs(scratch, runs, {sequence, working_name, marks}, worker, out, {})));
  ASSERT_TRUE(is_ok(out.close()));
  EXPECT_EQ(read_file(dir.path / "out.txt"), expected);
}

TEST(JoinedMerge, PartsWhoseRowsTakeOtherBytesThanToldAreAFailure) {
  // Each part writes at the place that the bytes of the slices before it
  // tell; one byte more or less told for any slice leaves a part that
  // does not end where the next starts.
  for (std::size_t slice : {0, 1, 3}) {
    for (int more : {1, -1}) {
      SCOPED_TRACE(testing::Message() << "slice " << slice << " by " << more);
      merge_dir d(kJoined, std::string_view(kStreams, sizeof kStreams), {2, 4, 6});
      d.runs.slice_bytes[slice] += static_cast<std::uint64_t>(more);
      EXPECT_FALSE(d.merge(UINT64_MAX, 4).ok());
    }
  }
}

TEST(JoinedMerge, AFullDiskWhileThePartsWriteIsTheMergesFailure) {
  // The disk is full after 20 bytes: the parts' own writes at their places
  // are refused, and the output tells it.
  merge_dir d(kJoined, std::string_view(kStreams, sizeof kStreams), {2, 4, 6});
  result failed;
  limit_writes(20);
  failed = d.merge(UINT64_MAX, 4);
  limit_writes(kNoWriteLimit);
  EXPECT_EQ(failed.kind, failure_kind::no_space) << failed.message();
}

}  // namespace
