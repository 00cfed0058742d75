#ifndef NATJOIN_RUN_OUTPUT_CHECK_H_
#define NATJOIN_RUN_OUTPUT_CHECK_H_

#include "formats/relation_list.h"
#include "io/result.h"
#include "io/scratch.h"
#include "io/user_file.h"

// Returns a failure when the output names the input file or one of the
// run's scratch files in the working directory, whether directly or through
// a link. Touches nothing.
result check_output_path(const user_file& input, const user_file& output, const relation_list& list,
                         const scratch_files& scratch);

#endif  // NATJOIN_RUN_OUTPUT_CHECK_H_
