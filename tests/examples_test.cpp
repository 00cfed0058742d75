// Runs the built binary on every input in examples/ and compares the output
// file it writes with the example's NAME.out.txt, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"

namespace {

const fs::path kExamples = fs::path(NATJOIN_SOURCE_DIR) / "examples";

// The example inputs: every file in examples/ that is not an output file.
std::vector<std::string> example_inputs() {
  std::vector<std::string> inputs;
  for (const std::string& name : list_dir(kExamples)) {
    if (!name.ends_with(".out.txt")) {
      inputs.push_back(name);
    }
  }
  return inputs;
}

std::string output_name(const std::string& input) {
  return fs::path(input).stem().string() + ".out.txt";
}

TEST(Examples, NatjoinWritesTheOutputFiles) {
  std::vector<std::string> inputs = example_inputs();
  // The README's first command runs chain.txt; it must be among them.
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), "chain.txt"), inputs.end());
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    std::string output = output_name(input);
    if (!fs::is_regular_file(kExamples / output)) {
      ADD_FAILURE() << "examples/" << output << " is missing";
      continue;
    }
    temp_dir dir;
    std::string bytes = read_file(kExamples / input);
    write_file(dir.path / input, bytes);
    run_result r = run_binary(dir.path, {input, output});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_tree(dir.path),
              (file_tree{{input, bytes}, {output, native_lines(read_file(kExamples / output))}}));
  }
}

}  // namespace
