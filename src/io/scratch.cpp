#include "io/scratch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/signals.h"

std::filesystem::path scratch_path(const scratch_files& scratch, std::string_view name) {
  return scratch.dir / std::filesystem::path(std::string(name));
}

bool made_by_run(const scratch_files& scratch, std::string_view name) {
  return std::find(scratch.made.begin(), scratch.made.end(), name) != scratch.made.end();
}

namespace {

// Keeps the record that an interruption removes in step with `made`.
void record(const scratch_files& scratch) {
  directory dir;
  if (!scratch.made.empty()) {
    [[maybe_unused]] std::error_code ignored = open_directory(directory{}, scratch.dir, dir);
  }
  record_scratch_files(dir, scratch.made);
}

result create_failure(const std::string& name, int error) {
  std::string reason = "cannot create scratch file: ";
  reason += std::strerror(error);
  if (error == EEXIST) {
    reason += "; natjoin never overwrites a file it did not make";
  }
  return fail(name, reason);
}

}  // namespace

result create_scratch(scratch_files& scratch, const std::string& name, line_writer& out) {
  bool ours = made_by_run(scratch, name);
  scratch.made.reserve(scratch.made.size() + 1);  // no allocation between making and listing
  interrupt_guard guard;
  if (!out.create(scratch_path(scratch, name), !ours)) {
    return create_failure(name, out.error());
  }
  if (!ours) {
    scratch.made.push_back(name);
    record(scratch);
  }
  return success();
}

result link_scratch(scratch_files& scratch, const std::string& from, const std::string& to,
                    bool& linked) {
  linked = false;
  scratch.made.reserve(scratch.made.size() + 1);
  interrupt_guard guard;
  std::error_code error;
  std::filesystem::create_hard_link(scratch_path(scratch, from), scratch_path(scratch, to), error);
  if (error == std::errc::file_exists) {
    return create_failure(to, EEXIST);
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
  errno = 0;
  if (std::rename(scratch_path(scratch, from).c_str(), scratch_path(scratch, to).c_str()) != 0) {
    return fail(from, std::string("cannot rename to '") + to + "': " + std::strerror(errno));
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
    errno = 0;
    if (std::remove(scratch_path(scratch, scratch.made.front()).c_str()) != 0) {
      errors.push_back(std::strerror(errno));
    }
    scratch.made.erase(scratch.made.begin());
    record(scratch);
  }
  return errors;
}
