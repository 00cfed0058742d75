#ifndef NATJOIN_JOIN_CHANGED_H_
#define NATJOIN_JOIN_CHANGED_H_

#include <string>

#include "io/result.h"

// The failures of a file that a pass reads more than once and that differs
// from one reading to the next (or holds a line the pass never wrote): a
// scratch file (the working result, a relation), or a spill file.
inline result scratch_changed(const std::string& name) {
  return fail(name, "scratch file changed while natjoin read it");
}
inline result spill_changed(const std::string& name) {
  return fail(name, "spill file changed while natjoin read it");
}

#endif  // NATJOIN_JOIN_CHANGED_H_
