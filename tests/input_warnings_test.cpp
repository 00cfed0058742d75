/*
 * Checks the exact warnings that input_warnings makes from the notes of an input and its list of
 * relation names. Two helpers build these by hand, so no input file is read. Headers and names are
 * paired by position, so their order in a test matters.
 */
#include "formats/input_warnings.h"

#include <gtest/gtest.h>

namespace {

// Notes of an input whose listed relations have the header lines `headers`.
input_notes with_headers(const std::vector<std::string>& headers) {
  input_notes notes;
  notes.list_line = "rels(...)";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    block_notes block;
    block.line = 3 + 3 * i;
    block.header = headers[i];
    notes.blocks.push_back(block);
  }
  return notes;
}

relation_list names(const std::vector<std::string>& relations) {
  relation_list list;
  for (const std::string& name : relations) {
    list.relation_names.push_back(name);
    ++list.relation_count;
  }
  return list;
}

TEST(InputWarnings, LookAlikeColumnsOnlyWhereNoEqualNameJoins) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::string> warnings;
  };
  // The warning is placed at the later relation of a pair. With Dept, dept, dept in A, B and C
  // only B gets one: C's column has an equal name in B, so its likeness to A's no longer counts.
  const Case cases[] = {
      {"equal names", {"A(a, dept)", "B(dept, c)"}, {}},
      {"no name in common", {"A(a, b)", "B(c, d)"}, {}},
      {"letter case",
       {"A(a, Dept)", "B(dept, c)"},
       {"natjoin: warning: 'in' line 6: the column 'dept' of 'B' and the column 'Dept' of 'A' "
        "differ only in letter case or blanks; columns join only on equal names, so these two "
        "do not"}},
      // C's dept joins with B's.
      {"an equal name in a later relation",
       {"A(Dept)", "B(dept)", "C(dept)"},
       {"natjoin: warning: 'in' line 6: the column 'dept' of 'B' and the column 'Dept' of 'A' "
        "differ only in letter case or blanks; columns join only on equal names, so these two "
        "do not"}},
      {"within one relation", {"A(dept, Dept)", "B(x)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three names are listed even where a case has two headers; the relation without a block adds
    // no warning here.
    EXPECT_EQ(input_warnings(with_headers(c.headers), names({"A", "B", "C"}), "in"), c.warnings);
  }
}

TEST(InputWarnings, LongTextsAreCutShortBetweenCharacters) {
  // 59 bytes, then a two-byte character that the cut at 60 bytes would split.
  std::string name = "rel" + std::string(56, 'x') + "\xC3\xA1" + "yyy";
  input_notes notes = with_headers({"other(a)"});
  notes.list_line = "rels(" + name + ")";
  std::vector<std::string> lines = input_warnings(notes, names({name}), "in");
  ASSERT_EQ(lines.size(), 1u);
  // A cut at 60 bytes would keep \xC3 without \xA1, so the text is cut at 59 before the dots are
  // added. The header has 8 bytes and is quoted whole.
  EXPECT_EQ(lines[0], "natjoin: warning: 'in' line 3: the block for '" + name.substr(0, 59) +
                          "...' is headed 'other(a)'; blocks are matched to the list by position, "
                          "and an extra empty line moves every later block one name on");
}

}  // namespace
