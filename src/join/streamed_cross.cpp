// streamed_cross: no shared column, a relation too large to hold: each
// working row is written once with each relation row appended whole after
// ",", the relation read from its file for each working row.

#include "join/block_rows.h"
#include "join/engine_pass.h"

namespace {

bool fits(const pass_shape& shape, const join_limits&) {
  return shape.relation && !shape.shared;
}

// Writes `row` once with each row of the relation appended whole after
// ",", reading the relation's file from its start; counts the relation's
// rows and their bytes in `counts` the first time. Stops at the first
// failed write.
result write_row(const engine_pass& pass, std::string_view row, pass_output& output) {
  block_rows in;
  std::string_view header;
  const relation_block block{pass.relation.file, 0, pass.relation.bytes};
  if (result failed = in.open(pass.scratch, block, kReadBuffer, header); !failed.ok()) {
    return failed;
  }
  pass_counts& counts = output.teller.counts;
  const bool count = !counts.relation_counted;
  std::uint64_t rows = 0, bytes = 0;
  while (in.next(kLineBatch)) {
    for (std::string_view relation_row : in.rows()) {
      if (output.out.failed()) {
        return output.out.status();
      }
      output.out.write_line(row, ",", relation_row);
      ++rows;
      bytes += relation_row.size();
    }
  }
  if (count && in.status().ok()) {
    counts.relation_counted = true;
    counts.relation_rows = rows;
    counts.relation_row_bytes = bytes;
  }
  return in.status();
}

fit_result run(engine_pass& pass, pass_output& output) {
  while (!output.out.failed() && output.rows.next()) {
    output.teller.tell();
    for (std::string_view row : output.rows.rows()) {
      if (result failed = write_row(pass, row, output); !failed.ok()) {
        return {failed};
      }
    }
  }
  return {output.rows.status()};
}

}  // namespace

extern const engine_member streamed_cross_member = {
    engine::streamed_cross, "streamed_cross", true, fits, nullptr, run};
