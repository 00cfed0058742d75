#include "join/spill_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adopted_scratch.h"
#include "join/engine_pass.h"
#include "join/join_keys.h"
#include "platform/side_thread.h"
#include "test_util.h"

namespace {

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
    side_worker worker(threads);
    std::vector<relation_part> parts(8);
    EXPECT_TRUE(
        is_ok(split_relation({scratch, relation, keys, 4096, worker, read_ahead}, parts, {})));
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

TEST(SpillParts, KeysHashedOnSeveralThreadsSplitTheRelationAsOneThreadDoes) {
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

}  // namespace
