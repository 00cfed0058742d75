#include "run/output_check.h"

#include <algorithm>
#include <set>

#include "formats/scratch_names.h"
#include "io/file_place.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace {

// Whether `place` is in the working directory under one of `names`, as the
// file system compares names (on Windows without letter case).
bool is_scratch_place(const file_place& place, const scratch_files& scratch,
                      const std::set<std::string>& names) {
  std::string key = file_name_key(place.name);
  bool named = std::any_of(names.begin(), names.end(),
                           [&](const std::string& name) { return file_name_key(name) == key; });
  return named && same_directory(place.dir, scratch.dir);
}

// Whether `path`, as written or once its links are followed, stands in the
// working directory under one of `names`.
bool names_scratch_file(const user_file& file, const scratch_files& scratch,
                        const std::set<std::string>& names) {
  file_place place;
  if (!place_of(scratch.dir, file.path, place) && is_scratch_place(place, scratch, names)) {
    return true;
  }
  return !final_place_of(scratch.dir, file.path, place) && is_scratch_place(place, scratch, names);
}

// Returns what `file` is, after links; kind missing when that cannot be told.
file_status status_of(const user_file& file, const scratch_files& scratch) {
  file_status status;
  if (stat_name(scratch.dir, file.path, true, status)) {
    return file_status{};
  }
  return status;
}

// Whether `output`, once its links are followed, is a scratch file of a
// live natjoin run working in another folder.
bool output_of_live_run(const user_file& output, const scratch_files& scratch) {
  file_place place;
  return !final_place_of(scratch.dir, output.path, place) &&
         !same_directory(place.dir, scratch.dir) && held_by_live_run(place.dir, place.name);
}

}  // namespace

result check_output_path(const user_file& input, const user_file& output, const relation_list& list,
                         const scratch_files& scratch) {
  if (std::string problem = output_name_problem(output.name); !problem.empty()) {
    return fail(output.name,
                "output file name " + problem + ": the output would go to the device, not a file");
  }
  file_status out = status_of(output, scratch);
  if (same_file(status_of(input, scratch), out)) {
    return fail(output.name, "output file is the input file");
  }
  if (names_scratch_file(output, scratch, scratch_names(list))) {
    return fail(output.name, "output file would be one of natjoin's scratch files");
  }
  switch (out.kind) {
    case file_kind::directory:
    case file_kind::block_device:
    case file_kind::socket:
    case file_kind::other:
      return result{output.name,
                    "is " + kind_text(out.kind) +
                        "; the output can only be a regular file, a FIFO or a character device",
                    true, failure_kind::other};
    case file_kind::regular:
      if (output_of_live_run(output, scratch)) {
        return fail(output.name,
                    "output file is a scratch file of a natjoin run working in that folder; "
                    "writing it would spoil that run: wait until it ends or choose another name");
      }
      // The output is written under another name and renamed over this
      // file, which needs only the directory's permission: a file the user
      // has write-protected would be replaced without this check.
      if (std::error_code error = check_write_access(scratch.dir, output.path)) {
        return result{output.name, error.message(), true, failure_kind::other};
      }
      return success();
    default:
      return success();
  }
}

result check_input_path(const user_file& input, const relation_list& list,
                        const scratch_files& scratch) {
  std::set<std::string> names = scratch_names(list);
  file_status in = status_of(input, scratch);
  bool taken = names_scratch_file(input, scratch, names);
  for (auto name = names.begin(); !taken && name != names.end(); ++name) {
    file_status there;
    taken = !stat_name(scratch.dir, *name, false, there) && same_file(in, there);
  }
  if (taken) {
    return fail(input.name,
                "input file is one of natjoin's scratch files in the working directory; rename it "
                "or run natjoin in another directory");
  }
  return success();
}

result check_output_pattern(const user_file& output, const std::string& pattern,
                            const scratch_files& scratch) {
  file_status status;
  if (pattern.empty() || stat_name(scratch.dir, output.path, false, status) ||
      status.kind == file_kind::missing) {
    return success();
  }
  return fail(output.name, "output file is a match of the pattern '" + pattern +
                               "' and already exists; natjoin writes over an existing file "
                               "only when its name is typed out");
}
