// On POSIX systems a relation name is refused only for "/" and NUL: the
// names that Windows refuses are plain file names here, and letter case
// tells names apart.

#include <gtest/gtest.h>

#include "platform/file_names.h"
#include "test_util.h"

namespace {

TEST(FileNames, NamesThatOnlyWindowsRefusesJoinHere) {
  temp_dir dir;
  write_file(dir.path / "in.txt",
             "xxxxxCON,Emp,emp,a:b*?)\n\nCON(k)\n1\n\nEmp(k)\n1\n\nemp(k)\n1\n\n"
             "a:b*?(k)\n1\n");
  run_result r = run_in(dir.path, {"in.txt", "RESULT.TXT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"RESULT.TXT", "in.txt"}));
}

TEST(FileNames, LeftoversAreRemovedWithOneCommand) {
  EXPECT_EQ(removal_command({".natjoin-abcdefgh"}, {".natjoin-12345678", ".natjoin-87654321"}),
            "rm -r -- .natjoin-abcdefgh .natjoin-12345678 .natjoin-87654321");
}

}  // namespace
