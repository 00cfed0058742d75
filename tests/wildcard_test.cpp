/*
 * Checks how expand_wildcards replaces file patterns on the command line by the names they match.
 * Files are made in a fresh directory, the patterns are expanded against it, and the resulting
 * arguments are compared in order.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

TEST(ExpandWildcards, ReplacesPatternsByTheSortedMatches) {
  temp_dir dir;
  for (const char* name : {"b.txt", "a.txt", "c.csv"}) {
    write_file(dir.path / name, "");
  }
  std::string base = dir.path.string() + "/";
  std::vector<std::string> in = {"natjoin*",     base + "*.txt", base + "?.csv",
                                 base + "?.t?t", base + "none*", base + "plain"};
  // Holds pointers into the strings of in, which must stay unchanged until the call.
  std::vector<const char*> argv;
  for (const std::string& arg : in) {
    argv.push_back(arg.c_str());
  }
  command_line cmd = expand_wildcards(static_cast<int>(argv.size()), argv.data());
  // The first argument stays as it is, star or not. "*.txt" and "?.t?t" both give a.txt and b.txt,
  // and a file matched twice is listed twice.
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"natjoin*", base + "a.txt", base + "b.txt",
                                                base + "c.csv", base + "a.txt", base + "b.txt",
                                                base + "none*", base + "plain"}));
  // Only a match counts as coming from a pattern; one that matched nothing was typed.
  EXPECT_EQ(cmd.patterns,
            (std::vector<std::string>{"", in[1], in[1], in[2], in[3], in[3], "", ""}));
}

#ifndef _WIN32
// Windows takes "[" as an ordinary character; POSIX shells read a bracket expression.
TEST(ExpandWildcards, ABracketExpressionIsAPatternOnPosix) {
  temp_dir dir;
  for (const char* name : {"b.txt", "a.txt", "c.txt"}) {
    write_file(dir.path / name, "");
  }
  std::string base = dir.path.string() + "/";
  // "[!ab]" takes what "[ab]" leaves: c.txt.
  EXPECT_EQ(expand_wildcards({"natjoin", base + "[ab].txt", base + "[!ab].txt"}).args,
            (std::vector<std::string>{"natjoin", base + "a.txt", base + "b.txt", base + "c.txt"}));
}
#endif

}  // namespace
