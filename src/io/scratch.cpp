#include "io/scratch.h"

#include <algorithm>

#include "io/utf8_path.h"
#include "platform/signals.h"

bool made_by_run(const scratch_files& scratch, std::string_view name) {
  return std::find(scratch.made.begin(), scratch.made.end(), name) != scratch.made.end();
}

namespace {

// Keeps the record that an interruption removes in step with `made`.
void record(const scratch_files& scratch) {
  record_scratch_files(scratch.dir, scratch.made);
}

result create_failure(const std::string& name, std::error_code error) {
  if (error == std::errc::file_exists) {
    return fail(name,
                "already exists in the working directory (perhaps left by an interrupted run); "
                "natjoin never overwrites a file it did not make: move it away or run natjoin in "
                "another directory");
  }
  return fail(name, "cannot create scratch file: " + error.message());
}

}  // namespace

result create_scratch(scratch_files& scratch, const std::string& name, line_writer& out) {
  bool ours = made_by_run(scratch, name);
  create_mode how = ours ? create_mode::truncate : create_mode::exclusive;
  scratch.made.reserve(scratch.made.size() + 1);  // no allocation between making and listing
  interrupt_guard guard;
  if (!out.create(scratch.dir, utf8_path(name), name, how, kScratchMode).ok()) {
    return create_failure(name, out.error());
  }
  if (!ours) {
    scratch.made.push_back(name);
    record(scratch);
  }
  return success();
}

result create_spill(scratch_files& scratch, line_writer& out, std::string& name) {
  scratch.made.reserve(scratch.made.size() + 1);
  interrupt_guard guard;
  if (result failed = out.create_temporary(scratch.dir, "", kScratchMode, name); !failed.ok()) {
    return fail(".",
                "cannot create a spill file in the working directory: " + out.error().message());
  }
  scratch.made.push_back(name);
  record(scratch);
  return success();
}

void remove_now(scratch_files& scratch, const std::string& name) {
  interrupt_guard guard;
  if (remove_name(scratch.dir, utf8_path(name))) {
    return;
  }
  std::erase(scratch.made, name);
  record(scratch);
}

result open_scratch(const scratch_files& scratch, const std::string& name, line_reader& in) {
  return in.open(scratch.dir, utf8_path(name), name, false);
}

result link_scratch(scratch_files& scratch, const std::string& from, const std::string& to,
                    bool& linked) {
  linked = false;
  scratch.made.reserve(scratch.made.size() + 1);
  interrupt_guard guard;
  std::error_code error = link_name(scratch.dir, from, to);
  if (error == std::errc::file_exists) {
    return create_failure(to, error);
  }
  if (error) {
    return success();  // no link here: the caller copies instead
  }
  linked = true;
  scratch.made.push_back(to);
  record(scratch);
  return success();
}

result move_scratch(scratch_files& scratch, const std::string& from, const std::string& to) {
  scratch.made.reserve(scratch.made.size() + 1);
  interrupt_guard guard;
  // A rename over a file makes some file systems (ext4) start writing the
  // renamed file to the disk at once, to keep the replaced file's contents
  // safe. A scratch file needs no such care, and that writing would only
  // hold up the run: the file it replaces is removed first. Should that
  // fail, the rename replaces it all the same.
  if (made_by_run(scratch, to)) {
    static_cast<void>(remove_name(scratch.dir, utf8_path(to)));
  }
  if (std::error_code error = rename_name(scratch.dir, utf8_path(from), utf8_path(to))) {
    return fail(from, "cannot rename to '" + to + "': " + error.message());
  }
  std::erase(scratch.made, from);
  if (!made_by_run(scratch, to)) {
    scratch.made.push_back(to);
  }
  record(scratch);
  return success();
}

std::vector<std::string> remove_scratch(scratch_files& scratch,
                                        const std::vector<std::string_view>& first) {
  auto rank = [&](const std::string& name) {
    return std::find(first.begin(), first.end(), name) - first.begin();
  };
  std::stable_sort(scratch.made.begin(), scratch.made.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  std::vector<std::string> errors;
  while (!scratch.made.empty()) {
    interrupt_guard guard;
    if (std::error_code error = remove_name(scratch.dir, utf8_path(scratch.made.front()))) {
      errors.push_back(error.message());
    }
    scratch.made.erase(scratch.made.begin());
    record(scratch);
  }
  return errors;
}

std::uint64_t scratch_size(const scratch_files& scratch, const std::string& name) {
  file_status status;
  if (stat_name(scratch.dir, name, false, status)) {
    return 0;
  }
  return status.size;
}
