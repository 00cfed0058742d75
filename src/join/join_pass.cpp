#include "join/join_pass.h"

#include <algorithm>

#include "formats/scratch_names.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "join/relation_index.h"
#include "join/shared_columns.h"

namespace {

// Writes `row` once with each relation row appended whole after ",".
void write_cross(line_writer& out, std::string_view row, const relation_rows& rel) {
  for (std::size_t r = 0; r < row_count(rel); ++r) {
    out.write_line(row, ",", row_at(rel, r));
  }
}

// Returns the header line of a relation's scratch file in `header`.
result read_header(const scratch_files& scratch, const std::string& name, std::string& header) {
  line_reader in;
  if (result failed = open_scratch(scratch, name, in); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  in.read(line);
  if (in.failed()) {
    return in.status();
  }
  header.assign(line);
  return success();
}

// How many working rows are taken from the working result at a time.
constexpr std::size_t kBatch = 64;
// How many rows ahead each step of a lookup is taken.
constexpr std::size_t kDistance = 8;

// How a pass turns working rows into their joined rows.
struct natural_join {
  relation_index index;
  std::vector<int> result_key_cols;  // the working column of each pair, in pair order
  std::size_t result_width = 0;      // the highest of them
  std::vector<int> unshared;         // the relation columns a joined row takes
  std::size_t relation_width = 0;    // the relation fields a joined row needs, key included
  std::vector<std::string_view> fields, relation_fields;
  std::vector<std::string_view> keys[kBatch];
  std::uint32_t hashes[kBatch] = {};
  std::string suffix;
};

result prepare(natural_join& join, const scratch_files& scratch, const std::string& name,
               const kozos_list& shared, int n_shared, int n_relation) {
  std::vector<int> relation_key_cols;
  for (int j = 1; j <= n_shared; ++j) {
    join.result_key_cols.push_back(shared[j].result_col);
    relation_key_cols.push_back(shared[j].relation_col);
  }
  join.result_width = static_cast<std::size_t>(
      *std::max_element(join.result_key_cols.begin(), join.result_key_cols.end()));
  join.unshared = unshared_columns(n_relation, shared, n_shared);
  join.relation_width = static_cast<std::size_t>(
      *std::max_element(relation_key_cols.begin(), relation_key_cols.end()));
  if (!join.unshared.empty()) {
    join.relation_width =
        std::max(join.relation_width, static_cast<std::size_t>(join.unshared.back()));
  }
  return build_index(scratch, name, std::move(relation_key_cols), join.index);
}

// Sets `key` to the key of working row `row`.
void working_key(natural_join& join, std::string_view row, std::vector<std::string_view>& key) {
  split_fields(row, join.result_width, join.fields);
  key.clear();
  for (int col : join.result_key_cols) {
    key.push_back(static_cast<std::size_t>(col) <= join.fields.size() ? join.fields[col - 1]
                                                                      : std::string_view());
  }
}

// Writes `row` followed by the unshared fields of each relation row of the
// group at `at` whose key is `key`.
void write_group(natural_join& join, line_writer& out, std::string_view row,
                 const std::vector<std::string_view>& key, std::uint64_t at) {
  std::string_view relation_row;
  while (at != 0 && next_in_group(join.index, at, relation_row)) {
    split_fields(relation_row, join.relation_width, join.relation_fields);
    if (!has_key(join.index, join.relation_fields, key)) {
      continue;
    }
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

// Writes the joined rows of working rows `rows`, in their order. A lookup in
// a large relation mostly waits for memory, so the lookup of each row is
// begun in steps, kDistance rows apart, ahead of the row being written.
void write_matches(natural_join& join, line_writer& out,
                   const std::vector<std::string_view>& rows) {
  std::size_t n = rows.size();
  for (std::size_t t = 0; t < n + kLookupSteps * kDistance; ++t) {
    if (t < n) {
      working_key(join, rows[t], join.keys[t]);
      join.hashes[t] = key_hash(join.keys[t]);
    }
    for (int step = 0; step < kLookupSteps; ++step) {
      std::size_t lag = step * kDistance;
      if (t >= lag && t - lag < n) {
        prefetch_lookup(join.index, join.hashes[t - lag], step);
      }
    }
    std::size_t lag = kLookupSteps * kDistance;
    if (t >= lag && t - lag < n) {
      std::size_t i = t - lag;
      write_group(join, out, rows[i], join.keys[i], find_group(join.index, join.hashes[i]));
    }
  }
}

}  // namespace

result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols) {
  const std::string result_name(kResultFile);
  const std::string pass_name(kPassFile);

  line_reader work;
  if (result failed = open_scratch(scratch, result_name, work); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  work.read(line);
  int n_result = read_columns(line, cols.result_columns);

  // A relation file that this run did not make counts as a relation
  // without header or rows.
  bool have_relation = made_by_run(scratch, relation_file);
  int n_relation = 0;
  if (have_relation) {
    std::string header;
    if (result failed = read_header(scratch, relation_file, header); !failed.ok()) {
      return failed;
    }
    n_relation = read_columns(header, cols.relation_columns);
  }

  kozos_list shared;
  int n_shared =
      find_shared(cols.result_columns, n_result, cols.relation_columns, n_relation, shared);

  // The cross product takes every relation row in turn; the natural join
  // looks rows up by key.
  relation_rows rel;
  natural_join join;
  if (have_relation && n_shared == 0) {
    if (result failed = load_relation(scratch, relation_file, rel); !failed.ok()) {
      return failed;
    }
  } else if (have_relation) {
    if (result failed = prepare(join, scratch, relation_file, shared, n_shared, n_relation);
        !failed.ok()) {
      return failed;
    }
  }

  line_writer out;
  if (result failed = create_scratch(scratch, pass_name, out); !failed.ok()) {
    return failed;
  }
  out.write_line(
      fejresz(cols.result_columns, n_result, cols.relation_columns, n_relation, shared, n_shared));

  // A run of equal adjacent working rows is joined once, at its first row;
  // the rows end at the first empty line.
  std::vector<std::string_view> lines, rows;
  std::string previous;
  bool first = true;
  bool ended = false;
  while (!ended && work.read_batch(lines, kBatch)) {
    rows.clear();
    for (std::string_view row : lines) {
      if (row.empty()) {
        ended = true;
        break;
      }
      if (!first && row == (rows.empty() ? std::string_view(previous) : rows.back())) {
        continue;
      }
      rows.push_back(row);
      first = false;
    }
    if (rows.empty()) {
      continue;
    }
    if (n_shared == 0) {
      for (std::string_view row : rows) {
        write_cross(out, row, rel);
      }
    } else {
      write_matches(join, out, rows);
    }
    previous.assign(rows.back());
  }
  if (work.failed()) {
    return work.status();
  }
  work.close();

  // The empty line that ends the working result stops the next pass's rows.
  out.write_line("");
  if (result failed = out.close(); !failed.ok()) {
    return failed;
  }
  return move_scratch(scratch, pass_name, result_name);
}
