/*
 * Checks the helpers that take a comma-separated row apart: picking one field, finding and
 * counting commas, splitting into fields and building a key from chosen columns. Columns count
 * from 1, and a field the row lacks reads as empty, just like one that is there but empty. Commas
 * are bare separators, so blanks stay in the field.
 */
#include "formats/row.h"

#include <gtest/gtest.h>

namespace {

TEST(Keres1, PicksFieldsSeparatedByBareCommas) {
  struct Case {
    int n;
    std::string row;
    std::string field;
  };
  const Case cases[] = {
      {1, "a,b,c", "a"}, {2, "a,b,c", "b"}, {3, "a,b,c", "c"},   {4, "a,b,c", ""},
      {2, "a", ""},      {2, "a,", ""},     {1, ",a", ""},       {0, "a,b", ""},
      {-1, "a,b", ""},   {1, "", ""},       {2, "a, 5,c", " 5"}, {2, "a,,c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " of '" + c.row + "'");
    EXPECT_EQ(keres1(c.n, c.row), c.field);
  }
}

TEST(Commas, AreFoundAndCountedWhereverTheyFallInARowsWords) {
  // Every row of up to 19 bytes whose commas follow one of a few patterns,
  // searched from every place: the word steps, the last word and the bytes
  // of a short row all agree with a plain scan.
  for (std::size_t size = 0; size < 20; ++size) {
    // The first comma falls at index every - 1, so 7, 8 and 9 put it just before, on and just
    // after the end of an eight-byte word; 1 makes the whole row commas and 100 leaves it without
    // one.
    for (std::size_t every : {1, 3, 7, 8, 9, 100}) {
      std::string row(size, 'x');
      for (std::size_t at = every - 1; at < size; at += every) {
        row[at] = ',';
      }
      SCOPED_TRACE("'" + row + "'");
      std::size_t count = 0;
      for (char c : row) {
        count += c == ',';
      }
      EXPECT_EQ(commas_in(row), count);
      for (std::size_t from = 0; from <= size; ++from) {
        const std::size_t found = row.find(',', from);
        // With no comma left, comma_from returns the row's size where find gives npos; starting at
        // the size itself is allowed.
        EXPECT_EQ(comma_from(row, from), found == std::string::npos ? size : found) << from;
      }
    }
  }
}

TEST(SplitFields, StopsAfterTheWantedCount) {
  std::vector<std::string_view> fields;
  // The same vector serves all three calls, so each must replace what the last one left. An empty
  // row still yields one empty field.
  split_fields("a,,c,d", 3, fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "", "c"}));
  split_fields("a,b", 5, fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "b"}));
  split_fields("", 2, fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{""}));
}

TEST(KeyOf, TakesTheFieldsOfTheKeyColumnsInTheirOrder) {
  struct Case {
    const char* name;
    std::string row;
    std::vector<int> cols;
    std::vector<std::string_view> key;
  };
  const Case cases[] = {
      {"one column", "1,a,x", {2}, {"a"}},
      {"columns in pair order, not row order", "1,a,x", {3, 1}, {"x", "1"}},
      {"a column named twice", "1,a,x", {1, 1}, {"1", "1"}},
      {"a field the row lacks is empty", "1", {1, 3}, {"1", ""}},
      {"an empty field stays empty", "1,,x", {2, 3}, {"", "x"}},
  };
  std::vector<std::string_view> fields, key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three is the highest column used in the cases. The row "1" splits into one field, so key_of
    // must supply an empty text for column 3. The fields are views, so c.row has to outlive them.
    split_fields(c.row, 3, fields);
    key_of(fields, c.cols, key);
    EXPECT_EQ(key, c.key);
  }
}

}  // namespace
