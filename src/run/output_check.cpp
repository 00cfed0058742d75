#include "run/output_check.h"

#include <set>

#include "formats/scratch_names.h"
#include "io/utf8_path.h"
#include "platform/file_names.h"

namespace fs = std::filesystem;

namespace {

// Whether `path` stands in `dir` under one of `names`, compared as the file
// system compares names (by their file_name_key).
bool names_one_of(const fs::path& path, const fs::path& dir, const std::set<std::string>& names) {
  std::error_code error;
  fs::path parent = fs::weakly_canonical(path.parent_path(), error);
  if (error || file_name_key(utf8_text(parent)) != file_name_key(utf8_text(dir))) {
    return false;
  }
  std::string file = file_name_key(utf8_text(path.filename()));
  for (const std::string& name : names) {
    if (file_name_key(name) == file) {
      return true;
    }
  }
  return false;
}

}  // namespace

result check_output_path(const user_file& input, const user_file& output, const relation_list& list,
                         const scratch_files& scratch) {
  std::error_code error;
  if (fs::equivalent(input.path, output.path, error)) {
    return fail(output.name, "output file is the input file");
  }
  std::set<std::string> names = scratch_names(list);
  fs::path dir = fs::weakly_canonical(scratch.dir, error);
  if (error) {
    dir = scratch.dir;
  }
  fs::path resolved = fs::weakly_canonical(output.path, error);
  if (names_one_of(output.path, dir, names) || (!error && names_one_of(resolved, dir, names))) {
    return fail(output.name, "output file would be one of natjoin's scratch files");
  }
  return success();
}
