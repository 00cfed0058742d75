// no_rows: the run did not make the relation file, so a pass takes every
// working row and joins none.

#include "join/engine_pass.h"

namespace {

bool fits(const pass_shape& shape, const join_limits&) {
  return !shape.relation;
}

fit_result run(engine_pass&, pass_output& output) {
  while (output.rows.next()) {
    output.teller.tell();
  }
  return {output.rows.status()};
}

}  // namespace

extern const engine_member no_rows_member = {engine::no_rows, "no_rows", false, fits, nullptr, run};
