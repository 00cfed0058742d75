// Fuzz target: the readers of relation list lines, header lines and data rows.
//
// Every line of the fuzzer's bytes (split at line feeds, carriage returns
// kept) is read as a header line into one column array reused across the
// lines, as a data row with several field numbers, and as a relation list
// line. Each reader must agree with the plain reading in model.cpp and keep
// its promises about what it leaves untouched.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/header.h"
#include "formats/relation_list.h"
#include "formats/row.h"
#include "formats/scratch_names.h"
#include "model.h"

namespace {

[[noreturn]] void fail(const std::string& what, std::string_view line) {
  std::fprintf(stderr, "fuzz_readers: %s\n  line of %zu bytes\n", what.c_str(), line.size());
  std::abort();
}

void expect(bool holds, const std::string& what, std::string_view line) {
  if (!holds) {
    fail(what, line);
  }
}

// Whether `part` is a view into `line` (an empty view may point anywhere).
bool inside(std::string_view part, std::string_view line) {
  return part.empty() ||
         (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

// read_columns: the names the model gives in slots 1..n, slot 0 and the
// slots above n as they were.
void check_columns(std::string_view line, columns& cols) {
  columns before = cols;
  int n = read_columns(line, cols);
  std::vector<std::string> want = reference_columns(line);
  expect(n == static_cast<int>(want.size()),
         "read_columns counted " + std::to_string(n) + ", the model " + std::to_string(want.size()),
         line);
  expect(cols.size() >= before.size() && cols.size() > want.size(),
         "read_columns shrank the array or left no room for its names", line);
  expect(cols[0] == before[0], "read_columns wrote slot 0", line);
  for (std::size_t i = 1; i < cols.size(); ++i) {
    if (i <= want.size()) {
      expect(cols[i] == want[i - 1], "read_columns name " + std::to_string(i) + " differs", line);
      expect(line.find(cols[i]) != std::string_view::npos,
             "read_columns name " + std::to_string(i) + " is not in the line", line);
    } else if (i < before.size()) {
      expect(cols[i] == before[i], "read_columns changed slot " + std::to_string(i), line);
    } else {
      expect(cols[i].empty(), "read_columns filled slot " + std::to_string(i), line);
    }
  }
}

// keres1, field_at, split_fields and commas_in: the fields of a naive split on ",".
void check_fields(std::string_view row, std::vector<std::string_view>& fields) {
  long long count = 1;
  for (char c : row) {
    count += c == ',';
  }
  const long long numbers[] = {LLONG_MIN, INT_MIN,   -1,    0,         1,       2,
                               3,         count - 1, count, count + 1, INT_MAX, LLONG_MAX};
  for (long long n : numbers) {
    if (n < INT_MIN || n > INT_MAX) {
      continue;  // keres1 takes an int
    }
    int k = static_cast<int>(n);
    std::string want = reference_field(row, n);
    std::string_view view = field_at(row, k);
    expect(view == want, "field_at(" + std::to_string(k) + ") differs from the model", row);
    expect(inside(view, row), "field_at(" + std::to_string(k) + ") is not a view into the row",
           row);
    expect(keres1(k, row) == want, "keres1(" + std::to_string(k) + ") differs from the model", row);
  }
  expect(commas_in(row) == static_cast<std::size_t>(count - 1), "commas_in differs from the model",
         row);
  const std::size_t counts[] = {0, 1, 2, static_cast<std::size_t>(count), SIZE_MAX};
  for (std::size_t wanted : counts) {
    split_fields(row, wanted, fields);
    std::size_t expected = wanted < static_cast<std::size_t>(count) ? wanted : count;
    expect(fields.size() == expected,
           "split_fields(" + std::to_string(wanted) + ") gave " + std::to_string(fields.size()) +
               " fields",
           row);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      expect(fields[i] == reference_field(row, static_cast<long long>(i + 1)) &&
                 inside(fields[i], row),
             "split_fields field " + std::to_string(i + 1) + " differs", row);
    }
  }
}

// read_relation_names, is_utf16, check_relation_names and slot_file against the model.
void check_names(std::string_view line) {
  relation_list list = read_relation_names(line);
  std::vector<std::string> want = model_names(line);
  expect(list.relation_count == static_cast<int>(want.size()) &&
             list.relation_names.size() == want.size() + 1 && list.relation_names[0].empty(),
         "read_relation_names counted " + std::to_string(list.relation_count) + ", the model " +
             std::to_string(want.size()),
         line);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::string& name = list.relation_names[i + 1];
    expect(name == want[i], "relation name " + std::to_string(i + 1) + " differs", line);
    expect(line.find(name) != std::string_view::npos,
           "relation name " + std::to_string(i + 1) + " is not in the line", line);
    expect(slot_file(list, static_cast<int>(i + 1)) == name + ".txt", "slot_file differs", line);
  }
  expect(slot_file(list, 0) == ".txt" && slot_file(list, list.relation_count + 1) == ".txt",
         "slot_file past the names is not \".txt\"", line);
  expect(is_utf16(line) == model_is_utf16(line), "is_utf16 differs from the model", line);
  std::string refused_name;
  bool refused = model_refuses_names(want, refused_name);
  result got = check_relation_names(list);
  expect(!got.ok() == refused,
         refused ? "a name the model refuses went through" : "a name the model takes was refused",
         line);
  expect(got.ok() || got.file == refused_name, "check_relation_names refused another name", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Slot 0 and the slots no parse has reached hold marks that no reader writes.
  columns cols{"slot 0", "old 1", "old 2", "old 3"};
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, feed == std::string_view::npos ? feed : feed - start);
    check_columns(line, cols);
    check_fields(line, fields);
    check_names(line);
    if (feed == std::string_view::npos) {
      return 0;
    }
    start = feed + 1;
  }
}
