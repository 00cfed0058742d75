#ifndef NATJOIN_RUN_OUTPUT_H_
#define NATJOIN_RUN_OUTPUT_H_

#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Writes the output file: every line of the input, each ended by a line feed
// (a last line without one gets one, and one more empty line follows when
// the input ends with a line feed), an empty line, then every line of
// "result.txt" the same way. Relative paths are taken in `scratch.dir`.
//
// A regular file (new, or replaced; through a symlink, its target, the link
// left as it is) is written under a temporary name beside it, with its final
// mode (the replaced file's, else 0666 less the umask), flushed to the disk,
// renamed over the output once complete, and the rename flushed too: a
// failed run leaves any earlier file there as it was. An existing FIFO or
// character device is written in place, as a stream.
result write_output(const user_file& input, const user_file& output, const scratch_files& scratch);

#endif  // NATJOIN_RUN_OUTPUT_H_
