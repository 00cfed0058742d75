#ifndef NATJOIN_FORMATS_ROW_H_
#define NATJOIN_FORMATS_ROW_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_marks.h"

// A data row is a line of fields separated by bare commas: no quoting, no
// escaping, no trimming. Fields are numbered from 1; a field may be empty.

// Returns where the first comma of `row` at or after `from` stands;
// row.size() when there is none. Eight bytes at a time where they last.
inline std::size_t comma_from(std::string_view row, std::size_t from) {
  const char* data = row.data();
  const std::size_t size = row.size();
  if constexpr (kWordScan) {
    for (; from + 8 <= size; from += 8) {
      if (std::uint64_t marks = marks_of(word_at(data + from), ','); marks != 0) {
        return from + static_cast<std::size_t>(first_marked(marks));
      }
    }
    if (from < size && size >= 8) {
      // The last word of the row, its bytes before `from` left out.
      const std::size_t last = size - 8;
      const std::uint64_t marks = marks_of(word_at(data + last), ',') >> (8 * (from - last));
      return marks != 0 ? from + static_cast<std::size_t>(first_marked(marks)) : size;
    }
  }
  while (from < size && data[from] != ',') {
    ++from;
  }
  return from;
}

// Returns how many commas `row` holds.
std::size_t commas_in(std::string_view row);

// Returns field n of `row` as a new string; empty when the row has no field n.
std::string keres1(int n, std::string_view row);

// Like keres1, without the copy: a view into `row`.
std::string_view field_at(std::string_view row, int n);

// Sets `fields` to the first `count` fields of `row` as views into it (fewer
// when the row has fewer); the rest of the row is not scanned.
void split_fields(std::string_view row, std::size_t count, std::vector<std::string_view>& fields);

// Returns field n (from 1) of a row split by split_fields; empty when the
// split gave fewer than n fields.
inline std::string_view field_or_empty(const std::vector<std::string_view>& fields, int n) {
  return static_cast<std::size_t>(n) <= fields.size() ? fields[n - 1] : std::string_view();
}

// Sets `key` to the fields of a split row in columns `cols`, in that order,
// each empty where the row lacks it. `fields` must hold at least the highest
// of `cols` fields, or all of the row's.
void key_of(const std::vector<std::string_view>& fields, const std::vector<int>& cols,
            std::vector<std::string_view>& key);

#endif  // NATJOIN_FORMATS_ROW_H_
