/*
 * Vets an output path, then builds the output beside it and renames it into place as the last
 * step. write_output does not repeat the tests of check_output_path, so that check has to come
 * first. Both report failure through their outcome, where an empty one means success.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "formats/line_copy.h"
#include "formats/line_reader.h"
#include "formats/line_writer.h"

namespace fs = std::filesystem;

namespace {

// Whether `path` stands in `dir` under one of `names`.
bool names_one_of(const fs::path& path, const fs::path& dir, const std::set<std::string>& names) {
  std::error_code error;
  // Only the directory is resolved, so a link at `path` is judged by its own name.
  fs::path parent = fs::weakly_canonical(path.parent_path(), error);
  return !error && parent == dir && names.count(path.filename().string()) > 0;
}

failure output_failure(const std::string& output_name, const std::string& reason) {
  return failure{output_name, reason, true};
}

}  // namespace

outcome check_output_path(const fs::path& input, const fs::path& output,
                          const std::string& output_name, const relation_list& list,
                          const scratch_files& scratch) {
  std::error_code error;
  if (fs::equivalent(input, output, error)) {
    return failure{output_name, "output file is the input file"};
  }
  std::set<std::string> names{std::string(kPassFile), std::string(kResultFile), ".txt"};
  for (int slot = 1; slot <= list.relation_count; ++slot) {
    names.insert(slot_file(list, slot));
  }
  fs::path dir = fs::weakly_canonical(scratch.dir, error);
  if (error) {
    dir = scratch.dir;
  }
  // Two tests are needed: the path as given catches an entry of the directory itself, the resolved
  // one a link elsewhere that leads to it.
  fs::path resolved = fs::weakly_canonical(output, error);
  if (names_one_of(output, dir, names) || (!error && names_one_of(resolved, dir, names))) {
    return failure{output_name, "output file would be one of natjoin's scratch files"};
  }
  return std::nullopt;
}

outcome write_output(const fs::path& input, const std::string& input_name, const fs::path& output,
                     const std::string& output_name, const scratch_files& scratch) {
  line_writer out;
  fs::path temp;
  // A taken name leads to the next, from .natjoin-0.part up to .natjoin-99.part; any other error
  // ends the search at once.
  for (int attempt = 0; !out.is_open(); ++attempt) {
    temp = output;
    temp += ".natjoin-" + std::to_string(attempt) + ".part";
    if (!out.create(temp, true) && (out.error() != EEXIST || attempt == 99)) {
      return output_failure(output_name, std::strerror(out.error()));
    }
  }
  // The failure is built before this runs, so its error text is fixed before the cleanup can
  // change the error code.
  auto give_up = [&](outcome failed) {
    out.abandon();
    std::remove(temp.c_str());
    return failed;
  };

  line_reader in;
  if (!in.open(input, true)) {
    return give_up(open_failure(input_name, in.error()));
  }
  copy_as_lines(in, out);
  if (in.failed()) {
    return give_up(read_failure(input_name, in.error()));
  }
  out.write_line("");

  const std::string result_name(kResultFile);
  if (!in.open(scratch_path(scratch, result_name), false)) {
    return give_up(open_failure(result_name, in.error()));
  }
  copy_as_lines(in, out);
  if (in.failed()) {
    return give_up(read_failure(result_name, in.error()));
  }
  in.close();

  // Failed writes are first checked here, so this must come before the rename.
  if (!out.close()) {
    return give_up(output_failure(output_name, std::strerror(out.error())));
  }
  // Keep the permissions of a file that the output replaces.
  std::error_code error;
  fs::file_status old = fs::status(output, error);
  if (!error && fs::is_regular_file(old)) {
    // An error here is ignored, and the file keeps the permissions it was created with.
    fs::permissions(temp, old.permissions(), error);
  }
  errno = 0;
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    return give_up(output_failure(output_name, std::strerror(errno)));
  }
  return std::nullopt;
}
