#ifndef NATJOIN_JOIN_FIT_H_
#define NATJOIN_JOIN_FIT_H_

#include "io/result.h"

// How a step that may find out part way that the rows do not fit in its
// memory ended: done, or stopped because they would not fit, having written
// nothing a caller sees.
enum class fit { done, too_large };

// A failure, or success with how it ended.
struct [[nodiscard]] fit_result {
  result status = success();
  fit outcome = fit::done;
};

#endif  // NATJOIN_JOIN_FIT_H_
