#include "join/spill_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adopted_scratch.h"
#include "formats/tagged_row.h"
#include "io/line_reader.h"
#include "join/batch_sizes.h"
#include "join/engine_pass.h"
#include "join/join_keys.h"
#include "join/share_steps.h"
#include "join/working_rows.h"
#include "platform/side_thread.h"
#include "platform/write_limit.h"
#include "test_util.h"

namespace {

// Returns what split(steps) returns, run on this thread with steps of
// `threads` shares that `threads` - 1 other threads serve.
template <class Split>
result split_on(int threads, const Split& split) {
  share_steps steps(static_cast<std::size_t>(threads));
  side_worker worker(threads);
  result outcome = success();
  worker.run_parts(threads, [&](int part) {
    if (part > 0) {
      steps.serve();
      return;
    }
    stop_steps stop{steps};
    outcome = split(steps);
  });
  return outcome;
}

// A relation of 3000 rows over 37 keys, in a directory of its own, split
// into 8 partitions of chunks of a few rows each.
struct split_dir {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  relation_facts relation{"rel.txt", 0, 2};
  join_keys keys;

  split_dir() {
    std::string text = "B(k,b)\n";
    for (int i = 0; i < 3000; ++i) {
      text += std::to_string(i * 7 % 37) + "," + std::to_string(i) + "\n";
    }
    text += "\n";
    write_file(dir.path / "rel.txt", native_lines(text));
    adopt(scratch, "rel.txt");
    relation.bytes = read_file(dir.path / "rel.txt").size();
    keys.relation_key_cols = {1};
    keys.relation_key_width = 1;
  }

  // Splits the relation on `threads` threads, reading `read_ahead` bytes at
  // a time; returns each partition's chunks, in order, as the text of its
  // spill file from each chunk's start.
  std::vector<std::vector<std::string>> split(int threads, std::size_t read_ahead) {
    std::vector<relation_part> parts(8);
    EXPECT_TRUE(is_ok(split_on(threads, [&](share_steps& steps) {
      return split_relation({scratch, relation, keys, 4096, steps, read_ahead}, parts, {});
    })));
    std::vector<std::vector<std::string>> chunks(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const std::string text = parts[p].name.empty() ? "" : read_file(dir.path / parts[p].name);
      for (std::size_t k = 0; k < parts[p].chunks.size(); ++k) {
        const chunk_range range = range_of_chunk(parts[p], k);
        chunks[p].push_back(text.substr(range.offset, range.bytes));
      }
    }
    return chunks;
  }
};

TEST(SpillSplit, RelationRowsSplitOnSeveralThreadsAsOnOne) {
  split_dir d;
  const auto alone = d.split(1, kReadBuffer);
  std::size_t chunks = 0, rows = 0;
  for (const std::vector<std::string>& part : alone) {
    chunks += part.size();
    for (const std::string& chunk : part) {
      EXPECT_EQ(chunk.substr(0, chunk.find_first_of("\r\n")), "B(k,b)");
      rows += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n')) - 2;
    }
  }
  EXPECT_EQ(rows, 3000u);
  EXPECT_GT(chunks, alone.size());  // chunks of a few rows: several in a partition
  // Batches of a few rows and of more than the buffer holds, each shared
  // out to three threads.
  for (std::size_t read_ahead : {std::size_t{512}, std::size_t{1} << 20}) {
    SCOPED_TRACE(read_ahead);
    EXPECT_EQ(d.split(3, read_ahead), alone);
  }
}

// Splits working rows w(a,k,b) of a directory of their own, keyed on
// their second and third fields, into 8 partitions on `threads` threads,
// tagged 4 digits wide; returns the text of each partition's spill file
// and, last, that of the sequence. With `wide`, every 20000th row has a
// third field of a megabyte.
std::vector<std::string> split_working_rows(int threads, bool wide = false) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  std::string text = "w(a,k,b)\n";
  for (int i = 0; i < 200000; ++i) {
    // Runs of three equal rows: each taken once.
    const int row = i / 3;
    text += std::to_string(row) + "," + std::to_string(row * 7 % 101) + "," +
            std::string(wide && row % 20000 == 1 ? std::size_t{1} << 20 : row % 5, 'x') + "\n";
  }
  write_file(dir.path / "result.txt", native_lines(text + "\n"));
  adopt(scratch, "result.txt");
  join_keys keys;
  keys.result_key_cols = {2, 3};
  keys.result_key_width = 3;
  line_reader in;
  EXPECT_TRUE(is_ok(open_scratch(scratch, "result.txt", in)));
  std::string_view header;
  in.read(header);
  working_rows rows(in, kKeyBatch);
  std::vector<working_part> parts(8);
  for (working_part& part : parts) {
    EXPECT_TRUE(is_ok(create_spill(scratch, part.out, part.name)));
  }
  line_writer sequence;
  std::string sequence_name;
  EXPECT_TRUE(is_ok(create_spill(scratch, sequence, sequence_name)));
  std::vector<std::uint64_t> marks;
  EXPECT_TRUE(is_ok(split_on(threads, [&](share_steps& steps) {
    return split_working({rows, in, keys, 4, steps}, parts, sequence, marks);
  })));
  // Where the row at position 65536 starts: the first of its three lines.
  EXPECT_EQ(marks.size(), 1u);
  if (!marks.empty()) {
    EXPECT_EQ(read_file(dir.path / "result.txt").substr(marks[0], 8), "65536,10");
  }
  std::vector<std::string> files;
  std::uint64_t taken = 0;
  for (const working_part& part : parts) {
    files.push_back(read_file(dir.path / part.name));
    taken += part.rows;
  }
  files.push_back(read_file(dir.path / sequence_name));
  EXPECT_EQ(taken, 66667u);
  EXPECT_EQ(files.back().size(), taken);
  return files;
}

TEST(SpillSplit, EachWorkingRowGoesToItsPartitionTaggedWithItsPositionAndBytes) {
  const std::vector<std::string> files = split_working_rows(1);
  // Row "6667,7,xx", at position 6667: its key after those two tags, in
  // the partition that the sequence names for it, and in no other.
  const std::string line =
      std::string(tag_of(6667, 4).view()).append(tag_of(9, 4).view()).append("7,xx");
  const std::size_t p = static_cast<unsigned char>(files.back()[6667]);
  for (std::size_t q = 0; q + 1 < files.size(); ++q) {
    EXPECT_EQ(files[q].find(native_lines(line + "\n")) != std::string::npos, q == p) << q;
  }
}

TEST(SpillSplit, WorkingRowsSplitOnSeveralThreadsAsOnOne) {
  // Batches copied while the next is read, and, with rows of a megabyte,
  // some split where they lie.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    const std::vector<std::string> alone = split_working_rows(1, wide);
    for (int threads : {2, 3, 5}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(split_working_rows(threads, wide), alone);
    }
  }
}

TEST(SpillSplit, AFullDiskStopsTheWorkingRowsSplitOnSeveralThreadsWithinTheBatchesUnderWay) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {}};
  constexpr int kRows = 100000;
  std::string text = "w(k,a)\n";
  for (int i = 0; i < kRows; ++i) {
    text += std::to_string(i) + ",a\n";
  }
  write_file(dir.path / "result.txt", native_lines(text + "\n"));
  adopt(scratch, "result.txt");
  join_keys keys;
  keys.result_key_cols = {1};
  keys.result_key_width = 1;
  line_reader in;
  ASSERT_TRUE(is_ok(open_scratch(scratch, "result.txt", in)));
  std::string_view header;
  in.read(header);
  working_rows rows(in, kKeyBatch);
  std::vector<working_part> parts(8);
  for (working_part& part : parts) {
    part.out.set_buffer_size(1024);  // the first write fails after a few dozen rows
    ASSERT_TRUE(is_ok(create_spill(scratch, part.out, part.name)));
  }
  line_writer sequence;
  std::string sequence_name;
  ASSERT_TRUE(is_ok(create_spill(scratch, sequence, sequence_name)));
  std::vector<std::uint64_t> marks;
  limit_writes(0);
  const result failed = split_on(3, [&](share_steps& steps) {
    return split_working({rows, in, keys, 4, steps}, parts, sequence, marks);
  });
  limit_writes(kNoWriteLimit);
  EXPECT_EQ(failed.kind, failure_kind::no_space) << failed.message();
  // Read no further than the batch being written when the write failed,
  // the batch hashed and the one read meanwhile.
  EXPECT_LE(rows.lines_read(), 3 * kKeyBatch);
}

}  // namespace
