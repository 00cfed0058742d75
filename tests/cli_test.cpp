// The command line as a newcomer meets it: the lone options, and the English
// line on standard error beside the fixed message, run through the built binary.

#include <gtest/gtest.h>

#include <algorithm>

#include "run/usage.h"
#include "test_util.h"

namespace {

// The fifth character is 'x', not '(', so a run that reads this input also prints the warning
// below. A and B share no column, so their join pairs every row of one with every row of the
// other: 1 and 2 give the single row 1,2.
const std::string kInput = "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n";
const std::string kJoined = kInput + "\n\nresult(a, b)\n1,2\n\n\n";
// The warning about kInput's relation list, when the input is named `input`.
std::string list_warning(const std::string& input) {
  // Only the file name varies: the list and the names 'A', 'B' are spelled out here and must
  // change together with the first line of kInput.
  return "natjoin: warning: '" + input +
         "' line 1: the relation list 'xxxxxA,B)' does not have '(' as its fifth character; the "
         "names start after exactly five characters, so it names 'A', 'B'; begin the line with "
         "five characters such as 'rels('\n";
}
const std::string kMissing =
    "natjoin: missing operand: usage: natjoin INPUT OUTPUT (natjoin --help for more)\n";

TEST(CommandLine, OptionsAndMessages) {
  struct Case {
    const char* name;
    std::string input_name;  // where kInput is written, when not empty
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string output;  // expected "out.txt", when not empty
  };
  // A lone --help is an option, but with a second argument it names the input file, and as a third
  // argument it is ignored.
  const Case cases[] = {
      {"--help", "", {"--help"}, 0, usage_text(), "", ""},
      {"-h", "", {"-h"}, 0, usage_text(), "", ""},
      {"--version", "", {"--version"}, 0, "natjoin " NATJOIN_VERSION "\n", "", ""},
      {"a file named --help is an input file",
       "--help",
       {"--help", "out.txt"},
       0,
       "",
       list_warning("--help"),
       kJoined},
      {"an option beside a file is a file",
       "in.txt",
       {"in.txt", "out.txt", "--help"},
       0,
       "",
       list_warning("in.txt"),
       kJoined},
      {"a lone unknown option", "", {"--verbose"}, 1, "Hianyzo parameter(ek)!\n", kMissing, ""},
      {"no argument", "", {}, 1, "Hianyzo parameter(ek)!\n", kMissing, ""},
      {"one file", "in.txt", {"in.txt"}, 1, "Hianyzo parameter(ek)!\n", kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    // Grows into the full listing expected after the run: the input, if the row has one, then the
    // output.
    std::vector<std::string> before;
    if (!c.input_name.empty()) {
      write_file(dir.path / c.input_name, kInput);
      before.push_back(c.input_name);
    }
    run_result r = run_binary(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, native_lines(c.out));
    EXPECT_EQ(r.err, native_lines(c.err));
    if (!c.output.empty()) {
      EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(c.output));
      before.push_back("out.txt");
      // Vectors compare in order, so the names are sorted whatever the input is called.
      std::sort(before.begin(), before.end());
    }
    // A scratch file left behind, or an output made by a refused run, fails here.
    EXPECT_EQ(list_dir(dir.path), before);
  }
}

TEST(CommandLine, UsageNamesTheSynopsisEveryStatusTheManualAndTheMemoryVariable) {
  const std::string text = usage_text();
  // The line feed and spaces around each digit tie it to the start of its own line, so a digit
  // elsewhere in the text does not count.
  for (const char* part : {"natjoin INPUT OUTPUT\n", "--version", "\n  0  ", "\n  1  ", "\n  2  ",
                           "\n  3  ", "\n  4  ", "\nFull manual: ", "NATJOIN_MEMORY"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
