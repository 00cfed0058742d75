/*
 * Gives the tests temporary directories, whole-file access and two ways to run natjoin: run_in
 * calls it in this process, run_binary starts the built program through run_program. Both return a
 * run_result, so a test can check either in the same manner. The in-process runs share one pause
 * counter, so they must not overlap.
 */
#include "test_util.h"

#include "io/result.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "dir_handle.h"
#include "io/utf8_path.h"
#include "join/relation_index.h"
#include "platform/line_end.h"
#include "run/run.h"
#include "support/process.h"

temp_dir::temp_dir() {
  // One generator serves the whole process, so later directories continue its sequence rather than
  // reseeding.
  static std::mt19937_64 random{std::random_device{}()};
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("natjoin-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {  // false when the name is taken
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
  std::error_code error;
  // Give back write access that a test took away, so everything can go.
  for (auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_directory(error)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty or unopened file buffer adds nothing, so such a file reads as an empty
  // string.
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  // Directory iteration has no set order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string native_lines(std::string_view text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') {
      // Just the line feed is replaced, so a carriage return already in the text stays.
      lines += kLineEnd;
    } else {
      lines += c;
    }
  }
  return lines;
}

namespace {
int pause_count = 0;
void count_pause() {
  ++pause_count;
}
}  // namespace

run_result run_in(const fs::path& dir, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  console con{out, err, count_pause};
  pause_count = 0;
  run_result result;
  std::vector<std::string> command{"natjoin"};
  command.insert(command.end(), args.begin(), args.end());
  result.status = run({command, {}}, open_dir(dir), con);
  result.out = out.str();
  result.err = err.str();
  result.pauses = pause_count;
  return result;
}

run_result run_binary(const fs::path& dir, const std::vector<std::string>& args,
                      const run_options& options) {
  return run_program(NATJOIN_BINARY, dir, args, options);
}

run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options) {
  process_output done = run_process(program, dir, args, options);
  // pauses is left as initialized, since just the status and the two texts are copied.
  run_result result;
  result.status = done.status;
  result.out = std::move(done.out);
  result.err = std::move(done.err);
  return result;
}

std::pair<std::string, std::string> colliding_keys() {
  // Among a few hundred thousand keys two 32-bit hashes almost surely meet.
  std::unordered_map<std::uint32_t, std::string> seen;
  // At 300,000 keys there are about 4.5e10 pairs over 2^32 hashes, roughly 10 expected meetings,
  // so the limit of 2,000,000 leaves ample room.
  for (int i = 0; i < 2000000; ++i) {
    std::string key = "k" + std::to_string(i);
    // emplace keeps the earlier key when the hash is present, so the returned pair holds two
    // different numbers.
    auto [it, fresh] = seen.emplace(key_hash({key}), key);
    if (!fresh) {
      return {it->second, key};
    }
  }
  throw std::runtime_error("no two keys with the same hash");
}

::testing::AssertionResult is_ok(const result& r) {
  if (r.ok()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << r.message();
}
