#ifndef NATJOIN_FUZZ_MODEL_H_
#define NATJOIN_FUZZ_MODEL_H_

// A plain model of a whole natjoin run, written from README.md without any
// code of natjoin itself: the relation list, the names natjoin refuses, the
// scratch files a run makes and the output file. It joins with the shared
// reference join (tests/support/reference_join.h); the fuzz targets compare
// the real readers and the real runs with it.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/reference_join.h"

// Returns the relation names of a relation list line (line 1), which a
// UTF-8 byte-order mark may begin.
std::vector<std::string> model_names(std::string_view line);

// Returns whether natjoin refuses relation list line `line` as the start of
// a UTF-16 file: a UTF-16 byte-order mark begins it, or it holds a NUL byte.
bool model_is_utf16(std::string_view line);

// Returns whether natjoin refuses a relation list, and the name it refuses
// first in `name`.
bool model_refuses_names(const std::vector<std::string>& names, std::string& name);

// One run to model: "natjoin in.txt OUTPUT" in a directory holding the files `taken`.
struct model_setup {
  std::string input;            // the bytes of the input file "in.txt"
  std::set<std::string> taken;  // names of the files already in the directory, "in.txt" included
  std::string output;           // the output's file name
  bool output_here = true;      // the output is in the directory (else in one that is missing)
};

// What a run gives according to the model.
struct model_result {
  int status = 0;
  std::string output;    // the output file, on status 0
  bool too_big = false;  // the joined relation would pass the size limit; nothing else is set
};

// Returns the status and output file of the run `setup`, or too_big when the
// working result would grow past `limit` bytes.
model_result model_run(const model_setup& setup, std::size_t limit);

#endif  // NATJOIN_FUZZ_MODEL_H_
