// cross_product: no shared column, and a relation small enough to hold in
// memory: each working row is written once with each relation row
// appended whole after ",".

#include "join/engine_pass.h"
#include "join/relation_rows.h"

namespace {

// The relation is held in memory when its file takes at most a
// kCrossShare-th of the memory: its rows' bytes and an 8-byte start for
// each, rows being at least 2 bytes with their line feed.
constexpr std::uint64_t kCrossShare = 5;

// Returns the most bytes of a relation that the cross product holds in `memory`.
std::uint64_t cross_memory(std::uint64_t memory) {
  return memory / kCrossShare;
}

bool fits(const pass_shape& shape, const join_limits& limits) {
  return shape.relation && !shape.shared && shape.relation_bytes <= cross_memory(limits.memory);
}

struct held_relation : engine_state {
  relation_rows rows;
};

// Holds the relation in memory; ends with fit::too_large when it turns out
// larger than its share of the memory, whatever its file's size said.
fit_result prepare(engine_pass& pass) {
  auto held = std::make_unique<held_relation>();
  fit_result loaded = load_relation(pass.scratch, {pass.relation.file, 0, pass.relation.bytes},
                                    held->rows, cross_memory(pass.limits.memory));
  pass.ready = std::move(held);
  return loaded;
}

// Counts the relation's rows and their bytes for the pass's progress.
void count_relation(const relation_rows& rows, pass_counts& counts) {
  counts.relation_counted = true;
  counts.relation_rows = row_count(rows);
  counts.relation_row_bytes =
      rows.starts.empty() ? 0 : rows.starts.back() - rows.starts.front() - row_count(rows);
}

// Writes each working row once with each relation row; stops within a
// working row of the first failed write.
fit_result run(engine_pass& pass, pass_output& output) {
  const relation_rows& rows = static_cast<const held_relation&>(*pass.ready).rows;
  count_relation(rows, output.teller.counts);
  while (!output.out.failed() && output.rows.next()) {
    output.teller.tell();
    for (std::string_view row : output.rows.rows()) {
      for (std::size_t r = 0; r < row_count(rows); ++r) {
        if (output.out.failed()) {
          return {output.out.status()};
        }
        output.out.write_line(row, ",", row_at(rows, r));
      }
    }
  }
  return {output.rows.status()};
}

}  // namespace

extern const engine_member cross_product_member = {
    engine::cross_product, "cross_product", true, fits, prepare, run};
