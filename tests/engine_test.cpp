#include "join/engine.h"

#include <gtest/gtest.h>

namespace {

TEST(ChooseEngine, GoesByTheRelationTheLimitsAndWhatTheEnginesFound) {
  // Limits of round numbers: the cross product holds a relation of up to
  // 200 bytes in 1000; partitions take a relation of up to 250 bytes
  // ((1000 - 250) / 3).
  const join_limits small{.memory = 1000, .whole_index = 100};
  const join_limits roomy{.memory = 1000, .whole_index = 1000};
  struct Case {
    const char* name;
    join_limits limits;
    pass_shape shape;
    engine chosen;
  };
  const Case cases[] = {
      {"no relation file", small, {.relation = false, .relation_bytes = 0}, engine::no_rows},
      {"no relation file, though columns would be shared",
       small,
       {.relation = false, .shared = true},
       engine::no_rows},
      {"no shared column, a fifth of the memory",
       small,
       {.relation = true, .relation_bytes = 200},
       engine::cross_product},
      {"no shared column, more than a fifth",
       small,
       {.relation = true, .relation_bytes = 201},
       engine::streamed_cross},
      {"no shared column, the relation held more than its size said",
       small,
       {.relation = true, .relation_bytes = 0, .cross_too_large = true},
       engine::streamed_cross},
      {"shared, within the whole index",
       roomy,
       {.relation = true, .shared = true, .relation_bytes = 1000},
       engine::natural_join},
      {"shared, the whole index is the memory when that is less",
       {.memory = 1000, .whole_index = 5000},
       {.relation = true, .shared = true, .relation_bytes = 1001},
       engine::natural_in_parts},
      {"shared, beyond the whole index, within the partitions",
       small,
       {.relation = true, .shared = true, .relation_bytes = 250},
       engine::natural_partitioned},
      {"shared, beyond the partitions",
       small,
       {.relation = true, .shared = true, .relation_bytes = 251},
       engine::natural_in_parts},
      {"the index did not fit: partitions next",
       roomy,
       {.relation = true, .shared = true, .relation_bytes = 100, .index_too_large = true},
       engine::natural_partitioned},
      {"the index did not fit, and the file is beyond the partitions",
       roomy,
       {.relation = true, .shared = true, .relation_bytes = 300, .index_too_large = true},
       engine::natural_in_parts},
      {"the partitions did not fit either",
       roomy,
       {.relation = true,
        .shared = true,
        .relation_bytes = 100,
        .index_too_large = true,
        .partitions_too_large = true},
       engine::natural_in_parts},
      {"the partitions did not fit, reached without the whole index",
       small,
       {.relation = true, .shared = true, .relation_bytes = 200, .partitions_too_large = true},
       engine::natural_in_parts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(engine_name(choose_engine(c.shape, c.limits)), engine_name(c.chosen));
  }
}

}  // namespace
