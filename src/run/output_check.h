#ifndef NATJOIN_RUN_OUTPUT_CHECK_H_
#define NATJOIN_RUN_OUTPUT_CHECK_H_

#include "formats/relation_list.h"
#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Returns a failure when the output's last name would be taken for a device
// though it is not the bare name of one ("nul.txt" on Windows), or names the
// input file or one of the
// run's scratch files in the working directory, whether directly or through
// a link, or a scratch file of a live run in another folder; or, marked
// on_output, when it is something natjoin cannot write
// an output file into: a directory (or a link to one), a block device or a
// socket; or when it is an existing regular file that the user could not
// open for writing (write-protected, or another user's). A FIFO and a
// character device pass: they are written as streams. Touches nothing.
result check_output_path(const user_file& input, const user_file& output, const relation_list& list,
                         const scratch_files& scratch);

// Returns a failure when the input file is one of the run's scratch files in
// the working directory: named as one, or the same file as one. Touches nothing.
result check_input_path(const user_file& input, const relation_list& list,
                        const scratch_files& scratch);

// Returns a failure when the output argument is a match of wildcard
// `pattern` (not "") and names an existing file: the user never typed that
// name, so natjoin will not write over it. Touches nothing.
result check_output_pattern(const user_file& output, const std::string& pattern,
                            const scratch_files& scratch);

#endif  // NATJOIN_RUN_OUTPUT_CHECK_H_
