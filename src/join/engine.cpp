#include "join/engine.h"

#include <iterator>

// The engines, each defined in its own file, in the order they are asked.
extern const engine_member no_rows_member;
extern const engine_member cross_product_member;
extern const engine_member streamed_cross_member;
extern const engine_member natural_small_member;
extern const engine_member natural_join_member;
extern const engine_member natural_partitioned_member;
extern const engine_member natural_in_parts_member;

namespace {

const engine_member* const kEngines[] = {
    &no_rows_member,          &cross_product_member, &streamed_cross_member,
    &natural_small_member,    &natural_join_member,  &natural_partitioned_member,
    &natural_in_parts_member,
};

}  // namespace

const engine_member& choose_member(const pass_shape& shape, const join_limits& limits) {
  for (const engine_member* member : kEngines) {
    if (!shape.too_large.has(member->id) && member->fits(shape, limits)) {
      return *member;
    }
  }
  // The last engine joins any pass that the others do not.
  return *kEngines[std::size(kEngines) - 1];
}

engine choose_engine(const pass_shape& shape, const join_limits& limits) {
  return choose_member(shape, limits).id;
}

const char* engine_name(engine how) {
  for (const engine_member* member : kEngines) {
    if (member->id == how) {
      return member->name;
    }
  }
  return "?";
}
