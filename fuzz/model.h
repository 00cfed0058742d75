#ifndef NATJOIN_FUZZ_MODEL_H_
#define NATJOIN_FUZZ_MODEL_H_

// A second, deliberately plain reading of natjoin's file formats and of a
// whole run, written from README.md without any code of natjoin itself: the
// fuzz targets compare the real readers and the real runs with it. It keeps
// everything in memory and joins by nested loops over strings.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Returns the lines of `text` as natjoin reads them: the text before each
// line feed, then the text after the last one (empty when the text ends with
// a line feed). With `text_mode` a carriage return right before a line feed
// is dropped. Always at least one line.
std::vector<std::string> model_lines(std::string_view text, bool text_mode);

// Returns the relation names of a relation list line (line 1).
std::vector<std::string> model_names(std::string_view line);

// Returns the column names of a header line.
std::vector<std::string> model_columns(std::string_view line);

// Returns field n (from 1) of a data row, empty when the row has no field n.
std::string model_field(std::string_view row, long long n);

// Returns whether natjoin refuses a relation list, and the name it refuses
// first (NUL bytes shown as "\0") in `name`.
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
