// Wildcards on Windows: letter case aside, "\" as separator, patterns in
// the file name part only.

#include <gtest/gtest.h>

#include "io/utf8_path.h"
#include "platform/wildcard.h"
#include "test_util.h"

namespace {

TEST(ExpandWildcardsWindows, MatchesWithoutCaseInTheFileNamePart) {
  temp_dir dir;
  fs::create_directory(dir.path / "sub");
  for (const char* name : {"sub\\b.txt", "sub\\A.TXT", "sub\\c.csv"}) {
    write_file(dir.path / name, "");
  }
  std::string base = utf8_text(dir.path) + "\\";
  // The last two patterns come back unchanged: one has its wildcard in the directory part, and in
  // the other "[!a]" is literal text that no file name here starts with.
  std::vector<std::string> in = {"natjoin.exe", base + "sub\\*.txt", base + "su?\\*.txt",
                                 base + "sub\\[!a]*"};
  // A.TXT matches "*.txt" despite its case and comes before b.txt, though it was created after it.
  EXPECT_EQ(expand_wildcards(in).args,
            (std::vector<std::string>{"natjoin.exe", base + "sub\\A.TXT", base + "sub\\b.txt",
                                      base + "su?\\*.txt", base + "sub\\[!a]*"}));
}

TEST(ExpandWildcardsWindows, OnlyStarAndQuestionMarkAreWildcardsAndDotStarEndsAnyName) {
  temp_dir dir;
  for (const char* name : {"data[1].txt", "data1.txt", "data", "notes.md"}) {
    write_file(dir.path / name, "");
  }
  std::string base = utf8_text(dir.path) + "\\";
  // In "data[?].*" the brackets stand for themselves and only "?" varies, so data[1].txt matches
  // and data1.txt does not.
  std::vector<std::string> in = {"natjoin.exe", base + "data[1].txt", base + "data[?].*",
                                 base + "*.*",  base + "data.*",      "/?"};
  // "*.*" takes all four files, even "data", which has no dot; "data.*" takes "data" alone, since
  // in data1.txt a "1" follows where the dot should be. Results stay in the place of their
  // pattern, so a file matched by several patterns is listed again for each.
  EXPECT_EQ(expand_wildcards(in).args,
            (std::vector<std::string>{"natjoin.exe", base + "data[1].txt", base + "data[1].txt",
                                      base + "data", base + "data1.txt", base + "data[1].txt",
                                      base + "notes.md", base + "data", "/?"}));
}

TEST(ExpandWildcardsWindows, ALeadingDotHidesNothing) {
  temp_dir dir;
  for (const char* name : {".env", ".old.txt", "a.txt"}) {
    write_file(dir.path / name, "");
  }
  std::string base = utf8_text(dir.path) + "\\";
  std::vector<std::string> in = {"natjoin.exe", base + "*", base + "*.*", base + "*.txt"};
  const std::vector<std::string> all = {base + ".env", base + ".old.txt", base + "a.txt"};
  std::vector<std::string> out = {"natjoin.exe"};
  out.insert(out.end(), all.begin(), all.end());
  out.insert(out.end(), all.begin(), all.end());
  // "*.txt" takes .old.txt too, its leading dot being matched by the star like any other
  // character; .env lacks the ending.
  out.insert(out.end(), {base + ".old.txt", base + "a.txt"});
  EXPECT_EQ(expand_wildcards(in).args, out);
}

}  // namespace
