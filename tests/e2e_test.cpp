// Runs the built natjoin binary in a fresh directory and compares whole files.

#include <gtest/gtest.h>

#include "io/utf8_path.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

struct Case {
  const char* name;
  std::string input;  // written to "in.txt"
  std::vector<std::string> args;
  std::string output;  // expected "out.txt"; empty when none is written
  int status;
  std::string out;  // expected standard output
};

const Case kCases[] = {
    {"one relation, line feed at the end",
     "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n",
     {"in.txt", "out.txt"},
     "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n\n\nA(a, b)\n1,2\n3,4\n\n\n",
     0,
     ""},
    {"one relation, no line feed at the end",
     "xxxxxA)\n\nA(a, b)\n1,2\n3,4",
     {"in.txt", "out.txt"},
     "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n\nA(a, b)\n1,2\n3,4\n\n",
     0,
     ""},
    {"two relations, line feed at the end",
     "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n\n\nresult(a, b)\n1,2\n\n\n",
     0,
     ""},
    {"two relations, no line feed at the end",
     "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n\nresult(a, b)\n1,2\n\n\n",
     0,
     ""},
    {"natural join",
     "xxxxxA,B)\n\nA(a, b, c)\n1,2,3\n4,5,6\n7,5,9\n\nB(b, d)\n2,x\n5,y\n5,z\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(a, b, c)\n1,2,3\n4,5,6\n7,5,9\n\nB(b, d)\n2,x\n5,y\n5,z\n\n\n"
     "result(a, b, c, d)\n1,2,3,x\n4,5,6,y\n4,5,6,z\n7,5,9,y\n7,5,9,z\n\n\n",
     0,
     ""},
    {"chain of three relations",
     "xxxxxE,D,L)\n\nE(emp, dept)\nann,1\nbob,2\ncid,1\n\nD(dept, city)\n1,Pecs\n2,Gyor\n\n"
     "L(city, lang)\nPecs,hu\nGyor,hu\nGyor,de\n",
     {"in.txt", "out.txt"},
     "xxxxxE,D,L)\n\nE(emp, dept)\nann,1\nbob,2\ncid,1\n\nD(dept, city)\n1,Pecs\n2,Gyor\n\n"
     "L(city, lang)\nPecs,hu\nGyor,hu\nGyor,de\n\n\n"
     "result(emp, dept, city, "
     "lang)\nann,1,Pecs,hu\nbob,2,Gyor,hu\nbob,2,Gyor,de\ncid,1,Pecs,hu\n\n\n",
     0,
     ""},
    {"cross product with a relation row longer than its header",
     "xxxxxA,B)\n\nA(a)\n1\n2\n\nB(b, c)\nx,y,z\nw,v",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(a)\n1\n2\n\nB(b, c)\nx,y,z\nw,v\n\n"
     "result(a, b, c)\n1,x,y,z\n1,w,v\n2,x,y,z\n2,w,v\n\n\n",
     0,
     ""},
    {"short and long relation rows",
     "xxxxxA,B)\n\nA(k)\n1\n2\n\nB(k, p, q)\n1\n2,a,b,c\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(k)\n1\n2\n\nB(k, p, q)\n1\n2,a,b,c\n\n\nresult(k, p, q)\n1,,\n2,a,b\n\n\n",
     0,
     ""},
    {"duplicate working rows are joined once per run of equal rows",
     "xxxxxA,B,C)\n\nA(k)\n1\n2\n1\n\nB(k, v)\n1,a\n1,a\n2,b\n\nC(v, w)\na,X\nb,Y\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B,C)\n\nA(k)\n1\n2\n1\n\nB(k, v)\n1,a\n1,a\n2,b\n\nC(v, w)\na,X\nb,Y\n\n\n"
     "result(k, v, w)\n1,a,X\n2,b,Y\n1,a,X\n\n\n",
     0,
     ""},
    {"relation sharing every column",
     "xxxxxA,B)\n\nA(a, b)\n1,2\n3,4\n\nB(b, a)\n4,3\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B)\n\nA(a, b)\n1,2\n3,4\n\nB(b, a)\n4,3\n\n\nresult(a, b)\n3,4\n\n\n",
     0,
     ""},
    {"missing relation block",
     "xxxxxA,B,C)\n\nA(a)\n1\n\nB(a, b)\n1,2\n",
     {"in.txt", "out.txt"},
     "xxxxxA,B,C)\n\nA(a)\n1\n\nB(a, b)\n1,2\n\n\nresult(a, b)\n\n\n",
     0,
     ""},
    {"further arguments ignored and wildcards expanded",
     "xxxxxA)\n\nA(a)\n1",
     {"in.tx?", "out.txt", "more"},
     "xxxxxA)\n\nA(a)\n1\n\nA(a)\n1\n\n",
     0,
     ""},
    {"no argument", "", {}, "", 1, "Hianyzo parameter(ek)!\n"},
    {"missing input", "", {"none.txt", "out.txt"}, "", 2, "A megadott fajlt nem talalom!\n"},
};

TEST(EndToEnd, OutputFilesStatusesAndMessages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", c.input);
    run_result r = run_binary(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, native_lines(c.out));
    EXPECT_EQ(r.err, c.status == 2
                         ? native_lines("natjoin: 'none.txt': " + no_such_file_text() + "\n")
                         : "");
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir.path / "out.txt"), native_lines(c.output));
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
    } else {
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
    }
  }
}

TEST(EndToEnd, RefusalsAndFailuresGoToStandardError) {
  temp_dir dir;
  write_file(dir.path / "in.txt", "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n");
  write_file(dir.path / "B.txt", "mine\n");
  run_result taken = run_binary(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.out, "");
  EXPECT_EQ(
      taken.err,
      native_lines("natjoin: 'B.txt': already exists in the working directory (perhaps left by "
                   "an interrupted run); natjoin never overwrites a file it did not make: move "
                   "it away or run natjoin in another directory\n"));
  EXPECT_EQ(read_file(dir.path / "B.txt"), "mine\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"B.txt", "in.txt"}));

  run_result refused = run_binary(dir.path, {"in.txt", "result.txt"});
  EXPECT_EQ(refused.status, 3);
  run_result no_dir = run_binary(dir.path, {"in.txt", "no/such/dir/out.txt"});
  EXPECT_EQ(no_dir.status, 1);  // B.txt still stands in the way
  fs::remove(dir.path / "B.txt");
  no_dir = run_binary(dir.path, {"in.txt", "no/such/dir/out.txt"});
  EXPECT_EQ(no_dir.status, 4);
  EXPECT_EQ(no_dir.err,
            native_lines("natjoin: 'no/such/dir/out.txt': " + no_such_directory_text() + "\n"));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
}

TEST(EndToEnd, UnicodeFileAndRelationNames) {
  const std::string input_name = "v\xC3\xA1s\xC3\xA1rl\xC3\xB3.txt";  // vásárló.txt
  // Not "Vásárló": where letter case does not tell names apart, its scratch
  // file would be the input itself, which natjoin refuses.
  const std::string relation = "V\xC3\xA1s\xC3\xA1rl\xC3\xB3k";  // Vásárlók
  const std::string input = "xxxxx" + relation + ",Rend)\n\n" + relation +
                            "(id, n\xC3\xA9v)\n1,\xC3\x81gi\n\nRend(id, t\xC3\xA9tel)\n1,alma\n";
  temp_dir dir;
  write_file(dir.path / utf8_path(input_name), input);
  run_result r = run_binary(dir.path, {input_name, "kimenet.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      read_file(dir.path / "kimenet.txt"),
      native_lines(input + "\n\nresult(id, n\xC3\xA9v, t\xC3\xA9tel)\n1,\xC3\x81gi,alma\n\n\n"));
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"kimenet.txt", input_name}));

  // The relation's scratch file bears its name: a file of that name stops the run.
  write_file(dir.path / utf8_path(relation + ".txt"), "mine");
  r = run_binary(dir.path, {input_name, "kimenet.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.path / utf8_path(relation + ".txt")), "mine");
}

}  // namespace
