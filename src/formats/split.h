#ifndef NATJOIN_FORMATS_SPLIT_H_
#define NATJOIN_FORMATS_SPLIT_H_

#include <string>

#include "failure.h"
#include "formats/line_reader.h"
#include "formats/relation_list.h"
#include "scratch.h"

// Splits the relation blocks of the input file into scratch files, one per
// slot. `input` has had line 1 (the relation list) read; line 2 is read and
// ignored. From line 3 on each block (its header line and data rows, up to
// the empty line that ends it) goes to the file of the next slot; the split
// is driven by the lines it reads, not by the number of names. The input is
// closed afterwards. `input_name` names the input in a failure.
[[nodiscard]] outcome split_input(line_reader& input, const std::string& input_name,
                                  const relation_list& list, scratch_files& scratch);

// Creates the working result "result.txt" holding the complete lines of
// slot 1's scratch file (a hard link to it where the file system allows,
// else a copy), or empty when the split made no file for slot 1. Leaves
// slot 1's file untouched.
[[nodiscard]] outcome seed_result(const relation_list& list, scratch_files& scratch);

#endif  // NATJOIN_FORMATS_SPLIT_H_
