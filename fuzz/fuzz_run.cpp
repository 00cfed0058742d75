// Fuzz target: a whole natjoin run on the fuzzer's bytes as the input file.
//
// Each input runs in-process (run_in) in a fresh temporary directory, with
// string streams for the console and a pause that only counts. The run
// must return a documented status, leave the input (and any file that was
// there before) byte for byte as it was, leave nothing behind but the output
// file on status 0, print what README.md says for that status (after any
// warnings about the input), and write an output file that begins with the
// input's lines and equals the one the plain model in model.cpp gives, which
// ignores the warnings: a warning never changes the output file.
//
// The first byte may pick a variant of the command line: when it is one of
// the control bytes 1 to 7 it is not part of the input file (see `variant`).
// Any other input runs as "natjoin in.txt out.txt".

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model.h"
#include "run/run.h"
#include "support/files.h"
#include "support/run_in.h"
#include "support/temp_dir.h"

namespace {

// The working result past which an input is not run: a join can grow far
// beyond its input (a cross product of a few relations of a few rows).
constexpr std::size_t kLimit = 1 << 20;

enum class variant {
  plain,           // natjoin in.txt out.txt
  output_result,   // 1: the output is "result.txt"
  output_pass,     // 2: the output is "./res.txt"
  output_first,    // 3: the output is the first relation's scratch file
  output_input,    // 4: the output is "./in.txt", the input itself
  output_missing,  // 5: the output is in a directory that does not exist
  taken,           // 6: a file of the user's bears a scratch name
  output_earlier,  // 7: an earlier output file is in the way
};

// The directory of the run under way, removed before a failure aborts.
const temp_dir* current = nullptr;

// Prints what was wrong, removes the run's directory and aborts.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_run: %s\n", what.c_str());
  std::error_code error;
  if (current != nullptr) {
    fs::remove_all(current->path, error);
  }
  std::abort();
}

void expect(bool holds, const std::string& what) {
  if (!holds) {
    fail(what);
  }
}

// Returns `text` with control bytes and quotes escaped, to show it on one line.
std::string shown(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Returns the scratch file of the first relation the input names, when the
// user can make a file of that name beside "in.txt".
std::string first_relation_file(const std::string& input) {
  std::vector<std::string> names = model_names(reference_lines(input, true)[0]);
  std::string file = (names.empty() ? "" : names[0]) + ".txt";
  bool plain = file.find('/') == std::string::npos && file.find('\0') == std::string::npos &&
               file.size() <= 255 && file != "in.txt";
  return plain ? file : "res.txt";
}

// One run: its arguments, the files that are there before it, and the model's view.
struct run_case {
  variant kind = variant::plain;
  std::string output_arg = "out.txt";
  file_tree before;  // the directory before the run
  model_setup setup;
};

run_case make_case(const std::uint8_t* data, std::size_t size) {
  run_case c;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] >= 1 && input[0] <= 7) {
    c.kind = static_cast<variant>(input[0]);
    input.erase(0, 1);
  }
  c.setup.input = input;
  c.setup.output = "out.txt";
  c.before["in.txt"] = input;
  switch (c.kind) {
    case variant::plain:
      break;
    case variant::output_result:
      c.output_arg = c.setup.output = "result.txt";
      break;
    case variant::output_pass:
      c.output_arg = "./res.txt";
      c.setup.output = "res.txt";
      break;
    case variant::output_first:
      c.output_arg = c.setup.output = first_relation_file(input);
      break;
    case variant::output_input:
      c.output_arg = "./in.txt";
      c.setup.output = "in.txt";
      break;
    case variant::output_missing:
      c.output_arg = "missing/out.txt";
      c.setup.output_here = false;
      break;
    case variant::taken: {
      const char* names[] = {"res.txt", "result.txt", nullptr};
      const char* name = names[input.size() % 3];
      c.before[name != nullptr ? name : first_relation_file(input)] = "the user's own\r\nbytes";
      break;
    }
    case variant::output_earlier:
      c.before["out.txt"] = "an earlier output file\n";
      break;
  }
  for (const auto& [name, content] : c.before) {
    c.setup.taken.insert(name);
  }
  return c;
}

// Returns whether `line` is a warning about the input "in.txt": one about
// a line of it, or the one that counts the warnings not shown.
bool is_warning(const std::string& line) {
  const std::string about = "natjoin: warning: 'in.txt'";
  if (line.rfind(about, 0) != 0) {
    return false;
  }
  std::string rest = line.substr(about.size());
  if (rest.rfind(" line ", 0) == 0) {
    std::size_t digits = rest.find_first_not_of("0123456789", 6);
    return digits > 6 && digits != std::string::npos && rest.compare(digits, 2, ": ") == 0;
  }
  return rest.starts_with(": ") && rest.ends_with(" not shown");
}

// Checks what the run printed for `status`: on standard error, warnings
// about the input first (at most 20 and the line that counts the others),
// then, when the run failed, one line "natjoin: 'FILE': REASON".
// No control byte but the line feeds.
void check_messages(int status, int pauses, const std::string& out, const std::string& err) {
  expect(pauses == 0, "the run paused " + std::to_string(pauses) + " times");
  expect(out.empty(), "unexpected standard output " + shown(out));
  expect(err.empty() || err.back() == '\n', "standard error ends inside a line: " + shown(err));
  expect(std::none_of(err.begin(), err.end(),
                      [](char c) {
                        auto byte = static_cast<unsigned char>(c);
                        return (byte < 0x20 && c != '\n') || byte == 0x7f;
                      }),
         "a control byte reached standard error: " + shown(err));
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    lines.push_back(err.substr(start, end - start));
  }
  std::size_t warnings = 0;
  while (warnings < lines.size() && is_warning(lines[warnings])) {
    ++warnings;
  }
  expect(warnings <= 21, std::to_string(warnings) + " warning lines: " + shown(err));
  std::size_t left = lines.size() - warnings;
  if (status == kSuccess) {
    expect(left == 0, "status 0 with standard error " + shown(err));
    return;
  }
  bool one_line = left == 1 && lines.back().rfind("natjoin: '", 0) == 0;
  expect(one_line, "status " + std::to_string(status) +
                       " wants warnings and then one line \"natjoin: 'FILE': REASON\" on "
                       "standard error, got " +
                       shown(err));
}

// Returns the input's lines each ended by a line feed: what the output file begins with.
std::string input_lines(const std::string& input) {
  std::vector<std::string> lines = reference_lines(input, true);
  if (lines.back().empty()) {
    lines.pop_back();  // what follows the last line feed, when nothing does
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_case c = make_case(data, size);
  model_result want = model_run(c.setup, kLimit);
  if (want.too_big) {
    return -1;  // not worth keeping: the output alone would take too long
  }

  temp_dir dir;
  current = &dir;
  write_tree(dir.path, c.before);
  // The least memory budget or a larger one; the input's size picks it. The
  // join passes of inputs this small go through spill files only in the
  // join pass tests, which give the passes smaller budgets than a run takes.
  static const char* const kBudgets[] = {"1M", "64M"};
  setenv("NATJOIN_MEMORY", kBudgets[size % 2], 1);
  run_result r = run_in(dir.path, {"in.txt", c.output_arg});
  int status = r.status;

  expect(status >= 0 && status <= 4, "undocumented status " + std::to_string(status));
  expect(status != kNoInput, "status 2 although in.txt is there");
  expect(status == want.status, "status " + std::to_string(status) + ", the model says " +
                                    std::to_string(want.status) + "; standard error " +
                                    shown(r.err));
  check_messages(status, r.pauses, r.out, r.err);

  file_tree after = read_tree(dir.path);
  file_tree expected = c.before;
  std::string output_name = c.setup.output;
  if (status == kSuccess) {
    auto written = after.find(output_name);
    expect(written != after.end(), "status 0 but no output file " + output_name);
    const std::string& output = written->second;
    std::string lines = input_lines(c.setup.input);
    expect(output.compare(0, lines.size(), lines) == 0,
           "the output file does not begin with the input's lines: " + shown(output));
    // The model knows nothing of warnings: whatever natjoin warned about,
    // the output file is the one it gives.
    expect(output == want.output, "output file " + shown(output) + "\n  the model gives " +
                                      shown(want.output) + "\n  standard error " + shown(r.err));
    expected[output_name] = output;
  }
  for (const auto& [name, content] : after) {
    auto was = expected.find(name);
    expect(was != expected.end(), "the run left " + shown(name) + " behind");
    expect(content == was->second, shown(name) + " changed: " + shown(content));
  }
  for (const auto& [name, content] : expected) {
    expect(after.count(name) > 0, "the run removed " + shown(name));
  }
  current = nullptr;
  return 0;
}
