/*
 * Checks how the first line of an input becomes a list of relation names, and which lists are
 * refused. The cases feed raw lines to read_relation_names, and the resulting list goes on to
 * check_relation_names or slot_file, so both are tested on parsed lists rather than hand-built
 * ones. is_utf16 looks at the raw line alone. Each table row carries a name that SCOPED_TRACE
 * prints when its check fails.
 */
#include "formats/relation_list.h"

#include "formats/scratch_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadRelationNames, SkipsFiveCharactersAndDropsTheLast) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> names;
  };
  // For "xxxxxA,B,)" the first five characters and the last one go, leaving "A,B,", whose closing
  // comma adds no empty name, while the inner comma pair of "A,,B" does. The last literal is split
  // after \xBF because the A would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"three names", "xxxxxA,B,C)", {"A", "B", "C"}},
      {"any five leading characters", "(((((A)", {"A"}},
      {"empty line", "", {}},
      {"six characters name nothing", "xxxxxA", {}},
      {"seven characters name one", "xxxxxAB", {"A"}},
      {"no trimming", "xxxxxA, B)", {"A", " B"}},
      {"comma as sixth character", "xxxxx,A)", {"", "A"}},
      {"adjacent commas", "xxxxxA,,B)", {"A", "", "B"}},
      {"comma before the last character adds none", "xxxxxA,B,)", {"A", "B"}},
      {"last character dropped whatever it is", "xxxxxAB,CD", {"AB", "C"}},
      {"a UTF-8 byte-order mark before the line skipped", "\xEF\xBB\xBFrels(A,B)", {"A", "B"}},
      {"the mark only at the start",
       "rels(\xEF\xBB\xBF"
       "A)",
       {"\xEF\xBB\xBF"
        "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relation_list list = read_relation_names(c.line);
    EXPECT_EQ(list.relation_count, static_cast<int>(c.names.size()));
    // Names start at index 1, so the vector must hold an element 0 even for an empty line;
    // relation_count leaves that element out.
    std::vector<std::string> names(list.relation_names.begin() + 1, list.relation_names.end());
    EXPECT_EQ(names, c.names);
  }
}

TEST(IsUtf16, AMarkOrANulByte) {
  struct Case {
    const char* name;
    std::string line;
    bool utf16;
  };
  const Case cases[] = {
      {"text", "rels(A,B)", false},
      {"UTF-8 after its mark", "\xEF\xBB\xBFrels(A,B)", false},
      {"a Latin-1 line that begins with y and a thorn", "\xFF\xFEtel(A)", true},
      {"little-endian mark", "\xFF\xFEr", true},
      {"big-endian mark", "\xFE\xFF\0r", true},
      {"NUL bytes without a mark", std::string("r\0e\0l\0", 6), true},
      {"a NUL among the first five characters", std::string("xx\0xxA)", 8), true},
      {"the marks' bytes later on", "rels(\xFF\xFE)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_utf16(c.line), c.utf16);
  }
}

TEST(CheckRelationNames, RefusesNamesThatAreNotPlainDistinctFiles) {
  const std::string kNotPlain = "relation name is not a plain file name";
  const std::string kTwice = "relation is named twice in the relation list";
  struct Case {
    const char* name;
    std::string line;
    std::string message;  // r.message() of the refusal; empty when the list is accepted
  };
  // A name with a NUL needs an explicit length, since a plain literal would end there. The name
  // ".." passes: with ".txt" appended it is an ordinary file name, whereas a slash would lead out
  // of the folder.
  const Case cases[] = {
      {"plain names", "xxxxxA,B,c.d,..)", ""},
      {"one empty name", "xxxxx,A)", ""},
      {"slash", "xxxxxA,../B)", "'../B': " + kNotPlain},
      {"absolute", "xxxxxA,/tmp/B)", "'/tmp/B': " + kNotPlain},
      {"NUL byte, kept raw for the reporting to escape", std::string("xxxxxA,B\0C)", 11),
       std::string("'B\0C': ", 7) + kNotPlain},
      {"named twice", "xxxxxA,B,A)", "'A': " + kTwice},
      {"two empty names", "xxxxx,A,)x", ""},
      {"res", "xxxxxA,res)",
       "'res': relation name is reserved: its scratch file \"res.txt\" is natjoin's own"},
      {"result", "xxxxxresult,A)",
       "'result': relation name is reserved: its scratch file \"result.txt\" is natjoin's own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    result r = check_relation_names(read_relation_names(c.line));
    EXPECT_EQ(r.ok() ? "" : r.message(), c.message);
  }
}

TEST(SlotFile, NameThenTxtAndBareTxtPastTheNames) {
  // The blank before B is kept, so it becomes part of the file name.
  relation_list list = read_relation_names("xxxxxA, B)");
  EXPECT_EQ(slot_file(list, 1), "A.txt");
  EXPECT_EQ(slot_file(list, 2), " B.txt");
  EXPECT_EQ(slot_file(list, 3), ".txt");
}

}  // namespace
