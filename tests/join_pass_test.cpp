#include "join/join_pass.h"

#include <gtest/gtest.h>

#include <optional>

#include "dir_handle.h"
#include "test_util.h"

namespace {

// Runs one pass in a fresh directory whose "result.txt" and "B.txt" (when
// given) the run made, and returns the new "result.txt".
std::string pass(const std::string& working, const std::optional<std::string>& relation) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {"result.txt"}};
  write_file(dir.path / "result.txt", native_lines(working));
  if (relation) {
    write_file(dir.path / "B.txt", native_lines(*relation));
    scratch.made.push_back("B.txt");
  }
  pass_columns cols;
  EXPECT_TRUE(is_ok(join_pass("B.txt", scratch, cols)));
  EXPECT_FALSE(fs::exists(dir.path / "res.txt"));
  return read_file(dir.path / "result.txt");
}

TEST(JoinPass, JoinsTheWorkingResultWithARelation) {
  struct Case {
    const char* name;
    std::string result;
    std::optional<std::string> relation;
    std::string joined;
  };
  const Case cases[] = {
      {"natural join", "A(a, b, c)\n1,2,3\n4,5,6\n7,5,9\n", "B(b, d)\n2,x\n5,y\n5,z\n",
       "result(a, b, c, d)\n1,2,3,x\n4,5,6,y\n4,5,6,z\n7,5,9,y\n7,5,9,z\n\n"},
      {"cross product appends the whole relation row", "A(a, b)\n1,2\n3,4\n",
       "B(c, d)\nx,y,z\nw,v\n", "result(a, b, c, d)\n1,2,x,y,z\n1,2,w,v\n3,4,x,y,z\n3,4,w,v\n\n"},
      {"short and long relation rows", "A(k)\n1\n2\n", "B(k, p, q)\n1\n2,a,b,c\n",
       "result(k, p, q)\n1,,\n2,a,b\n\n"},
      {"every column shared", "A(a, b)\n1,2\n3,4\n", "B(b, a)\n2,1\n2,1\n9,9\n",
       "result(a, b)\n1,2\n1,2\n\n"},
      {"working row lacking the shared field matches an empty one", "A(a, k)\n1\n2,\n",
       "B(k, v)\n,e\nx,f\n", "result(a, k, v)\n1,e\n2,,e\n\n"},
      {"blanks are significant", "A(k)\n5\n 5\n", "B(k, v)\n 5,b\n", "result(k, v)\n 5,b\n\n"},
      {"relation with a header and no rows", "A(a)\n1\n", "B(a, b)\n", "result(a, b)\n\n"},
      {"missing relation file", "A(a, b)\n1,2\n", std::nullopt, "result(a, b)\n\n"},
      {"empty relation file", "A(a)\n1\n", "", "result(a)\n\n"},
      {"relation file holding one empty line", "A(a)\n1\n", "\n", "result(a)\n\n"},
      {"working rows end at the first empty line", "result(a)\n1\n\n2\n", "B(a)\n1\n2\n",
       "result(a)\n1\n\n"},
      {"first row equal to the relation's header is joined", "A(k)\nB(k, v)\n", "B(k, v)\nB(k,x\n",
       "result(k, v)\nB(k, v),x\n\n"},
      {"adjacent equal working rows joined once", "A(k)\n1\n1\n1\n1\n2\n1\n", "B(k, v)\n1,a\n2,b\n",
       "result(k, v)\n1,a\n2,b\n1,a\n\n"},
      {"relation header never yields a row", "A(b, d)\nb,d\n", "B(b, d)\nx,y\n",
       "result(b, d)\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pass(c.result, c.relation), native_lines(c.joined));
  }
}

TEST(JoinPass, KeysWhoseHashesCollideJoinApart) {
  auto [first, second] = colliding_keys();
  EXPECT_EQ(pass("A(k, a)\n" + first + ",1\n" + second + ",2\n",
                 "B(k, b)\n" + second + ",x\n" + first + ",y\n" + second + ",z\n"),
            native_lines("result(k, a, b)\n" + first + ",1,y\n" + second + ",2,x\n" + second +
                         ",2,z\n\n"));
}

TEST(JoinPass, ReportsAPassFileItCannotCreate) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {"result.txt"}};
  write_file(dir.path / "result.txt", "A(a)\n1\n");
  write_file(dir.path / "res.txt", "user's");
  pass_columns cols;
  result failed = join_pass("B.txt", scratch, cols);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.file, "res.txt");
  EXPECT_EQ(read_file(dir.path / "res.txt"), "user's");
  EXPECT_EQ(read_file(dir.path / "result.txt"), "A(a)\n1\n");
}

TEST(JoinPass, NeverReadsARelationFileTheRunDidNotMake) {
  temp_dir dir;
  scratch_files scratch{open_dir(dir.path), {"result.txt"}};
  write_file(dir.path / "result.txt", native_lines("A(a)\n1\n"));
  write_file(dir.path / "B.txt", "B(a, b)\n1,2\n");
  pass_columns cols;
  ASSERT_TRUE(is_ok(join_pass("B.txt", scratch, cols)));
  EXPECT_EQ(read_file(dir.path / "result.txt"), native_lines("result(a)\n\n"));
  EXPECT_EQ(read_file(dir.path / "B.txt"), "B(a, b)\n1,2\n");
}

}  // namespace
