#include "join/natural_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "join/batch_sizes.h"
#include "test_util.h"

namespace {

// Working rows A(a, k) and relation rows B(k, b): key k<j> of B on j + 1
// rows, the working rows' keys going round 0..6 (k6 has no match).
struct sides {
  std::vector<std::string> working, relation;
  join_keys keys{{2}, 2, {1}, 1, {2}, 2};

  explicit sides(int rows) {
    for (int i = 0; i < rows; ++i) {
      working.push_back("w" + std::to_string(i) + ",k" + std::to_string(i % 7));
    }
    for (int j = 0; j < 6; ++j) {
      for (int m = 0; m <= j; ++m) {
        relation.push_back("k" + std::to_string(j) + ",r" + std::to_string(j) + std::to_string(m));
      }
    }
  }
};

// Writes the joined rows of every working row of `s` with `write` to a file
// and returns its bytes.
template <class Write>
std::string joined(const sides& s, const Write& write) {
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
  write(natural_batch{s.keys, rows, rows, find}, out);
  EXPECT_TRUE(is_ok(out.close()));
  return read_file(dir.path / "out");
}

TEST(NaturalBatch, WritesTheSameRowsInTheSameOrderWhateverTheShareOfTheSecondHalf) {
  const sides s(static_cast<int>(kShareBatch) + 500);
  const std::string one_thread = joined(s, [](const natural_batch& batch, line_writer& out) {
    batch_room room;
    write_batch(batch, room, out);
  });
  ASSERT_NE(one_thread.find(native_lines("w0,k0,r00\n")), std::string::npos);
  ASSERT_EQ(one_thread.find(",k6,"), std::string::npos);
  struct Case {
    const char* name;
    std::uint64_t share;
  };
  const Case cases[] = {
      {"all of the second half held", UINT64_MAX},
      {"held in part, the rest joined after it", 2000},
      {"less than one joined row: all joined after the first half", 5},
      {"nothing held", 0},
  };
  side_worker worker(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(s,
                     [&](const natural_batch& batch, line_writer& out) {
                       batch_room room[2];
                       write_shared_batch(batch, worker, room, c.share, out);
                     }),
              one_thread);
  }
}

}  // namespace
