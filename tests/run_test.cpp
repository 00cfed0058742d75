// The run in-process: what only an in-process run shows, the pause after
// each of the two messages. Files, statuses and messages of whole runs are
// the rows of the end-to-end table.

#include "run/run.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

const std::string kTwo = "xxxxxA,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";

TEST(Run, PausesAfterEachMessageAndOnlyThen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    int pauses;
  };
  const Case cases[] = {
      {"no argument", {}, kFailed, "Hianyzo parameter(ek)!\n", 1},
      {"one argument", {"in.txt"}, kFailed, "Hianyzo parameter(ek)!\n", 1},
      {"missing input", {"none.txt", "out.txt"}, kNoInput, "A megadott fajlt nem talalom!\n", 1},
      {"joined", {"in.txt", "out.txt"}, kSuccess, "", 0},
      {"refused", {"in.txt", "in.txt"}, kRefused, "", 0},
      {"output cannot be written", {"in.txt", "no/out.txt"}, kNoOutput, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", kTwo);
    run_result r = run_in(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.pauses, c.pauses);
  }
}

}  // namespace
