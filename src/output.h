#ifndef NATJOIN_OUTPUT_H_
#define NATJOIN_OUTPUT_H_

#include <filesystem>
#include <string>

#include "failure.h"
#include "formats/relation_list.h"
#include "scratch.h"

// Returns a failure when the output path names the input file or one of the
// run's scratch files in the working directory ("res.txt", "result.txt",
// ".txt" or a relation's file), whether directly or through a link.
[[nodiscard]] outcome check_output_path(const std::filesystem::path& input,
                                        const std::filesystem::path& output,
                                        const std::string& output_name, const relation_list& list,
                                        const scratch_files& scratch);

// Writes the output file: every line of the input, each ended by a line feed
// (in text mode, so a last line without one gets one, and one more empty line
// follows when the input ends with a line feed), an empty line, then every
// line of "result.txt" the same way. The file is written under a temporary
// name in the output's directory and renamed over the output path once
// complete, so a failed run leaves any earlier file there as it was.
[[nodiscard]] outcome write_output(const std::filesystem::path& input,
                                   const std::string& input_name,
                                   const std::filesystem::path& output,
                                   const std::string& output_name, const scratch_files& scratch);

#endif  // NATJOIN_OUTPUT_H_
