/*
 * Checks how a header line such as "A(a, b)" is cut into column names, odd input included.
 * read_columns gets a vector that already has slot 0, stores the names from slot 1 on and returns
 * their count. first_swallowed gives the position of a character that such a reading loses after a
 * bare comma.
 */
#include "formats/header.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadColumns, ParsesHeaderLines) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> names;
  };
  // A comma ends a name and the character after it is skipped, whatever it is; the last character
  // of the line is dropped as the closing one. In "A(ab,cd,e)" the commas take 'c' and 'e', which
  // leaves "ab" and "d".
  const Case cases[] = {
      {"comma and blank", "A(a, b, c)", {"a", "b", "c"}},
      {"bare commas swallow a character", "A(ab,cd,e)", {"ab", "d"}},
      {"bare comma before a one-character name", "A(a,b)", {"a"}},
      {"empty name in the middle", "A(a, , b)", {"a", "", "b"}},
      {"comma before the closing character adds none", "A(a, b, )", {"a", "b"}},
      {"two blanks start the next name with one", "A(a,  b)", {"a", " b"}},
      {"trailing character after the parenthesis", "A(a, b) ", {"a", "b)"}},
      {"no parenthesis read from the start", "a, b)", {"a", "b"}},
      {"only the first parenthesis counts", "A(a(b, c))", {"a(b", "c)"}},
      {"nothing after the parenthesis", "A(", {}},
      {"closing character alone", "A()", {}},
      {"empty line", "", {}},
      {"one character", "x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    columns cols(1);
    int n = read_columns(c.line, cols);
    ASSERT_EQ(n, static_cast<int>(c.names.size()));
    EXPECT_EQ(std::vector<std::string>(cols.begin() + 1, cols.begin() + 1 + n), c.names);
  }
}

TEST(ReadColumns, LeavesSlotsAboveTheCountAsTheyWere) {
  columns cols(1);
  ASSERT_EQ(read_columns("A(x, y, z)", cols), 3);
  ASSERT_EQ(read_columns("B(p, q)", cols), 2);
  // The shorter line overwrites slots 1 and 2 but not "z" in slot 3, so a caller that reuses the
  // vector must go by the returned count, not by its size.
  EXPECT_EQ(cols, (columns{"", "p", "q", "z"}));
  ASSERT_EQ(read_columns("", cols), 0);
  EXPECT_EQ(cols, (columns{"", "p", "q", "z"}));
}

TEST(ReadColumns, GrowsPastAnyFixedNumberOfColumns) {
  std::string line = "R(";
  for (int i = 1; i <= 500; ++i) {
    line += "c" + std::to_string(i) + (i < 500 ? ", " : ")");
  }
  columns cols(1);
  ASSERT_EQ(read_columns(line, cols), 500);
  EXPECT_EQ(cols[500], "c500");
}

TEST(FirstSwallowed, FindsACharacterSkippedAfterACommaThatIsNoBlank) {
  struct Case {
    const char* line;
    std::size_t pos;
  };
  const std::size_t none = std::string_view::npos;
  // Positions count from 0 over the whole line: in "A(name,dept)" the comma is at 6 and the lost
  // 'd' at 7. A comma before the parenthesis or right before the closing character loses nothing.
  const Case cases[] = {
      {"A(a, b, c)", none}, {"A(a,\tb)", none},  {"A(name,dept)", 7}, {"A(a, b,c)", 7},
      {"A(a,)", none},      {"A(a, b,)", none},  {"x,y(a, b)", none}, {"a,bc)", 2},
      {"", none},           {"A(a(b,c), d)", 6}, {"A(a,  b)", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(first_swallowed(c.line), c.pos);
  }
}

}  // namespace
