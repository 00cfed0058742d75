// Runs the built natjoin binary on inputs that fall into the traps of the
// input format, one row per trap: the warnings on standard error, each
// line exact, and the output file and status that natjoin gives without
// them. Rows without a trap keep standard error empty.

#include <gtest/gtest.h>

#include <cstdint>

#include "support/system_text.h"
#include "test_util.h"

namespace {

const fs::path kExamples = fs::path(NATJOIN_SOURCE_DIR) / "examples";

// One run of natjoin and what it must leave behind. output and status come last, with defaults, so
// that a row expecting success can stop after err.
struct Case {
  const char* name;
  std::string input;
  // Starts with two line feeds: the first ends the input's last piece, which is empty after a
  // final line feed and "2,3" in the row without one; the second adds an empty line. So both kinds
  // of input expect the same text. The failing row leaves it empty, as no output file is compared.
  std::string joined;  // the output file after the input's own lines
  std::string err;
  std::string output = "out.txt";
  int status = 0;
};

// Holds the input's file name, so the test has to write each input as in.txt.
const std::string kAt = "natjoin: warning: 'in.txt' line ";
const std::string kByPosition =
    "; blocks are matched to the list by position, and an extra empty line moves every later "
    "block one name on\n";

// An input of 12 relations, each header without a blank after its comma and
// with a row of one field: 24 warnings, of which 20 are shown.
Case many_warnings() {
  // The loops below extend these beginnings: input up to the list's bracket, joined up to the
  // first column, which the 12 relations share.
  Case c{"more warnings than are shown", "rels(", "\n\nresult(a", ""};
  for (int i = 1; i <= 12; ++i) {
    c.input += "R" + std::to_string(i) + (i < 12 ? "," : ")\n\n");
  }
  // Row warnings are gathered apart because natjoin prints them after the header warnings of all
  // relations.
  std::string short_rows;
  for (int i = 1; i <= 12; ++i) {
    std::string n = std::to_string(i);
    std::uint64_t line = 3 + 3 * (i - 1);
    // For R3 the header is "R3(a,xc3)": the x after the comma is skipped, which leaves the columns
    // a and c3. The row has a field for a alone.
    c.input += "R" + n + "(a,xc" + n + ")\n1\n\n";
    c.joined += ", c" + n;
    c.err += kAt + std::to_string(line) + ": the header line of 'R" + n +
             "' has no blank after a comma; the character after each comma is skipped, so its "
             "columns read as 'a', 'c" +
             n + "'; write \", \" between column names\n";
    // The header warnings use up 12 of the 20 places, so the rows of R1 to R8 are shown and those
    // of R9 to R12 make the 4 not shown.
    if (i <= 8) {
      short_rows += kAt + std::to_string(line + 1) + ": a row of 'R" + n +
                    "' has fewer fields than its 2 columns (the first on this line); missing "
                    "fields join as empty values\n";
    }
  }
  // R1's row "1" is carried on as it stands, without a comma for its missing c1. The 11 relations
  // after it match on a = 1 and each add one empty field, hence 11 commas.
  c.joined += ")\n1" + std::string(11, ',') + "\n\n\n";
  c.err += short_rows + "natjoin: warning: 'in.txt': 4 more warnings not shown\n";
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> rows = {
      {"1: an extra empty line between blocks", "rels(A,B)\n\nA(a, b)\n1,2\n\n\nB(b, c)\n2,3\n",
       "\n\nresult(a, b)\n\n\n",
       kAt +
           "6: an extra empty line gives 'B' an empty block; blocks are matched to the list by "
           "position, so every later block moves one name on\n" +
           kAt +
           "7: a block past the 2 names of the relation list is never joined (the first "
           "starts on this line); name every relation on line 1\n"},
      {"1: an extra empty line inside a block",
       "rels(A,B)\n\nA(a, b)\n1,2\n\n3,4\n\nB(b, c)\n2,3\n", "\n\nresult(a, b, 3)\n\n\n",
       kAt + "6: the block for 'B' is headed '3,4'" + kByPosition + kAt +
           "8: a block past the 2 names of the relation list is never joined (the first starts "
           "on this line); name every relation on line 1\n"},
      {"2: more than five characters before the names",
       "relations(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n", "\n\nresult(a, b, c)\n1,2,3\n\n\n",
       kAt + "3: the block for 'ions(A' is headed 'A(a, b)'" + kByPosition + kAt +
           "1: the relation list 'relations(A,B)' does not have '(' as its fifth character; the "
           "names start after exactly five characters, so it names 'ions(A', 'B'; begin the line "
           "with five characters such as 'rels('\n"},
      {"3: the first block on line 2", "rels(A,B)\nA(a, b)\n1,2\n3,4\n\nB(b, c)\n2,5\n4,6\n",
       "\n\nresult(1, b, c)\n3,4,2,5\n3,4,4,6\n\n\n",
       kAt + "3: the block for 'A' is headed '1,2'" + kByPosition + kAt +
           "2: 'A(a, b)' is read and ignored, as line 2 always is; the first block starts on "
           "line 3, so its first row is taken for its header line; leave line 2 empty\n" +
           kAt +
           "4: a row of 'A' has more fields than its 1 column (the first on this line); "
           "the fields past its columns belong to no column and never join\n"},
      {"4: blocks in another order than the list",
       "rels(dept,emp)\n\nemp(name, dept)\nAnna,1\n\ndept(dept, city)\n1,Pecs\n",
       "\n\nresult(name, dept, city)\nAnna,1,Pecs\n\n\n",
       kAt + "3: the block for 'dept' is headed 'emp(name, dept)'" + kByPosition + kAt +
           "6: the block for 'emp' is headed 'dept(dept, city)'" + kByPosition},
      {"5: a blank after the list's comma", "rels(A, B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n",
       kAt + "1: the relation name ' B' has a blank at its start or end; nothing is trimmed, so "
             "its scratch file is ' B.txt'; write the names without blanks, as in rels(A,B)\n"},
      {"6: no blank after a header's comma",
       "rels(emp,dept)\n\nemp(name,dept)\nAnna,1\n\ndept(dept, city)\n1,Pecs\n",
       "\n\nresult(name, ept, dept, city)\nAnna,1,1,Pecs\n\n\n",
       kAt + "3: the header line of 'emp' has no blank after a comma; the character after each "
             "comma is skipped, so its columns read as 'name', 'ept'; write \", \" between "
             "column names\n"},
      {"6: the same in a CRLF file", "rels(A,B)\r\n\r\nA(a,b)\r\n1,2\r\n\r\nB(b, c)\r\n2,3\r\n",
       "\n\nresult(a, b, c)\n1,2,2,3\n\n\n",
       kAt +
           "3: the header line of 'A' has no blank after a comma; the character after each "
           "comma is skipped, so its columns read as 'a'; write \", \" between column names\n" +
           kAt +
           "4: a row of 'A' has more fields than its 1 column (the first on this line); "
           "the fields past its columns belong to no column and never join\n"},
      {"7: rows with fewer and more fields than columns",
       "rels(A,B)\n\nA(a, b)\n1\n1,2,3\n4,2\n5\n\nB(b, c)\n2,3\n",
       "\n\nresult(a, b, c)\n1,2,3,3\n4,2,3\n\n\n",
       kAt +
           "4: 2 rows of 'A' have fewer fields than its 2 columns (the first on this line); "
           "missing fields join as empty values\n" +
           kAt +
           "5: a row of 'A' has more fields than its 2 columns (the first on this line); "
           "the fields past its columns belong to no column and never join\n"},
      {"8: column names that differ in case and a blank",
       "rels(A,B)\n\nA(a, Dept)\n1,2\n\nB(de pt, c)\n2,3\n",
       "\n\nresult(a, Dept, de pt, c)\n1,2,2,3\n\n\n",
       kAt + "6: the column 'de pt' of 'B' and the column 'Dept' of 'A' differ only in letter "
             "case or blanks; columns join only on equal names, so these two do not\n"},
      {"9: blocks past the listed names",
       "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n\nC(c)\n3\n\nD(d)\n4\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n",
       kAt + "9: 2 blocks past the 2 names of the relation list are never joined (the first "
             "starts on this line); name every relation on line 1\n"},
      {"10: a column named twice in one header", "rels(A,B)\n\nA(a, a)\n1,2\n\nB(b, c)\n2,3\n",
       "\n\nresult(a, a, b, c)\n1,2,2,3\n\n\n",
       kAt + "3: the header line of 'A' names the column 'a' twice; which of them joins is up to "
             "the pairing; give each column its own name\n"},
      many_warnings(),

      // A run that fails prints the warnings before its own line.
      {"warnings before a failure", "rels(A,B)\n\nA(a,b)\n1,2\n\nB(b, c)\n2,3\n", "",
       kAt +
           "3: the header line of 'A' has no blank after a comma; the character after each "
           "comma is skipped, so its columns read as 'a'; write \", \" between column names\n" +
           kAt +
           "4: a row of 'A' has more fields than its 1 column (the first on this line); "
           "the fields past its columns belong to no column and never join\n"
           "natjoin: 'no/dir/out.txt': " +
           no_such_directory_text() + "\n",
       "no/dir/out.txt", 4},

      // No trap: nothing on standard error.
      {"a cross product without look-alike names", "rels(A,B)\n\nA(a, b)\n1,2\n\nB(c)\n3\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n", ""},
      {"an adjacent duplicate row", "rels(A,B)\n\nA(a, b)\n1,2\n1,2\n\nB(b, c)\n2,3\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n", ""},
      {"empty lines after the last block", "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n\n\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n", ""},
      {"no line feed at the end", "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n", ""},
      {"a CRLF file", "rels(A,B)\r\n\r\nA(a, b)\r\n1,2\r\n\r\nB(b, c)\r\n2,3\r\n",
       "\n\nresult(a, b, c)\n1,2,3\n\n\n", ""},
  };
  // The bundled examples: their output files are the joins of today.
  for (const char* example : {"chain", "cross", "shared"}) {
    std::string input = read_file(kExamples / (std::string(example) + ".txt"));
    std::string output = read_file(kExamples / (std::string(example) + ".out.txt"));
    // The output repeats the input before the join, so cutting off input.size() characters leaves
    // the joined part. This needs example files with plain line feeds.
    rows.push_back({example, input, output.substr(input.size()), ""});
  }
  return rows;
}

TEST(Warnings, EachTrapOfTheInputFormat) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_file(dir.path / "in.txt", c.input);
    run_result r = run_binary(dir.path, {"in.txt", c.output});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, native_lines(c.err));
    // The whole directory is compared, so a scratch file left behind fails the row too. After a
    // failure just the input may remain.
    file_tree after{{"in.txt", c.input}};
    if (c.status == 0) {
      // The output file begins with the input's lines, each ended by a line feed.
      std::string lines = c.input;
      // Removes the carriage return of one CRLF pair per turn until none is left; the input file
      // itself is still expected with its own bytes.
      for (std::size_t cr; (cr = lines.find("\r\n")) != std::string::npos;) {
        lines.erase(cr, 1);
      }
      after[c.output] = native_lines(lines + c.joined);
    }
    EXPECT_EQ(read_tree(dir.path), after);
  }
}

}  // namespace
