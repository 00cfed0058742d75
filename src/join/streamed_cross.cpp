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
// ",", reading the relation's file from its start.
result write_row(const engine_pass& pass, std::string_view row, line_writer& out) {
  block_rows in;
  std::string_view header;
  const relation_block block{pass.relation.file, 0, pass.relation.bytes};
  if (result failed = in.open(pass.scratch, block, kReadBuffer, header); !failed.ok()) {
    return failed;
  }
  while (in.next(kLineBatch)) {
    for (std::string_view relation_row : in.rows()) {
      out.write_line(row, ",", relation_row);
    }
  }
  return in.status();
}

fit_result run(engine_pass& pass, pass_output& output) {
  while (output.rows.next()) {
    output.teller.tell();
    for (std::string_view row : output.rows.rows()) {
      if (result failed = write_row(pass, row, output.out); !failed.ok()) {
        return {failed};
      }
    }
  }
  return {output.rows.status()};
}

}  // namespace

extern const engine_member streamed_cross_member = {
    engine::streamed_cross, "streamed_cross", true, fits, nullptr, run};
