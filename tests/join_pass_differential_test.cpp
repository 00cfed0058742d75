// Compares the indexed join pass, and whole runs, with a plain nested-loop
// join on many small random inputs. The reference below rereads the relation
// rows for every working row and compares the shared fields one pair at a
// time, so it shares no row loop and no matching with the pass.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dir_handle.h"
#include "join/join_pass.h"
#include "join/shared_columns.h"
#include "test_util.h"

namespace {

// The lines of a file as the line reader yields them: the text up to each
// line feed, then what follows the last one (empty when the file ends with a
// line feed).
std::vector<std::string> file_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char ch : text) {
    if (ch == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += ch;
    }
  }
  return lines;
}

// The data rows of a file: its lines after the header line, up to the first empty one.
std::vector<std::string> data_rows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    rows.push_back(lines[i]);
  }
  return rows;
}

// Returns the new "result.txt" after joining `working` with `relation`
// (nullopt: no relation file) in a nested loop. `cols` carries the column
// arrays from pass to pass as a run does.
std::string reference_pass(const std::string& working, const std::optional<std::string>& relation,
                           pass_columns& cols) {
  std::vector<std::string> work_lines = file_lines(working);
  int n_result = read_columns(work_lines[0], cols.result_columns);
  int n_relation = 0;
  std::vector<std::string> rel_rows;
  if (relation) {
    std::vector<std::string> rel_lines = file_lines(*relation);
    n_relation = read_columns(rel_lines[0], cols.relation_columns);
    rel_rows = data_rows(rel_lines);
  }
  kozos_list shared;
  int n_shared =
      find_shared(cols.result_columns, n_result, cols.relation_columns, n_relation, shared);

  std::string out =
      fejresz(cols.result_columns, n_result, cols.relation_columns, n_relation, shared, n_shared) +
      "\n";
  std::vector<std::string> work_rows = data_rows(work_lines);
  for (std::size_t w = 0; w < work_rows.size(); ++w) {
    const std::string& row = work_rows[w];
    if (w > 0 && row == work_rows[w - 1]) {
      continue;
    }
    for (const std::string& relrow : rel_rows) {
      if (n_shared == 0) {
        out += row + "," + relrow + "\n";
        continue;
      }
      bool match = true;
      for (int j = 1; j <= n_shared && match; ++j) {
        match = keres1(shared[j].result_col, row) == keres1(shared[j].relation_col, relrow);
      }
      if (!match) {
        continue;
      }
      std::string suffix;
      for (int l = 1; l <= n_relation; ++l) {
        bool paired = false;
        for (int j = 1; j <= n_shared; ++j) {
          paired = paired || shared[j].relation_col == l;
        }
        if (!paired) {
          suffix += "," + keres1(l, relrow);
        }
      }
      out += row + suffix + "\n";
    }
  }
  return out + "\n";
}

// Random pieces drawn from small alphabets, so that keys collide often.
struct generator {
  std::mt19937 rng{20240611};

  std::size_t below(std::size_t n) { return rng() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  // Column names, some of them repeated or empty.
  std::vector<std::string> names() {
    std::vector<std::string> out(below(5));
    for (std::string& name : out) {
      name = chance(5) ? "" : pick({"a", "b", "c", "d", "key"});
    }
    return out;
  }

  std::string header(const std::string& relation, const std::vector<std::string>& cols) {
    std::string text = relation + "(";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      text += (i > 0 ? ", " : "") + cols[i];
    }
    return text + ")";
  }

  // A non-empty data row of up to `width` + 2 fields, some empty.
  std::string row(std::size_t width) {
    std::size_t fields = 1 + below(width + 2);
    std::string text;
    for (std::size_t f = 0; f < fields; ++f) {
      text += (f > 0 ? "," : "") + pick({"", "1", "2", "x", "1", " 1", "xy"});
    }
    return text.empty() ? "2" : text;
  }

  // Up to `most` rows, with runs of equal adjacent rows.
  std::vector<std::string> rows(std::size_t width, std::size_t most) {
    std::vector<std::string> out(below(most + 1));
    for (std::size_t r = 0; r < out.size(); ++r) {
      out[r] = r > 0 && chance(20) ? out[r - 1] : row(width);
    }
    return out;
  }

  // A scratch file: header line, rows, and sometimes an ending other than a
  // line feed (none, or an empty line followed by rows that must be ignored).
  std::string file(const std::string& relation) {
    std::vector<std::string> cols = names();
    std::string text = header(relation, cols) + "\n";
    for (const std::string& r : rows(cols.size(), 8)) {
      text += r + "\n";
    }
    if (chance(10)) {
      text.pop_back();
    } else if (chance(10)) {
      text += "\n" + row(2) + "\n";
    }
    return text;
  }
};

TEST(JoinPassDifferential, MatchesANestedLoopOnRandomInputs) {
  generator gen;
  temp_dir dir;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string working = gen.file(gen.chance(50) ? "A" : "result");
    std::optional<std::string> relation;
    bool made = true;
    switch (gen.below(10)) {
      case 0:
        break;  // no relation file
      case 1:
        relation = gen.pick({"", "\n", "B()\n"});
        break;
      case 2:
        relation = gen.file("B");
        made = false;  // a file of that name that the run did not make
        break;
      default:
        relation = gen.file("B");
    }

    scratch_files scratch{open_dir(dir.path), {"result.txt"}};
    write_file(dir.path / "result.txt", native_lines(working));
    fs::remove(dir.path / "B.txt");
    if (relation) {
      write_file(dir.path / "B.txt", native_lines(*relation));
      if (made) {
        scratch.made.push_back("B.txt");
      }
    }
    pass_columns cols, ref_cols;
    result failed = join_pass("B.txt", scratch, cols);
    ASSERT_TRUE(failed.ok()) << failed.message();
    std::string expected =
        native_lines(reference_pass(working, made ? relation : std::nullopt, ref_cols));
    ASSERT_EQ(read_file(dir.path / "result.txt"), expected) << "working:\n"
                                                            << working << "relation:\n"
                                                            << relation.value_or("(none)");
  }
}

TEST(JoinPassDifferential, WholeRunsMatchAChainOfNestedLoops) {
  generator gen;
  gen.rng.seed(7);
  temp_dir dir;
  const std::vector<std::string> names{"A", "B", "C", "D"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::size_t listed = 3 + gen.below(2);
    std::size_t blocks = listed - (gen.chance(15) ? 1 : 0);  // a relation without a block
    std::string input = "rels(";
    for (std::size_t i = 0; i < listed; ++i) {
      input += (i > 0 ? "," : "") + names[i];
    }
    input += ")\n\n";
    std::vector<std::string> relation_files;
    for (std::size_t i = 0; i < blocks; ++i) {
      // Fewer names, so that successive relations share columns more often.
      std::vector<std::string> cols(1 + gen.below(3));
      for (std::string& name : cols) {
        name = gen.pick({"a", "b", "c", "key"});
      }
      std::string block = gen.header(names[i], cols) + "\n";
      for (const std::string& r : gen.rows(cols.size(), 6)) {
        block += r + "\n";
      }
      relation_files.push_back(block);
      input += (i > 0 ? "\n" : "") + block;
    }

    pass_columns ref_cols;
    std::string working = relation_files[0];
    for (std::size_t i = 1; i < listed; ++i) {
      std::optional<std::string> relation;
      if (i < blocks) {
        relation = relation_files[i];
      }
      working = reference_pass(working, relation, ref_cols);
    }
    // The input, the empty line that ends it, one more, then "result.txt" line by line.
    std::string expected = native_lines(input + "\n\n" + working + "\n");

    fs::remove(dir.path / "out.txt");
    write_file(dir.path / "in.txt", input);
    run_result r = run_in(dir.path, {"in.txt", "out.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(dir.path / "out.txt"), expected) << "input:\n" << input;
    ASSERT_EQ(list_dir(dir.path), (std::vector<std::string>{"in.txt", "out.txt"}));
  }
}

}  // namespace
