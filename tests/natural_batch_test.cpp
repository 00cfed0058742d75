#include "join/natural_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "join/batch_sizes.h"
#include "test_util.h"

namespace {

// Working rows A(a, k) and relation rows B(k, b): key k<j> of B on j + 1
// rows, the working rows' keys going round 0..6 (k6 has no match). They
// come in batches of `rows`, `rows`, 100 and `rows` rows; the rows of the
// second quarter of the second batch are longer than the others, so that
// their joined rows pass a share that those of the other quarters keep
// within.
struct sides {
  std::vector<std::string> working, relation;
  std::vector<std::size_t> batches;
  join_keys keys{{2}, 2, {1}, 1, {2}, 2};

  explicit sides(int rows) : batches{std::size_t(rows), std::size_t(rows), 100, std::size_t(rows)} {
    for (int i = 0; i < 3 * rows + 100; ++i) {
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

// Writes the joined rows of every batch of working rows of `s` in turn
// with `write`, then calls `end`, to a file, and returns its bytes.
template <class Write, class End>
std::string joined(const sides& s, const Write& write, const End& end) {
  temp_dir dir;
  line_writer out;
  EXPECT_TRUE(is_ok(out.create(open_dir(dir.path), "out", "out", create_mode::exclusive, {})));
  std::vector<std::string_view> rows(s.working.begin(), s.working.end());
  // The relation rows that agree with each key, in file order.
  const match_finder find = [&](std::size_t, std::span<const row_key> keys,
                                const match_visitor& visit, std::vector<std::string_view>&) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (const std::string& row : s.relation) {
        if (row.substr(0, row.find(',')) == keys[i][0]) {
          visit(i, row);
        }
      }
    }
  };
  const std::span<const std::string_view> all(rows);
  std::size_t from = 0;
  for (std::size_t n : s.batches) {
    write(natural_batch{s.keys, all.subspan(from, n), all.subspan(from, n), find}, out);
    from += n;
  }
  end(out);
  EXPECT_TRUE(is_ok(out.close()));
  return read_file(dir.path / "out");
}

TEST(NaturalBatch, WritesTheSameRowsInTheSameOrderWhateverTheThreadsAndTheirShare) {
  const sides s(4 * static_cast<int>(kJoinPart) + 500);
  batch_room one_room;
  const std::string one_thread = joined(
      s, [&](const natural_batch& batch, line_writer& out) { write_batch(batch, one_room, out); },
      [](line_writer&) {});
  ASSERT_NE(one_thread.find(native_lines("w0,k0,r00\n")), std::string::npos);
  ASSERT_EQ(one_thread.find(",k6,"), std::string::npos);
  // A piece of the share is a half of it for each later part. The joined
  // rows of a quarter of a batch take about 25 KB, those of the second
  // quarter of the second batch about 140 KB.
  struct Case {
    const char* name;
    int threads;
    std::uint64_t share;
  };
  const Case cases[] = {
      {"two parts, all of the second held", 2, UINT64_MAX},
      {"two parts, the second held in part, the rest joined after it", 2, 2 * 2000},
      {"two parts, less than one joined row: all joined after the first", 2, 2 * 5},
      {"two parts, nothing held", 2, 0},
      {"three parts, all held", 3, UINT64_MAX},
      {"three parts, the second passing its piece in one batch", 3, 4 * 60000},
      {"three parts, each held in part", 3, 4 * 2000},
      {"three parts, nothing held", 3, 0},
      {"four parts, all held", 4, UINT64_MAX},
      {"four parts, the second passing its piece in one batch", 4, 6 * 30000},
      {"four parts, each held in part", 4, 6 * 2000},
      {"four parts, less than one joined row each", 4, 6 * 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    side_worker worker(c.threads);
    batch_rooms rooms;
    EXPECT_EQ(joined(
                  s,
                  [&](const natural_batch& batch, line_writer& out) {
                    write_shared_batch(batch, worker, rooms, c.share, out);
                  },
                  [&](line_writer& out) { finish_batches(rooms, out); }),
              one_thread);
  }
}

}  // namespace
