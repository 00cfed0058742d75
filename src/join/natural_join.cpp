// natural_join: the relation indexed whole, and each batch of working rows
// joined with the rows of its index that agree on every shared column.

#include "join/batch_sizes.h"
#include "join/engine_pass.h"
#include "join/natural_batch.h"
#include "join/relation_index.h"

namespace {

bool fits(const pass_shape& shape, const join_limits& limits) {
  return shape.relation && shape.shared && shape.relation_bytes <= whole_index_memory(limits);
}

struct indexed_relation : engine_state {
  relation_index index;
};

// Indexes the relation whole; ends with fit::too_large when the index would
// take more than whole_index_memory.
fit_result prepare(engine_pass& pass) {
  auto indexed = std::make_unique<indexed_relation>();
  const relation_block block{pass.relation.file, 0, pass.relation.bytes};
  fit_result built = indexed->index.build(pass.scratch, block, pass.keys.relation_key_cols,
                                          whole_index_memory(pass.limits), pass.worker);
  pass.ready = std::move(indexed);
  return built;
}

// Joins the working rows with the index, gathered kWholeIndexBatch at a
// time and shared among the worker's threads when large (see
// write_joined_batches).
fit_result run(engine_pass& pass, pass_output& output) {
  const relation_index& index = static_cast<const indexed_relation&>(*pass.ready).index;
  const match_finder find = [&](std::size_t, std::span<const row_key> keys,
                                const match_visitor& visit, std::vector<std::string_view>&) {
    index.visit_matches(keys, visit);
  };
  write_joined_batches(pass.keys, find, pass.worker, joined_memory(pass.limits.memory),
                       kWholeIndexBatch, output);
  return {output.rows.status()};
}

}  // namespace

extern const engine_member natural_join_member = {
    engine::natural_join, "natural_join", false, fits, prepare, run, true};
