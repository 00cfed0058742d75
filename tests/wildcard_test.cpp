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
  std::vector<std::string> in = {"natjoin*",        base + "*.txt", base + "?.csv",
                                 base + "[ab].txt", base + "none*", base + "plain"};
  std::vector<const char*> argv;
  for (const std::string& arg : in) {
    argv.push_back(arg.c_str());
  }
  EXPECT_EQ(
      expand_wildcards(static_cast<int>(argv.size()), argv.data()),
      (std::vector<std::string>{"natjoin*", base + "a.txt", base + "b.txt", base + "c.csv",
                                base + "a.txt", base + "b.txt", base + "none*", base + "plain"}));
}

}  // namespace
