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

bool fits(const pass_shape& shape, const join_limits& limits) {
  return shape.relation && !shape.shared && shape.relation_bytes <= limits.memory / kCrossShare;
}

struct held_relation : engine_state {
  relation_rows rows;
};

fit_result prepare(engine_pass& pass) {
  auto held = std::make_unique<held_relation>();
  result loaded =
      load_relation(pass.scratch, {pass.relation.file, 0, pass.relation.bytes}, held->rows);
  pass.ready = std::move(held);
  return {loaded};
}

fit_result run(engine_pass& pass, pass_output& output) {
  const relation_rows& rows = static_cast<const held_relation&>(*pass.ready).rows;
  while (output.rows.next()) {
    output.teller.tell();
    for (std::string_view row : output.rows.rows()) {
      for (std::size_t r = 0; r < row_count(rows); ++r) {
        output.out.write_line(row, ",", row_at(rows, r));
      }
    }
  }
  return {output.rows.status()};
}

}  // namespace

extern const engine_member cross_product_member = {
    engine::cross_product, "cross_product", true, fits, prepare, run};
