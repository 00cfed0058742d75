#include "join/join_pass.h"

#include <algorithm>

#include "formats/row.h"
#include "formats/scratch_names.h"
#include "io/line_reader.h"
#include "io/line_writer.h"
#include "join/relation_index.h"
#include "join/relation_rows.h"
#include "join/shared_columns.h"

namespace {

// How many working rows are taken from the working result at a time.
constexpr std::size_t kBatch = 64;

// How a pass finds the relation rows that a working row joins with.
enum class strategy {
  no_rows,        // no relation file: no working row gains a row
  cross_product,  // no shared column: every relation row, appended whole
  natural_join,   // the rows that agree on every shared column, by key
};

// What a pass knows once both header lines are read, and the relation's
// rows in the form its strategy reads them.
struct pass_setup {
  int n_result = 0;
  int n_relation = 0;
  kozos_list shared;
  int n_shared = 0;
  strategy how = strategy::no_rows;
  relation_rows rows;                // the relation for the cross product
  relation_index index;              // the relation for the natural join, by key
  std::vector<int> result_key_cols;  // the working column of each pair, in pair order
  std::size_t result_width = 0;      // the highest of them
  std::vector<int> unshared;         // the relation columns a joined row takes
  std::size_t relation_width = 0;    // the highest of them
};

// Returns the highest of `cols`, 0 when there is none.
std::size_t highest(const std::vector<int>& cols) {
  return cols.empty() ? 0 : static_cast<std::size_t>(*std::max_element(cols.begin(), cols.end()));
}

// Chooses how the relation's rows are found and reads them: all in file
// order for the cross product, indexed on the shared columns otherwise.
result choose_strategy(pass_setup& setup, const scratch_files& scratch, const std::string& name) {
  if (setup.n_shared == 0) {
    setup.how = strategy::cross_product;
    return load_relation(scratch, name, setup.rows);
  }
  setup.how = strategy::natural_join;
  std::vector<int> relation_key_cols;
  for (int j = 1; j <= setup.n_shared; ++j) {
    setup.result_key_cols.push_back(setup.shared[j].result_col);
    relation_key_cols.push_back(setup.shared[j].relation_col);
  }
  setup.result_width = highest(setup.result_key_cols);
  setup.unshared = unshared_columns(setup.n_relation, setup.shared, setup.n_shared);
  setup.relation_width = highest(setup.unshared);
  return setup.index.build(std::move(relation_key_cols));
}

// Reads the relation's header line, finds the shared columns and readies
// the relation's rows. A relation file that this run did not make counts as
// a relation without header or rows: nothing of it is read.
result set_up(const std::string& relation_file, const scratch_files& scratch, pass_columns& cols,
              pass_setup& setup) {
  bool have_relation = made_by_run(scratch, relation_file);
  if (have_relation) {
    std::string header;
    if (result failed = setup.index.read_header(scratch, relation_file, header); !failed.ok()) {
      return failed;
    }
    setup.n_relation = read_columns(header, cols.relation_columns);
  }
  setup.n_shared = find_shared(cols.result_columns, setup.n_result, cols.relation_columns,
                               setup.n_relation, setup.shared);
  return have_relation ? choose_strategy(setup, scratch, relation_file) : success();
}

// Writes each of `rows` once with each relation row appended whole after ",".
void write_cross(const pass_setup& setup, const std::vector<std::string_view>& rows,
                 line_writer& out) {
  for (std::string_view row : rows) {
    for (std::size_t r = 0; r < row_count(setup.rows); ++r) {
      out.write_line(row, ",", row_at(setup.rows, r));
    }
  }
}

// Room that write_natural reuses from batch to batch.
struct natural_buffers {
  std::vector<row_key> keys;
  std::vector<std::string_view> fields;
  std::string suffix;
};

// Writes each of `rows`, in order, once with the unshared fields of each
// relation row that agrees with it on every shared column, in file order.
void write_natural(const pass_setup& setup, const std::vector<std::string_view>& rows,
                   natural_buffers& room, line_writer& out) {
  std::vector<row_key>& keys = room.keys;
  std::vector<std::string_view>& fields = room.fields;
  std::string& suffix = room.suffix;
  keys.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    split_fields(rows[i], setup.result_width, fields);
    key_of(fields, setup.result_key_cols, keys[i]);
  }
  setup.index.visit_matches(keys, [&](std::size_t i, std::string_view relation_row) {
    split_fields(relation_row, setup.relation_width, fields);
    suffix.clear();
    for (int col : setup.unshared) {
      suffix += ',';
      suffix += field_or_empty(fields, col);
    }
    out.write_line(rows[i], suffix);
  });
}

// The working rows of "result.txt" after its header line, a batch at a
// time: up to the first empty line, each run of equal adjacent rows once.
struct working_rows {
  explicit working_rows(line_reader& reader) : in(reader) {}

  line_reader& in;
  std::vector<std::string_view> lines, rows;
  std::string previous;  // the last row taken, once the batch it came in is gone
  bool first = true;
  bool ended = false;
  std::uint64_t lines_read = 0;  // working lines read so far, skipped ones included

  // Takes the next batch into `rows`; returns false when none is left.
  bool next() {
    rows.clear();
    while (rows.empty() && !ended && in.read_batch(lines, kBatch)) {
      lines_read += lines.size();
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
    }
    if (!rows.empty()) {
      previous.assign(rows.back());
    }
    return !rows.empty();
  }
};

// The row loop: writes the joined rows of every working row to `out`.
result join_rows(line_reader& work, const pass_setup& setup, line_writer& out,
                 const pass_watch& watch) {
  working_rows batches(work);
  natural_buffers room;
  while (batches.next()) {
    if (watch) {
      watch({1 + batches.lines_read, work.consumed(), out.lines(), out.written(),
             setup.how == strategy::cross_product});
    }
    if (setup.how == strategy::cross_product) {
      write_cross(setup, batches.rows, out);
    } else if (setup.how == strategy::natural_join) {
      write_natural(setup, batches.rows, room, out);
    }
  }
  return work.status();
}

}  // namespace

result join_pass(const std::string& relation_file, scratch_files& scratch, pass_columns& cols,
                 const pass_watch& watch) {
  const std::string result_name(kResultFile);
  const std::string pass_name(kPassFile);

  line_reader work;
  if (result failed = open_scratch(scratch, result_name, work); !failed.ok()) {
    return failed;
  }
  std::string_view line;
  work.read(line);
  pass_setup setup;
  setup.n_result = read_columns(line, cols.result_columns);
  if (result failed = set_up(relation_file, scratch, cols, setup); !failed.ok()) {
    return failed;
  }

  line_writer out;
  if (result failed = create_scratch(scratch, pass_name, out); !failed.ok()) {
    return failed;
  }
  out.write_line(fejresz(cols.result_columns, setup.n_result, cols.relation_columns,
                         setup.n_relation, setup.shared, setup.n_shared));
  if (result failed = join_rows(work, setup, out, watch); !failed.ok()) {
    return failed;
  }
  work.close();

  // The empty line that ends the working result stops the next pass's rows.
  out.write_line("");
  if (result failed = out.close(); !failed.ok()) {
    return failed;
  }
  return move_scratch(scratch, pass_name, result_name);
}
