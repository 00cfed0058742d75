#include "io/scratch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/utf8_path.h"
#include "platform/streams.h"

std::filesystem::path scratch_path(const scratch_files& scratch, std::string_view name) {
  return scratch.dir / utf8_path(name);
}

bool made_by_run(const scratch_files& scratch, std::string_view name) {
  return std::find(scratch.made.begin(), scratch.made.end(), name) != scratch.made.end();
}

namespace {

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
  if (!out.create(scratch_path(scratch, name), !ours)) {
    return create_failure(name, out.error());
  }
  if (!ours) {
    scratch.made.push_back(name);
  }
  return success();
}

result link_scratch(scratch_files& scratch, const std::string& from, const std::string& to,
                    bool& linked) {
  linked = false;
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
  return success();
}

result move_scratch(scratch_files& scratch, const std::string& from, const std::string& to) {
  std::error_code error = rename_replacing(scratch_path(scratch, from), scratch_path(scratch, to));
  if (error) {
    return fail(from, std::string("cannot rename to '") + to + "': " + error.message());
  }
  std::erase(scratch.made, from);
  if (!made_by_run(scratch, to)) {
    scratch.made.push_back(to);
  }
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
  for (const std::string& name : scratch.made) {
    if (std::error_code error = remove_file(scratch_path(scratch, name))) {
      errors.push_back(error.message());
    }
  }
  scratch.made.clear();
  return errors;
}
