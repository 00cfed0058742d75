#include "join/natural_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "join/batch_sizes.h"
#include "join/working_rows.h"
#include "test_util.h"

namespace {

// Working rows A(a, k) and relation rows B(k, b): key k<j> of B on j + 1
// rows, the working rows' keys going round 0..6 (k6 has no match). They
// come in batches of `rows`, `rows`, 100 and `rows` rows; the rows of the
// second quarter of the second batch are longer than the others, so that
// the joined rows of their chunks pass a piece of the share that those of
// the other chunks keep within.
struct sides {
  std::vector<std::string> working, relation;
  std::vector<std::size_t> batches;
  join_keys keys{{2}, 2, {1}, 1, {2}, 2};

  explicit sides(std::size_t rows) : batches{rows, rows, 100, rows} {
    for (std::size_t i = 0; i < 3 * rows + 100; ++i) {
      const bool padded = i >= rows + rows / 4 && i < rows + rows / 2;
      working.push_back("w" + std::to_string(i) + (padded ? std::string(60, 'p') : "") + ",k" +
                        std::to_string(i % 7));
    }
    for (int j = 0; j < 6; ++j) {
      for (int m = 0; m <= j; ++m) {
        relation.push_back("k" + std::to_string(j) + ",r" + std::to_string(j) + std::to_string(m));
      }
    }
  }
};

// The relation rows of `s` that agree with each key, in file order.
match_finder finder_of(const sides& s) {
  return [&s](std::size_t, std::span<const row_key> keys, const match_visitor& visit,
              std::vector<std::string_view>&) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (const std::string& row : s.relation) {
        if (row.substr(0, row.find(',')) == keys[i][0]) {
          visit(i, row);
        }
      }
    }
  };
}

// Writes the joined rows of every batch of working rows of `s` in turn
// with `write` to a file, and returns its bytes.
template <class Write>
std::string joined(const sides& s, const Write& write) {
  temp_dir dir;
  line_writer out;
  EXPECT_TRUE(is_ok(out.create(open_dir(dir.path), "out", "out", create_mode::exclusive, {})));
  std::vector<std::string_view> rows(s.working.begin(), s.working.end());
  const match_finder find = finder_of(s);
  const std::span<const std::string_view> all(rows);
  std::size_t from = 0;
  for (std::size_t n : s.batches) {
    write(natural_batch{s.keys, all.subspan(from, n), all.subspan(from, n), find}, out);
    from += n;
  }
  EXPECT_TRUE(is_ok(out.close()));
  return read_file(dir.path / "out");
}

TEST(NaturalBatch, WritesTheSameRowsInTheSameOrderWhateverTheThreadsAndTheirShare) {
  constexpr std::size_t kChunks = 7;
  const sides s(kChunks * kJoinChunk - 400);
  batch_room one_room;
  const std::string one_thread = joined(
      s, [&](const natural_batch& batch, line_writer& out) { write_batch(batch, one_room, out); });
  ASSERT_NE(one_thread.find(native_lines("w0,k0,r00\n")), std::string::npos);
  ASSERT_EQ(one_thread.find(",k6,"), std::string::npos);
  // Each chunk of a batch takes a seventh of the share. The joined rows of
  // a chunk take about 20 KB, those of a chunk of long rows about 110 KB.
  // Which chunks are held, and which are joined straight to the file, the
  // threads' speed decides.
  struct Case {
    const char* name;
    std::uint64_t share;
  };
  const Case cases[] = {
      {"every chunk held whole", UINT64_MAX},
      {"the chunks of long rows held in part, the rest joined after them", kChunks * 40000},
      {"every chunk held in part", kChunks * 2000},
      {"less than one joined row a chunk", kChunks * 5},
      {"nothing held", 0},
  };
  for (int threads = 2; threads <= 4; ++threads) {
    side_worker worker(threads);
    batch_rooms rooms;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + c.name);
      EXPECT_EQ(joined(s,
                       [&](const natural_batch& batch, line_writer& out) {
                         write_shared_batch(batch, worker, rooms, c.share, out);
                       }),
                one_thread);
    }
  }
}

TEST(NaturalBatch, WritesEveryBatchOfAFileInOrderWhateverTheThreadsAndTheShare) {
  // Five batches of working rows and some, each row once or twice in a row
  // (the second skipped), as "result.txt" holds them after its header line.
  constexpr std::size_t kBatch = 8 * kJoinChunk;
  const sides s(0);
  std::string content = "A(a,k)\n";
  std::vector<std::string_view> taken;
  std::vector<std::string> rows;
  for (std::size_t i = 0; rows.size() < 5 * kBatch + 300; ++i) {
    rows.push_back("w" + std::to_string(i) + ",k" + std::to_string(i % 7));
    content += rows.back() + "\n";
    if (i % 5 == 0) {
      content += rows.back() + "\n";
    }
  }
  content += "\nafter the empty line\n";
  taken.assign(rows.begin(), rows.end());
  const match_finder find = finder_of(s);
  std::uint64_t expected_rows = 0;
  const std::string expected = [&] {
    temp_dir dir;
    line_writer out;
    EXPECT_TRUE(is_ok(out.create(open_dir(dir.path), "out", "out", create_mode::exclusive, {})));
    batch_room room;
    write_batch({s.keys, taken, taken, find}, room, out);
    expected_rows = out.lines();
    EXPECT_TRUE(is_ok(out.close()));
    return read_file(dir.path / "out");
  }();
  ASSERT_NE(expected.find(native_lines("w5,k5,r55\n")), std::string::npos);

  struct Case {
    const char* name;
    std::uint64_t share;
    std::size_t most_rows;
  };
  // A batch's copy takes about 50 KB; each copy may take a sixteenth of the share.
  const Case cases[] = {
      {"each batch copied and read while the one before is joined", UINT64_MAX, 0},
      {"each batch copied while the one before is joined", UINT64_MAX, 1},
      {"three batches gathered into each copy", UINT64_MAX, 3 * kBatch},
      {"batches gathered while they fit, the first of each copy whole", 16 * 120000, 6 * kBatch},
      {"each batch joined where it was read, its chunks held", 8 * 40000, 3 * kBatch},
      {"some batches copied, some joined where they were read", 16 * 38000, 3 * kBatch},
      {"each batch joined where it was read, nothing held", 0, 0},
  };
  for (int threads : {1, 2, 4}) {
    side_worker worker(threads);
    for (const Case& c : cases) {
      for (bool mapped : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + c.name + (mapped ? ", mapped" : ""));
        temp_dir dir;
        write_file(dir.path / "result.txt", content);
        line_reader in;
        in.use_mapping(mapped);
        ASSERT_TRUE(is_ok(in.open(open_dir(dir.path), "result.txt", "result.txt", false)));
        std::string_view header;
        ASSERT_TRUE(in.read(header));
        working_rows batches(in, kBatch);
        line_writer out;
        ASSERT_TRUE(
            is_ok(out.create(open_dir(dir.path), "out", "out", create_mode::exclusive, {})));
        pass_counts told;
        const pass_watch watch = [&](const pass_counts& counts) { told = counts; };
        pass_teller teller{watch, in, batches, out, 0, 0, {}};
        out.on_flush([&] { teller.tell(); });
        pass_output output{batches, out, teller};
        write_joined_batches(s.keys, find, worker, c.share, c.most_rows, output);
        EXPECT_TRUE(is_ok(batches.status()));
        // Told last once every row is read and written.
        EXPECT_EQ(told.rows_read, rows.size() + (rows.size() + 4) / 5);
        EXPECT_EQ(told.rows_written, expected_rows);
        EXPECT_TRUE(is_ok(out.close()));
        EXPECT_EQ(read_file(dir.path / "out"), expected);
      }
    }
  }
}

}  // namespace
