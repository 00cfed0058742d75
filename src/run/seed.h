#ifndef NATJOIN_RUN_SEED_H_
#define NATJOIN_RUN_SEED_H_

#include "formats/relation_list.h"
#include "io/result.h"
#include "io/scratch.h"

// Creates the working result "result.txt" holding the complete lines of
// slot 1's scratch file (a hard link to it where the file system allows,
// else a copy), or empty when the split made no file for slot 1. Leaves
// slot 1's file untouched.
result seed_result(const relation_list& list, scratch_files& scratch);

#endif  // NATJOIN_RUN_SEED_H_
