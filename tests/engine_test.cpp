/*
 * Checks choose_engine with a table of cases: each gives limits and a pass shape and names the
 * engine that must come back. Sizes sit on both sides of the limits, such as 200 and 201 or 291
 * and 292. The set at the end of a shape holds the engines already found not to fit, so several
 * cases follow the fallback from one engine to the next.
 */
#include "join/engine.h"

#include <gtest/gtest.h>

namespace {

TEST(ChooseEngine, GoesByTheRelationTheLimitsAndWhatTheEnginesFound) {
  // Limits of round numbers: the cross product holds a relation of up to
  // 200 bytes in 1000; a small relation is held with a hash table up to 50
  // bytes; one index takes up to 875 bytes (1000 less the eighth that the
  // batch writer holds) or the whole index; partitions take a relation of
  // up to 291 bytes (875 / 3).
  const join_limits small{.memory = 1000, .whole_index = 100, .small_index = 50};
  // The whole index may take all of the memory here, so the 875 bytes left beside the batch writer
  // are the limit that binds. With the other limits the 100 bytes of the whole index bind first.
  const join_limits roomy{.memory = 1000, .whole_index = 1000, .small_index = 50};
  const engine_set none;
  // The set is const, so with() yields a new set and none stays empty for the cases below.
  const engine_set index = none.with(engine::natural_join);
  const engine_set both = index.with(engine::natural_partitioned);
  struct Case {
    const char* name;
    join_limits limits;
    // The values stand for: a relation file exists, columns are shared, the size in bytes, and the
    // engines that did not fit.
    pass_shape shape;
    engine chosen;
  };
  // The expected engine follows from the first limit that a size breaks. For example, 200 shared
  // bytes exceed a whole index of 100 but not the 291 of the partitions, while 300 exceed those
  // too and go in parts.
  const Case cases[] = {
      {"no relation file", small, {false, false, 0, none}, engine::no_rows},
      {"no relation file, though columns would be shared",
       small,
       {false, true, 0, none},
       engine::no_rows},
      {"no shared column, a fifth of the memory",
       small,
       {true, false, 200, none},
       engine::cross_product},
      {"no shared column, more than a fifth",
       small,
       {true, false, 201, none},
       engine::streamed_cross},
      {"no shared column, the relation held more than its size said",
       small,
       {true, false, 0, none.with(engine::cross_product)},
       engine::streamed_cross},
      {"shared, a small relation", roomy, {true, true, 50, none}, engine::natural_small},
      {"shared, a small relation beyond what one index may take",
       {.memory = 1000, .whole_index = 40, .small_index = 50},
       {true, true, 50, none},
       engine::natural_partitioned},
      {"the small relation did not fit: one index next",
       roomy,
       {true, true, 50, none.with(engine::natural_small)},
       engine::natural_join},
      {"shared, within the whole index", roomy, {true, true, 100, none}, engine::natural_join},
      {"shared, up to the memory beside the joined rows",
       roomy,
       {true, true, 875, none},
       engine::natural_join},
      {"shared, beyond the memory beside the joined rows",
       {.memory = 1000, .whole_index = 5000},
       {true, true, 876, none},
       engine::natural_in_parts},
      {"shared, beyond the whole index, within the partitions",
       small,
       {true, true, 291, none},
       engine::natural_partitioned},
      {"shared, beyond the partitions", small, {true, true, 292, none}, engine::natural_in_parts},
      {"the index did not fit: partitions next",
       roomy,
       {true, true, 100, index},
       engine::natural_partitioned},
      {"the index did not fit, and the file is beyond the partitions",
       roomy,
       {true, true, 300, index},
       engine::natural_in_parts},
      {"the partitions did not fit either",
       roomy,
       {true, true, 100, both},
       engine::natural_in_parts},
      {"the partitions did not fit, reached without the whole index",
       small,
       {true, true, 200, none.with(engine::natural_partitioned)},
       engine::natural_in_parts},
      {"what did not fit in parts is not asked again: the last engine answers",
       small,
       {true, true, 200, both.with(engine::natural_in_parts)},
       engine::natural_in_parts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the names makes a failure print both engines in words.
    EXPECT_STREQ(engine_name(choose_engine(c.shape, c.limits)), engine_name(c.chosen));
  }
}

}  // namespace
