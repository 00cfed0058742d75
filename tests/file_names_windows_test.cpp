// Names that Windows would take for something else than one plain file of
// the working directory are refused before any file is made.

#include <gtest/gtest.h>

#include "io/utf8_path.h"
#include "test_util.h"

namespace {

// Each case runs natjoin on one bad relation name or output name, then checks the exit status, the
// whole error text and that the directory holds nothing but the input.
TEST(FileNames, RefusesNamesWindowsCannotTakeAsScratchFiles) {
  struct Case {
    const char* names;   // the relation list between "xxxxx" and ")"
    std::string output;  // the output path
    std::string err;     // what natjoin writes to standard error
  };
  // These shared endings carry the line feed, since standard error is compared whole.
  const std::string plain = "relation name is not a plain file name\n";
  const std::string device = "relation name is a device name on Windows\n";
  const std::string output_device =
      "output file name is a device name on Windows: the output would go to the device, not a "
      "file\n";
  // The message quotes the offending name alone, even when good names stand before it in the list,
  // and shows a tab as \t. Device names are refused in either letter case and with an extension,
  // as in 'Aux.data'. The later cases keep the harmless list A,B, so that the output name alone
  // causes the refusal.
  const Case cases[] = {
      {"A,b\\c", "out.txt", "natjoin: 'b\\c': " + plain},
      {"A,c:d", "out.txt", "natjoin: 'c:d': " + plain},
      {"A*", "out.txt", "natjoin: 'A*': " + plain},
      {"A?", "out.txt", "natjoin: 'A?': " + plain},
      {"\"A\"", "out.txt", "natjoin: '\"A\"': " + plain},
      {"<A>", "out.txt", "natjoin: '<A>': " + plain},
      {"A|B", "out.txt", "natjoin: 'A|B': " + plain},
      {"A\tB", "out.txt", "natjoin: 'A\\tB': " + plain},
      {"A,CON", "out.txt", "natjoin: 'CON': " + device},
      {"nul", "out.txt", "natjoin: 'nul': " + device},
      {"Aux.data", "out.txt", "natjoin: 'Aux.data': " + device},
      {"prn ", "out.txt", "natjoin: 'prn ': " + device},
      {"com1", "out.txt", "natjoin: 'com1': " + device},
      {"LPT9", "out.txt", "natjoin: 'LPT9': " + device},
      {"A,COM\xC2\xB9", "out.txt", "natjoin: 'COM\xC2\xB9': " + device},    // COM¹
      {"lpt\xC2\xB2.x", "out.txt", "natjoin: 'lpt\xC2\xB2.x': " + device},  // lpt².x
      {"CONIN$", "out.txt", "natjoin: 'CONIN$': " + device},
      {"A,conout$", "out.txt", "natjoin: 'conout$': " + device},
      {"Emp,emp", "out.txt",
       "natjoin: 'emp': relation name differs from \"Emp\" only in letter case, which names one "
       "file here\n"},
      {"A,RESULT", "out.txt",
       "natjoin: 'RESULT': relation name is reserved: its scratch file \"RESULT.txt\" is "
       "natjoin's own\n"},
      {"A,B", "Result.TXT",
       "natjoin: 'Result.TXT': output file would be one of natjoin's scratch "
       "files\n"},
      {"A,B", "b.txt", "natjoin: 'b.txt': output file would be one of natjoin's scratch files\n"},
      // Windows drops the dots and blanks that end a name.
      {"A,B", "result.txt.",
       "natjoin: 'result.txt.': output file would be one of natjoin's scratch files\n"},
      {"A,B", "B.txt. .",
       "natjoin: 'B.txt. .': output file would be one of natjoin's scratch files\n"},
      {"A,B", "res.txt ",
       "natjoin: 'res.txt ': output file would be one of natjoin's scratch files\n"},
      {"A,B", "./a.TXT..",
       "natjoin: './a.TXT..': output file would be one of natjoin's scratch files\n"},
      // An output name that is a device only by Windows' reading of it.
      {"A,B", "nul.txt", "natjoin: 'nul.txt': " + output_device},
      {"A,B", "COM1.txt", "natjoin: 'COM1.txt': " + output_device},
      {"A,B", "aux ", "natjoin: 'aux ': " + output_device},
      {"A,B", "sub\\Nul.", "natjoin: 'sub\\Nul.': " + output_device},
      {"A,B", "C:/x/conout$.log", "natjoin: 'C:/x/conout$.log': " + output_device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    // A new directory for each case keeps the listing below free of what another case left.
    temp_dir dir;
    // The blocks are A and B whatever the list says, so the list is the only place where a bad
    // relation name occurs.
    std::string input = std::string("xxxxx") + c.names + ")\n\nA(a)\n1\n\nB(b)\n2\n";
    write_file(dir.path / "in.txt", input);
    run_result r = run_in(dir.path, {"in.txt", c.output});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    // Neither a scratch file nor an output may remain after a refusal.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
  }
}

// Guards against a device check that is too broad: COM10 has two digits after COM, CONSOLE merely
// begins with CON, and LPT has no digit.
TEST(FileNames, NamesThatOnlyLookLikeDevicesJoin) {
  temp_dir dir;
  // The blocks are headed C, D and L, so the names under test stand only in the list.
  write_file(dir.path / "in.txt", "xxxxxCOM10,CONSOLE,LPT)\n\nC(k)\n1\n\nD(k)\n1\n\nL(k)\n1\n");
  run_result r = run_in(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
}

// A bare NUL is accepted as the output, unlike nul.txt above, which looks like a file but would
// reach the device.
TEST(FileNames, ABareDeviceNameAsOutputIsTheDevice) {
  for (const char* output : {"NUL", "nul"}) {
    SCOPED_TRACE(output);
    temp_dir dir;
    write_file(dir.path / "in.txt", "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n");
    run_result r = run_in(dir.path, {"in.txt", output});
    EXPECT_EQ(r.status, 0) << r.err;
    // The listing shows that no plain file called NUL was made.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
  }
}

// The relation's scratch file would be the input itself, because Windows ignores letter case in
// file names. The run must stop before it writes over its own input.
TEST(FileNames, AnInputThatIsAScratchFileInAnotherCaseIsRefused) {
  // This name and the relation's differ only in the case of the first letter; the bytes of the
  // accented letters are the same in both.
  const std::string input_name = "v\xC3\xA1s\xC3\xA1rl\xC3\xB3.txt";            // vásárló.txt
  const std::string input = "xxxxxV\xC3\xA1s\xC3\xA1rl\xC3\xB3)\n\nV(a)\n1\n";  // Vásárló
  temp_dir dir;
  // The name is UTF-8, while a path made from a plain char string on Windows is read in the
  // system's code page, hence utf8_path here and in the read below.
  write_file(dir.path / utf8_path(input_name), input);
  run_result r = run_in(dir.path, {input_name, "out.txt"});
  EXPECT_EQ(r.status, 3);
  // An unchanged listing would not reveal an overwritten input, so the content is compared as
  // well.
  EXPECT_EQ(read_file(dir.path / utf8_path(input_name)), input);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{input_name});
}

}  // namespace
