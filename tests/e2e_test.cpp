// Runs the built natjoin binary in a fresh directory, one row of the table
// per run: the files there before, the arguments, every file there after
// (byte for byte), the exit status and everything printed. What a join
// gives is tested in the join pass tests and the differential test; these
// rows test the run as a whole.

#include <gtest/gtest.h>

#include "io/utf8_path.h"
#include "platform/file_names.h"
#include "support/system_text.h"
#include "test_util.h"

namespace {

// The relations share column b, where both hold 2, so the join gives the one row 1,2,3.
const std::string kTwo = "xxxxxA,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kTwoJoined = kTwo + "\n\nresult(a, b, c)\n1,2,3\n\n\n";
// The carriage return and the missing line feed at the end make a rewrite or a change of line ends
// show up when the bytes are compared.
const std::string kUsers = "the user's own\r\nbytes";
const std::string kMissingOperand = "Hianyzo parameter(ek)!\n";
const std::string kUsage =
    "natjoin: missing operand: usage: natjoin INPUT OUTPUT (natjoin --help for more)\n";
const std::string kNoInput = "A megadott fajlt nem talalom!\n";

// The warning for a relation list `list` of 'in.txt' whose fifth character is
// not "(", and which names `names`.
std::string fifth(const std::string& list, const std::string& names) {
  // Both texts are inserted as they stand: `names` brings its own quotes and commas, and a caller
  // with a long list passes it already shortened with "...", as many_relations() does.
  return "natjoin: warning: 'in.txt' line 1: the relation list '" + list +
         "' does not have '(' as its fifth character; the names start after exactly five "
         "characters, so it names " +
         names + "; begin the line with five characters such as 'rels('\n";
}
const std::string kTwoWarning = fifth("xxxxxA,B)", "'A', 'B'");
const std::string kOneWarning = fifth("xxxxxA)", "'A'");

// The line for a scratch file name that a file or directory not made by the run already holds.
std::string taken(const std::string& name) {
  // This is the wording for a single taken name. Several at once share one line in the plural,
  // which the row "every taken name at once" spells out itself.
  return "natjoin: '" + name +
         "': already exists in the working directory (perhaps left by an interrupted run); "
         "natjoin never overwrites a file it did not make: move it away or run natjoin in another "
         "directory\n";
}

// The message repeats the output argument as it was typed, so the row that passes "./B.txt"
// expects "./B.txt" and not "B.txt".
std::string not_scratch(const std::string& output) {
  return "natjoin: '" + output + "': output file would be one of natjoin's scratch files\n";
}

// Returns the ASCII text `text` in UTF-16, as PowerShell 5's ">" writes it:
// little-endian after the byte-order mark FF FE, or big-endian after FE FF;
// no mark when `mark` is false.
std::string utf16(const std::string& text, bool big_endian, bool mark = true) {
  std::string bytes = !mark ? "" : big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    bytes += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return bytes;
}

// The refusal of a UTF-16 input file 'in.txt', for what gave it away.
std::string not_utf8(const std::string& sign) {
  return "natjoin: 'in.txt': input file is UTF-16 text (" + sign +
         "), which natjoin does not read: save it as UTF-8, for example by writing it with "
         "PowerShell's Out-File -Encoding utf8 or Set-Content -Encoding utf8 instead of '>', or "
         "with \"save as UTF-8\" in the editor\n";
}
const std::string kBom = "\xEF\xBB\xBF";  // UTF-8's byte-order mark
const std::string kUtf16 = "rels(A,B)\r\n\r\nA(a, b)\r\n1,2\r\n\r\nB(b, c)\r\n2,3\r\n";

struct Case {
  const char* name;
  // A name that ends in "/" stands for a directory and has no bytes.
  file_tree before;
  std::vector<std::string> args;
  // Written with "\n" line ends; the test turns the entries that the run wrote into native lines
  // before it compares.
  file_tree after;  // every entry of the directory after the run
  // 0 for a finished join, 1 for a missing operand or a taken scratch name, 2 for an input that is
  // missing or a directory, 3 for names refused beforehand, 4 for an output that cannot be
  // written.
  int status;
  std::string out;
  // Messages stand in the order they are printed. The relation list warning comes before a taken
  // name or a missing output directory, but the rows with status 3, and the one whose output is a
  // directory, end without it.
  std::string err;
};

// A row for a run that leaves the directory as it found it.
Case unchanged(const char* name, const file_tree& files, std::vector<std::string> args, int status,
               std::string out, std::string err) {
  // The same tree serves as `before` and `after`, so a scratch file left behind fails the row just
  // as a changed file does.
  return {name, files, std::move(args), files, status, std::move(out), std::move(err)};
}

// Returns `files` with what killed runs left: a spill folder with two
// spill files and a temporary output, beside two names natjoin does not give
// and folders under its kind of name that hold what natjoin never puts there.
file_tree with_leftovers(file_tree files) {
  files.insert({{".natjoin-abcdefgh/", ""},
                {".natjoin-abcdefgh/.natjoin-00000000", std::string(1000, 'x')},
                {".natjoin-abcdefgh/.natjoin-11111111", std::string(500, 'y')},
                {".natjoin-12345678", std::string(300, 'z')},
                {".natjoin-XYZWVUTS", "a name natjoin does not give"},
                {".natjoin-123", "nor this one"},
                {".natjoin-userdata/", ""},
                {".natjoin-userdata/notes.txt", "the user's own"},
                {".natjoin-nested00/", ""},
                {".natjoin-nested00/.natjoin-22222222/", ""},
                {".natjoin-nested00/.natjoin-22222222/.natjoin-33333333", "deeper"}});
  return files;
}

// 30 relations, each adding one column, then two blocks past the names.
Case many_relations() {
  std::string input = "xxxxx";
  // The relations R1 to R30 share k, with the value 1 in each, so every join keeps the single row
  // and appends one column. The row ends as 1,1,2,...,30 under result(k, c1, ..., c30).
  std::string header = "result(k";
  std::string row = "1";
  for (int i = 1; i <= 30; ++i) {
    // The last name closes the list and adds the empty line that stands before the first block.
    input += "R" + std::to_string(i) + (i < 30 ? "," : ")\n\n");
  }
  for (int i = 1; i <= 30; ++i) {
    std::string n = std::to_string(i);
    input += "R" + n + "(k, c" + n + ")\n1," + n + "\n\n";
    header += ", c" + n;
    row += "," + n;
  }
  input += "X(x)\n1\n\nY(y)\n2\n";
  // The output begins with the whole input, so X and Y appear there although they are not joined.
  std::string output = input + "\n\n" + header + ")\n" + row + "\n\n\n";
  return {"30 relations and blocks past the names",
          {{"in.txt", input}},
          {"in.txt", "out.txt"},
          {{"in.txt", input}, {"out.txt", output}},
          0,
          "",
          fifth("xxxxxR1,R2,R3,R4,R5,R6,R7,R8,R9,R10,R11,R12,R13,R14,R15,R16,...",
                "'R1', 'R2', 'R3', 'R4', 'R5', 'R6', 'R7', 'R8', 'R9', 'R10', 'R11', ...") +
              "natjoin: warning: 'in.txt' line 93: 2 blocks past the 30 names of the relation "
              "list are never joined (the first starts on this line); name every relation on "
              "line 1\n"};
}

const Case kCases[] = {
    // The layout of the output file.
    {"one relation, line feed at the end",
     {{"in.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n"}},
     {"in.txt", "out.txt"},
     {{"in.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n"},
      {"out.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n\n\nA(a, b)\n1,2\n3,4\n\n\n"}},
     0,
     "",
     kOneWarning},
    {"one relation, no line feed at the end",
     {{"in.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4"}},
     {"in.txt", "out.txt"},
     {{"in.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4"},
      {"out.txt", "xxxxxA)\n\nA(a, b)\n1,2\n3,4\n\nA(a, b)\n1,2\n3,4\n\n"}},
     0,
     "",
     kOneWarning},
    {"two relations, line feed at the end",
     {{"in.txt", kTwo}},
     {"in.txt", "out.txt"},
     {{"in.txt", kTwo}, {"out.txt", kTwoJoined}},
     0,
     "",
     kTwoWarning},
    {"two relations, no line feed at the end",
     {{"in.txt", "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2"}},
     {"in.txt", "out.txt"},
     {{"in.txt", "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2"},
      {"out.txt", "xxxxxA,B)\n\nA(a)\n1\n\nB(b)\n2\n\nresult(a, b)\n1,2\n\n\n"}},
     0,
     "",
     kTwoWarning},
    many_relations(),
    {"further arguments ignored and wildcards expanded",
     {{"in.txt", "xxxxxA)\n\nA(a)\n1"}},
     {"in.tx?", "out.txt", "more"},
     {{"in.txt", "xxxxxA)\n\nA(a)\n1"}, {"out.txt", "xxxxxA)\n\nA(a)\n1\n\nA(a)\n1\n\n"}},
     0,
     "",
     kOneWarning},
    {"leftovers of runs that did not end are named, not removed",
     with_leftovers({{"in.txt", kTwo}}),
     {"in.txt", "out.txt"},
     with_leftovers({{"in.txt", kTwo}, {"out.txt", kTwoJoined}}),
     0,
     "",
     "natjoin: '.': 2 spill folders or temporary files left by natjoin runs that did not end take "
     "1.8 kB; natjoin leaves them alone: remove them with: " +
         removal_command({".natjoin-abcdefgh"}, {".natjoin-12345678"}) + "\n" + kTwoWarning},
    {"an earlier output file is replaced",
     {{"in.txt", kTwo}, {"out.txt", "earlier output, much longer than the new one will be ..."}},
     {"in.txt", "out.txt"},
     {{"in.txt", kTwo}, {"out.txt", kTwoJoined}},
     0,
     "",
     kTwoWarning},

    // What the input file is: UTF-8 after a byte-order mark, or refused UTF-16.
    {"a UTF-8 byte-order mark is no part of the relation list",
     {{"in.txt", kBom + "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n"}},
     {"in.txt", "out.txt"},
     {{"in.txt", kBom + "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n"},
      {"out.txt",
       kBom + "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n\n\nresult(a, b, c)\n1,2,3\n\n\n"}},
     0,
     "",
     ""},
    unchanged("after a byte-order mark the first relation is 'A'",
              {{"in.txt", kBom + kTwo}, {"A.txt", kUsers}}, {"in.txt", "out.txt"}, 1, "",
              kTwoWarning + taken("A.txt")),
    unchanged("UTF-16, little-endian", {{"in.txt", utf16(kUtf16, false)}}, {"in.txt", "out.txt"}, 3,
              "", not_utf8("it begins with a UTF-16 byte-order mark")),
    unchanged("UTF-16, big-endian", {{"in.txt", utf16(kUtf16, true)}}, {"in.txt", "out.txt"}, 3, "",
              not_utf8("it begins with a UTF-16 byte-order mark")),
    unchanged("UTF-16 without a byte-order mark", {{"in.txt", utf16(kUtf16, false, false)}},
              {"in.txt", "out.txt"}, 3, "", not_utf8("its relation list line holds NUL bytes")),

    // The two messages.
    unchanged("no argument", {{"in.txt", kTwo}}, {}, 1, kMissingOperand, kUsage),
    unchanged("one argument", {{"in.txt", kTwo}}, {"in.txt"}, 1, kMissingOperand, kUsage),
    unchanged("missing input", {}, {"none.txt", "out.txt"}, 2, kNoInput,
              "natjoin: 'none.txt': " + no_such_file_text() + "\n"),
    unchanged("input is a directory", {{"dir/", ""}}, {"dir", "out.txt"}, 2, kNoInput,
              "natjoin: 'dir': is a directory, not a regular file\n"),
    unchanged("empty input path", {}, {"", "out.txt"}, 2, kNoInput,
              "natjoin: '': " + no_such_file_text() + "\n"),

    // A scratch name already taken: nothing of the user's is touched.
    unchanged("first relation's file taken", {{"in.txt", kTwo}, {"A.txt", kUsers}},
              {"in.txt", "out.txt"}, 1, "", kTwoWarning + taken("A.txt")),
    unchanged("second relation's file taken", {{"in.txt", kTwo}, {"B.txt", kUsers}},
              {"in.txt", "out.txt"}, 1, "", kTwoWarning + taken("B.txt")),
    unchanged("pass file taken", {{"in.txt", kTwo}, {"res.txt", kUsers}}, {"in.txt", "out.txt"}, 1,
              "", kTwoWarning + taken("res.txt")),
    unchanged("working result taken", {{"in.txt", kTwo}, {"result.txt", kUsers}},
              {"in.txt", "out.txt"}, 1, "", kTwoWarning + taken("result.txt")),
    unchanged("working result is a directory", {{"in.txt", kTwo}, {"result.txt/", ""}},
              {"in.txt", "out.txt"}, 1, "", kTwoWarning + taken("result.txt")),
    unchanged("the input bears its first relation's scratch name", {{"A.txt", kTwo}},
              {"A.txt", "out.txt"}, 3, "",
              "natjoin: 'A.txt': input file is one of natjoin's scratch files in the working "
              "directory; rename it or run natjoin in another directory\n"),
    unchanged(
        "every taken name at once",
        {{"in.txt", kTwo}, {"A.txt", kUsers}, {"res.txt", kUsers}, {"result.txt/", ""}},
        {"in.txt", "out.txt"}, 1, "",
        kTwoWarning +
            "natjoin: 'A.txt': already exists in the working directory (perhaps left by an "
            "interrupted run), and so do 'result.txt' and 'res.txt'; natjoin never overwrites a "
            "file it did not make: move them away or run natjoin in another directory\n"),
    unchanged("a taken name stops the run before the output is looked at",
              {{"in.txt", kTwo}, {"B.txt", kUsers}}, {"in.txt", "no/such/dir/out.txt"}, 1, "",
              kTwoWarning + taken("B.txt")),

    // Refused before any file is made.
    unchanged("relation name with a slash", {{"in.txt", "xxxxxA,../B)\n\nA(a)\n\nB(b)\n"}},
              {"in.txt", "out.txt"}, 3, "",
              "natjoin: '../B': relation name is not a plain file name\n"),
    unchanged("relation named twice", {{"in.txt", "xxxxxA,B,A)\n\nA(a)\n\nB(b)\n\nA(c)\n"}},
              {"in.txt", "out.txt"}, 3, "",
              "natjoin: 'A': relation is named twice in the relation list\n"),
    unchanged("relation named res", {{"in.txt", "xxxxxA,res)\n\nA(a)\n"}}, {"in.txt", "out.txt"}, 3,
              "",
              "natjoin: 'res': relation name is reserved: its scratch file \"res.txt\" is "
              "natjoin's own\n"),
    unchanged("output is the working result", {{"in.txt", kTwo}}, {"in.txt", "result.txt"}, 3, "",
              not_scratch("result.txt")),
    unchanged("output is a relation's file", {{"in.txt", kTwo}}, {"in.txt", "./B.txt"}, 3, "",
              not_scratch("./B.txt")),
    unchanged("output is the input", {{"in.txt", kTwo}}, {"in.txt", "in.txt"}, 3, "",
              "natjoin: 'in.txt': output file is the input file\n"),
    unchanged("a refusal comes before a taken name", {{"in.txt", kTwo}, {"B.txt", kUsers}},
              {"in.txt", "result.txt"}, 3, "", not_scratch("result.txt")),

    // The output cannot be written: the scratch files are gone all the same.
    unchanged("output in a missing directory", {{"in.txt", kTwo}},
              {"in.txt", "no/such/dir/out.txt"}, 4, "",
              kTwoWarning + "natjoin: 'no/such/dir/out.txt': " + no_such_directory_text() + "\n"),
    unchanged("empty output path", {{"in.txt", kTwo}}, {"in.txt", ""}, 4, "",
              kTwoWarning + "natjoin: '': " + no_such_file_text() + "\n"),
    unchanged("output is a directory", {{"in.txt", kTwo}, {"taken/", ""}}, {"in.txt", "taken"}, 4,
              "",
              "natjoin: 'taken': is a directory; the output can only be a regular file, a FIFO or "
              "a character device\n"),
};

TEST(EndToEnd, FilesStatusesAndMessages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row keeps the files of one row from being taken names in the
    // next.
    temp_dir dir;
    write_tree(dir.path, c.before);
    run_result r = run_binary(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    // What natjoin writes ends its lines with the platform's line end.
    EXPECT_EQ(r.out, native_lines(c.out));
    EXPECT_EQ(r.err, native_lines(c.err));
    // The table is const, so the line ends are changed in a copy.
    file_tree after = c.after;
    for (auto& [name, bytes] : after) {
      auto before = c.before.find(name);
      // Only a new entry, or one whose bytes differ from before, was written by the run and has
      // native line ends. An input or a user's file must come back exactly as it was: converting
      // kUsers, with its "\r\n", would expect bytes that nobody wrote. A replaced "out.txt" is in
      // both trees but differs, so it is converted.
      if (before == c.before.end() || before->second != bytes) {
        bytes = native_lines(bytes);
      }
    }
    // Comparing the whole tree catches a lost file and a forgotten scratch file as well as wrong
    // bytes.
    EXPECT_EQ(read_tree(dir.path), after);
  }
}

// Whether `err` holds a byte that a terminal acts on, but for the line ends.
bool has_control_byte(const std::string& err) {
  for (std::size_t i = 0; i < err.size(); ++i) {
    auto byte = static_cast<unsigned char>(err[i]);
    bool line_end = err[i] == '\n' || (err[i] == '\r' && i + 1 < err.size() && err[i + 1] == '\n');
    if ((byte < 0x20 && !line_end) || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

// On Windows a control character is no part of a file name, so a relation
// name that holds one is refused; elsewhere it names its scratch file.
#ifdef _WIN32
constexpr int kControlInName = 3;
#else
constexpr int kControlInName = 0;
#endif

TEST(EndToEnd, ControlCharactersReachStandardErrorEscaped) {
  const std::string osc52 = "\x1b]52;c;cm0gLXJmIH4K\x07";  // sets the terminal's clipboard
  const std::string osc52_shown = "\\x1b]52;c;cm0gLXJmIH4K\\x07";
  const std::string blocks = "\nA(x, y)\n1, 2\n\nB(y, z)\n2, 3\n";
  struct Case {
    const char* name;
    file_tree before;
    std::vector<std::string> args;
    std::string memory;  // NATJOIN_MEMORY, when not empty
    int status;
    std::string shown;  // what standard error holds in place of the raw bytes
  };
  const Case cases[] = {
      {"ESC, CR and BEL in the relation list",
       {{"in.txt",
         "xx\x1b\r\x07"
         "A,B)\n" +
             blocks}},
       {"in.txt", "out.txt"},
       "",
       0,
       "the relation list 'xx\\x1b\\r\\x07A,B)'"},
      {"OSC 52 and NUL on line 2",
       {{"in.txt", "rels(A,B)\n" + osc52 + std::string(1, '\0') + blocks}},
       {"in.txt", "out.txt"},
       "",
       0,
       "'" + osc52_shown + "\\x00' is read and ignored"},
      {"a relation name",
       {{"in.txt", "rels(A" + osc52 + ",B)\n" + blocks}},
       {"in.txt", "out.txt"},
       "",
       kControlInName,
       "'A" + osc52_shown + "'"},
#ifndef _WIN32
      {"a taken scratch name",
       {{"in.txt", "rels(A,B\x1b[2J)\n" + blocks}, {"B\x1b[2J.txt", "mine"}},
       {"in.txt", "out.txt"},
       "",
       1,
       "natjoin: 'B\\x1b[2J.txt': already exists"},
#endif
      {"a file name on the command line",
       {},
       {"in" + osc52 + "\r.txt", "out.txt"},
       "",
       2,
       "natjoin: 'in" + osc52_shown + "\\r.txt': "},
      {"NATJOIN_MEMORY",
       {},
       {"in.txt", "out.txt"},
       osc52,
       1,
       "natjoin: 'NATJOIN_MEMORY': '" + osc52_shown + "' is not a memory size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_tree(dir.path, c.before);
    run_options options;
    if (!c.memory.empty()) {
      options.environment = {{"NATJOIN_MEMORY", c.memory}};
    }
    run_result r = run_binary(dir.path, c.args, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(has_control_byte(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    if (r.status == 0) {
      // The output still copies the input byte for byte.
      const std::string input = c.before.at("in.txt");
      EXPECT_EQ(read_file(dir.path / "out.txt").substr(0, native_lines(input).size()),
                native_lines(input));
    }
  }
}

TEST(EndToEnd, UnicodeFileAndRelationNames) {
  // A hex escape takes in every hex digit that follows it. The letters after the escapes in this
  // test (s, r, k, v, g, t) are not hex digits; a letter from a to f there would need the literal
  // split in two.
  const std::string input_name = "v\xC3\xA1s\xC3\xA1rl\xC3\xB3.txt";  // vásárló.txt
  // Not "Vásárló": where letter case does not tell names apart, its scratch
  // file would be the input itself, which natjoin refuses.
  const std::string relation = "V\xC3\xA1s\xC3\xA1rl\xC3\xB3k";  // Vásárlók
  // The relations share the column id with the value 1, so one row is expected, with the accented
  // column names and value passed through unchanged.
  const std::string input = "xxxxx" + relation + ",Rend)\n\n" + relation +
                            "(id, n\xC3\xA9v)\n1,\xC3\x81gi\n\nRend(id, t\xC3\xA9tel)\n1,alma\n";
  temp_dir dir;
  // A plain std::string given to a path is read in the ANSI code page on Windows, so the UTF-8
  // name goes through utf8_path().
  write_file(dir.path / utf8_path(input_name), input);
  run_result r = run_binary(dir.path, {input_name, "kimenet.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, native_lines("natjoin: warning: '" + input_name +
                                "' line 1: the relation list 'xxxxx" + relation +
                                ",Rend)' does not have '(' as its fifth character; the names "
                                "start after exactly five characters, so it names '" +
                                relation +
                                "', 'Rend'; begin the line with five characters such as "
                                "'rels('\n"));
  EXPECT_EQ(
      read_file(dir.path / "kimenet.txt"),
      native_lines(input + "\n\nresult(id, n\xC3\xA9v, t\xC3\xA9tel)\n1,\xC3\x81gi,alma\n\n\n"));
  // The relation's own scratch file must be gone too, so that the file written next is the only
  // one of that name.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"kimenet.txt", input_name}));

  // The relation's scratch file bears its name: a file of that name stops the run.
  write_file(dir.path / utf8_path(relation + ".txt"), "mine");
  // The output of the first run is still there and does not matter, since an earlier output may be
  // replaced. Status 1 comes from the scratch name alone.
  r = run_binary(dir.path, {input_name, "kimenet.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir.path / utf8_path(relation + ".txt")), "mine");
}

TEST(EndToEnd, MemoryBudgetFromTheEnvironment) {
  // Three relations: a natural join, then a cross product with C.
  const std::string input =
      "xxxxxA,B,C)\n\nA(a, b)\n1,2\n1,2\n3,2\n4,5\n\nB(b, c)\n2,x\n5,y\n2,z\n"
      "\nC(d)\n7\n8\n";
  // The row 1,2 stands twice in A but counts once. A and B then give five rows (1,2 and 3,2 each
  // with x and z, and 4,5 with y), and the two rows of C make ten. Counting the duplicate would
  // give fourteen. The rows follow the order of A, then B, then C.
  const std::string joined = input +
                             "\n\nresult(a, b, c, d)\n1,2,x,7\n1,2,x,8\n1,2,z,7\n1,2,z,8\n3,2,x,7\n"
                             "3,2,x,8\n3,2,z,7\n3,2,z,8\n4,5,y,7\n4,5,y,8\n\n\n";
  // These three endings begin with the quote that closes the value, so each row below puts its
  // value in front.
  const std::string refused =
      "' is not a memory size: give a number of bytes, optionally followed by K, M, G or T (for "
      "example 64M)\n";
  const std::string too_small = "' is less than the least memory budget, 1M\n";
  const std::string too_large = "' is too large: a memory size is less than 16777216T\n";
  struct Setting {
    const char* value;
    int status;
    std::string err;
  };
  const std::string warning = fifth("xxxxxA,B,C)", "'A', 'B', 'C'");
  // The accepted rows reach down to the least budget, 1M, which 1024k equals, and show that small
  // suffix letters count. 3k is well formed but only 3072 bytes, while -5 and 12Q are no sizes at
  // all. 16777216T is 2^24 times 2^40, or 2^64, the first size past 64 bits; the row of twenty
  // nines exceeds that without a suffix. A refused value ends the run before the relation list
  // warning, so those rows expect one line.
  const Setting settings[] = {
      {"", 0, warning},
      {"64M", 0, warning},
      {"1M", 0, warning},
      {"1024k", 0, warning},
      {"2g", 0, warning},
      {"1", 1, "natjoin: 'NATJOIN_MEMORY': '1" + too_small},
      {"3k", 1, "natjoin: 'NATJOIN_MEMORY': '3k" + too_small},
      {"0", 1, "natjoin: 'NATJOIN_MEMORY': '0" + too_small},
      {"-5", 1, "natjoin: 'NATJOIN_MEMORY': '-5" + refused},
      {"12Q", 1, "natjoin: 'NATJOIN_MEMORY': '12Q" + refused},
      {"16777216T", 1, "natjoin: 'NATJOIN_MEMORY': '16777216T" + too_large},
      {"99999999999999999999", 1, "natjoin: 'NATJOIN_MEMORY': '99999999999999999999" + too_large},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.value);
    temp_dir dir;
    write_file(dir.path / "in.txt", input);
    run_options options;
    options.environment = {{"NATJOIN_MEMORY", setting.value}};
    run_result r = run_binary(dir.path, {"in.txt", "out.txt"}, options);
    EXPECT_EQ(r.status, setting.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, native_lines(setting.err));
    // The input keeps its bytes whatever the setting. A refused setting must leave nothing beside
    // it.
    file_tree after{{"in.txt", input}};
    if (setting.status == 0) {
      // One expected text serves every accepted setting: the budget may change how the join is
      // done, but not its rows or their order.
      after["out.txt"] = native_lines(joined);
    }
    EXPECT_EQ(read_tree(dir.path), after);
  }
}

TEST(EndToEnd, ALargeInputIsJoinedWholeAndLeavesNothingBehind) {
  // Megabytes of input and output: the blocks are split on several threads
  // and the scratch files removed while the output goes to the disk.
  const int n = 60000;
  std::string a_rows, b_rows;
  std::vector<std::string> b_of(n);
  for (int i = 0; i < n; ++i) {
    a_rows += std::to_string(i) + ",a" + std::string(20, 'x') + std::to_string(i) + "\n";
    const int key = static_cast<int>((std::int64_t{i} * 7) % n);
    b_of[static_cast<std::size_t>(key)] = "b" + std::string(20, 'y') + std::to_string(i);
    b_rows += std::to_string(key) + "," + b_of[static_cast<std::size_t>(key)] + "\n";
  }
  const std::string input = "rels(A,B)\n\nA(k, a)\n" + a_rows + "\nB(k, b)\n" + b_rows;
  std::string joined = input + "\n\nresult(k, a, b)\n";
  for (int i = 0; i < n; ++i) {
    joined += std::to_string(i) + ",a" + std::string(20, 'x') + std::to_string(i) + "," +
              b_of[static_cast<std::size_t>(i)] + "\n";
  }
  joined += "\n\n";
  temp_dir dir;
  write_file(dir.path / "in.txt", input);
  run_result r = run_binary(dir.path, {"in.txt", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const file_tree after{{"in.txt", input}, {"out.txt", native_lines(joined)}};
  EXPECT_TRUE(read_tree(dir.path) == after);
}

}  // namespace
