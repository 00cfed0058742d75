#include "join/join_pass.h"

#include <algorithm>

#include "formats/line_reader.h"
#include "formats/line_writer.h"
#include "join/relation_index.h"
#include "join/shared_columns.h"

namespace {

// Writes `row` once with each relation row appended whole after ",".
void write_cross(line_writer& out, std::string_view row, const relation_rows& rel) {
  for (std::size_t r = 0; r < row_count(rel); ++r) {
    out.write_line(row, ",", row_at(rel, r));
  }
}

// How a pass turns one working row into its joined rows.
struct natural_join {
  relation_index index;
  std::vector<int> result_key_cols;  // the working column of each pair, in pair order
  std::size_t result_width = 0;      // the highest of them
  std::vector<int> unshared;         // the relation columns a joined row takes
  std::size_t relation_width = 0;    // the highest of them
  std::vector<std::string_view> fields, key, relation_fields;
  std::string suffix;
};

void prepare(natural_join& join, const relation_rows& rel, const kozos_list& shared, int n_shared,
             int n_relation) {
  std::vector<int> relation_key_cols;
  for (int j = 1; j <= n_shared; ++j) {
    join.result_key_cols.push_back(shared[j].result_col);
    relation_key_cols.push_back(shared[j].relation_col);
  }
  join.result_width = static_cast<std::size_t>(
      *std::max_element(join.result_key_cols.begin(), join.result_key_cols.end()));
  join.unshared = unshared_columns(n_relation, shared, n_shared);
  join.relation_width = join.unshared.empty() ? 0 : static_cast<std::size_t>(join.unshared.back());
  build_index(rel, std::move(relation_key_cols), join.index);
}

// Writes `row` followed by the unshared fields of each relation row whose key matches it.
void write_matches(natural_join& join, line_writer& out, std::string_view row,
                   const relation_rows& rel) {
  split_fields(row, join.result_width, join.fields);
  join.key.clear();
  for (int col : join.result_key_cols) {
    join.key.push_back(static_cast<std::size_t>(col) <= join.fields.size() ? join.fields[col - 1]
                                                                           : std::string_view());
  }
  for (std::uint32_t r = find_key(join.index, rel, join.key); r != 0; r = join.index.next[r - 1]) {
    split_fields(row_at(rel, r - 1), join.relation_width, join.relation_fields);
    join.suffix.clear();
    for (int col : join.unshared) {
      join.suffix += ',';
      if (static_cast<std::size_t>(col) <= join.relation_fields.size()) {
        join.suffix += join.relation_fields[col - 1];
      }
    }
    out.write_line(row, join.suffix);
  }
}

}  // namespace

outcome join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols) {
  const std::string result_name(kResultFile);
  const std::string pass_name(kPassFile);

  line_reader work;
  if (!work.open(scratch_path(scratch, result_name), false)) {
    return open_failure(result_name, work.error());
  }
  std::string_view line;
  work.read(line);
  int n_result = read_columns(line, cols.result_columns);

  relation_rows rel;
  int n_relation = 0;
  if (made_by_run(scratch, relation_file)) {
    if (auto failed = load_relation(scratch_path(scratch, relation_file), relation_file, rel)) {
      return failed;
    }
    if (row_count(rel) > kMaxIndexedRows) {
      return failure{relation_file, "relation has more rows than natjoin can index"};
    }
    n_relation = read_columns(rel.header, cols.relation_columns);
  }

  kozos_list shared;
  int n_shared =
      find_shared(cols.result_columns, n_result, cols.relation_columns, n_relation, shared);

  line_writer out;
  if (auto failed = create_scratch(scratch, pass_name, out)) {
    return failed;
  }
  out.write_line(
      fejresz(cols.result_columns, n_result, cols.relation_columns, n_relation, shared, n_shared));

  natural_join join;
  if (n_shared > 0) {
    prepare(join, rel, shared, n_shared, n_relation);
  }
  // A run of equal adjacent working rows is joined once, at its first row.
  std::string previous;
  bool first = true;
  while (work.read(line) && !line.empty()) {
    if (!first && line == previous) {
      continue;
    }
    if (n_shared == 0) {
      write_cross(out, line, rel);
    } else {
      write_matches(join, out, line, rel);
    }
    previous.assign(line);
    first = false;
  }
  if (work.failed()) {
    return read_failure(result_name, work.error());
  }
  work.close();

  // The empty line that ends the working result stops the next pass's rows.
  out.write_line("");
  if (!out.close()) {
    return write_failure(pass_name, out.error());
  }
  return move_scratch(scratch, pass_name, result_name);
}
