#include "join/engine.h"

#include <algorithm>

engine choose_engine(const pass_shape& shape, const join_limits& limits) {
  if (!shape.relation) {
    return engine::no_rows;
  }
  if (!shape.shared) {
    return shape.cross_too_large || shape.relation_bytes > cross_memory(limits.memory)
               ? engine::streamed_cross
               : engine::cross_product;
  }
  if (!shape.index_too_large &&
      shape.relation_bytes <= std::min(limits.memory, limits.whole_index)) {
    return engine::natural_join;
  }
  const std::uint64_t relation_memory = limits.memory - partitioned_working_memory(limits.memory);
  if (!shape.partitions_too_large &&
      shape.relation_bytes <= relation_memory / kPartitionedTextShare) {
    return engine::natural_partitioned;
  }
  return engine::natural_in_parts;
}

const char* engine_name(engine how) {
  switch (how) {
    case engine::no_rows:
      return "no_rows";
    case engine::cross_product:
      return "cross_product";
    case engine::streamed_cross:
      return "streamed_cross";
    case engine::natural_join:
      return "natural_join";
    case engine::natural_partitioned:
      return "natural_partitioned";
    case engine::natural_in_parts:
      break;
  }
  return "natural_in_parts";
}
