#ifndef NATJOIN_JOIN_CHUNK_ROUNDS_H_
#define NATJOIN_JOIN_CHUNK_ROUNDS_H_

#include <vector>

#include "io/result.h"
#include "join/pass_counts.h"
#include "join/spill_parts.h"
#include "platform/side_thread.h"

// The chunks of a pass joined in parts, joined on several threads a round
// at a time.

// The two sides of a pass split into partitions.
struct chunk_sides {
  const std::vector<relation_part>& relation;
  const std::vector<working_part>& working;
};

// Joins each chunk of each partition of `sides` that has working rows
// with them, on `threads` threads of `worker`, a round at a time, and adds
// the joined spill files to parts.joined in partition and chunk order.
// Removes the spill files of each partition once its last chunk is joined
// (during the next round), the others' at the end. Tells `tell` after each
// round, and every quarter second while this thread waits for the others.
result join_chunks(parts_pass& parts, side_worker& worker, int threads, const chunk_sides& sides,
                   const step_watch& tell);

#endif  // NATJOIN_JOIN_CHUNK_ROUNDS_H_
