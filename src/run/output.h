#ifndef NATJOIN_RUN_OUTPUT_H_
#define NATJOIN_RUN_OUTPUT_H_

#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Writes the output file: every line of the input, each ended by a line feed
// (a last line without one gets one, and one more empty line follows when
// the input ends with a line feed), an empty line, then every line of
// "result.txt" the same way. The file is written under a temporary name and
// renamed over the output once complete, so a failed run leaves any earlier
// file there as it was.
result write_output(const user_file& input, const user_file& output, const scratch_files& scratch);

#endif  // NATJOIN_RUN_OUTPUT_H_
