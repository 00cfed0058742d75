/*
 * Builds the fixed texts natjoin shows about its own command line: the help, the version and the
 * complaint about missing file names. The functions only return strings and print nothing, so the
 * choice of stream is left to the caller.
 */
#include "run/usage.h"

#include "platform/arguments.h"

std::string usage_text() {
  // The adjacent literals merge into one at compile time and manual_line() is appended after them,
  // so the text's closing line feed has to come from that call. The statuses listed here repeat
  // exit_status in run.h by hand, for example 3 for kRefused, so change both together.
  return "Usage: natjoin INPUT OUTPUT\n"
         "       natjoin --help | -h | --version\n"
         "\n"
         "Joins the relations written in INPUT left to right on their equally named\n"
         "columns (a cross product where two sides share no column) and writes OUTPUT:\n"
         "the whole input, then the joined relation under a header line named \"result\".\n"
         "INPUT holds a relation list line such as \"rels(emp,dept)\", an ignored line,\n"
         "then one block per relation: a header line such as \"emp(name, dept)\", one\n"
         "data row per line with comma-separated fields, and an empty line. natjoin\n"
         "works through scratch files in the current directory and removes them.\n"
         "Further arguments are ignored. On a terminal, a run that takes more than\n"
         "a second shows its progress on standard error.\n"
         "\n"
         "Environment:\n"
         "  NATJOIN_MEMORY  the memory a join step may take, at least 1M: bytes, or\n"
         "                  with a suffix K, M, G or T (powers of 1024; k, m, g, t\n"
         "                  too), e.g. 64M. A larger relation is joined in parts\n"
         "                  through spill files. Unset: the smallest of a quarter of\n"
         "                  physical memory and half of the address-space (less\n"
         "                  128M), data and cgroup or job object memory limits.\n"
         "                  Up to 12M of buffers come on top.\n"
         "\n"
         "Exit status:\n"
         "  0  the output file was written\n"
         "  1  fewer than two files named, a scratch file taken or not writable,\n"
         "     a read error, or NATJOIN_MEMORY not a size of 1M or more\n"
         "  2  the input file cannot be opened\n"
         "  3  a relation name, the output path or a UTF-16 input file refused\n"
         "  4  the output file cannot be written\n"
         "\n" +
         manual_line();
}

std::string version_text() {
  // NATJOIN_VERSION must expand to a string literal, since it is merged with its neighbours: "1.0"
  // would give "natjoin 1.0" and a line feed, while a bare number would not compile.
  return "natjoin " NATJOIN_VERSION "\n";
}

std::string missing_operand_text() {
  // Repeats the synopsis of usage_text(), so a changed operand has to be edited in both.
  return "natjoin: missing operand: usage: natjoin INPUT OUTPUT (natjoin --help for more)";
}
