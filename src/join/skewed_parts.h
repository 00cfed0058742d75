#ifndef NATJOIN_JOIN_SKEWED_PARTS_H_
#define NATJOIN_JOIN_SKEWED_PARTS_H_

#include <cstdint>
#include <vector>

#include "io/result.h"
#include "io/scratch.h"
#include "join/join_keys.h"
#include "join/spill_parts.h"
#include "join/tagged_merge.h"

// Joins each partition whose relation rows fill more chunks than a
// partition should (the hash did not spread its keys) by splitting it again
// by ranges of its keys, appending the joined spill files to
// `parts.joined`; then removes its chunks, leaving it none for the join of
// the other partitions' chunks.
result join_skewed_parts(parts_pass& parts, std::vector<relation_part>& relation,
                         const std::vector<working_part>& working);

#endif  // NATJOIN_JOIN_SKEWED_PARTS_H_
