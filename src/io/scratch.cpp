#include "io/scratch.h"

#include <algorithm>

#include "platform/side_thread.h"
#include "platform/signals.h"
#include "platform/temporary_name.h"

bool made_by_run(const scratch_files& scratch, std::string_view name) {
  return std::find(scratch.made.begin(), scratch.made.end(), name) != scratch.made.end();
}

namespace {

// Whether `name`, an entry of `made`, is the spill folder's.
bool is_folder(std::string_view name) {
  return name.ends_with('/');
}

// Keeps the record that an interruption removes in step with `made`: the
// spill folder after the files in it, each only while it is the run's.
void record(const scratch_files& scratch) {
  std::vector<std::string> names;
  std::copy_if(scratch.made.begin(), scratch.made.end(), std::back_inserter(names),
               [](const std::string& name) { return !is_folder(name); });
  std::copy_if(scratch.made.begin(), scratch.made.end(), std::back_inserter(names),
               [](const std::string& name) { return is_folder(name); });
  std::vector<file_id> ids;
  for (const std::string& name : names) {
    auto known = scratch.ids.find(name);
    ids.push_back(known == scratch.ids.end() ? file_id{} : known->second);
  }
  record_scratch_files(scratch.dir, names, ids);
}

result create_failure(const std::string& name, std::error_code error) {
  if (error == std::errc::file_exists) {
    return taken_failure({name});
  }
  return fail(name, "cannot create scratch file: " + error.message());
}

// Removes `name`, an entry of `made`: a file, or the spill folder. A file
// that is not the one the run made stays, and is noted as replaced.
std::error_code remove_entry(scratch_files& scratch, const std::string& name,
                             std::vector<file_hold>* let_go = nullptr) {
  std::string path = name;
  if (is_folder(name)) {
    path.pop_back();
    if (name == scratch.spill_folder + "/") {
      scratch.spill_dir = directory();  // closed before its folder goes
      scratch.spill_folder.clear();
    }
  }
  auto known = scratch.ids.find(name);
  bool other = known == scratch.ids.end();
  std::error_code error;
  if (!other) {
    error = remove_if_same(scratch.dir, path, known->second, other);
  }
  if (other) {
    if (std::find(scratch.replaced.begin(), scratch.replaced.end(), path) ==
        scratch.replaced.end()) {
      scratch.replaced.push_back(path);
    }
  } else if (!error && !scratch.spill_folder.empty() &&
             name.starts_with(scratch.spill_folder + "/")) {
    --scratch.spill_files;
  }
  if (!error && known != scratch.ids.end()) {
    file_id id = known->second;
    scratch.ids.erase(known);
    // A second name of the file (a link) keeps the hold.
    auto hold = scratch.holds.find(id);
    if (hold != scratch.holds.end() &&
        std::none_of(scratch.ids.begin(), scratch.ids.end(),
                     [&](const auto& entry) { return entry.second == id; })) {
      if (let_go) {
        let_go->push_back(std::move(hold->second));
      }
      scratch.holds.erase(hold);
    }
  }
  return error;
}

// Returns success when scratch file `name` is the one this run made, or is
// gone (what uses it then fails of that); the failure of a file that another
// program put in its place otherwise.
result check_same(const scratch_files& scratch, const std::string& name) {
  file_status status;
  if (stat_name(scratch.dir, name, false, status) || status.kind == file_kind::missing) {
    return success();
  }
  auto known = scratch.ids.find(name);
  if (known == scratch.ids.end() || known->second != id_of(status)) {
    return replaced_failure(name);
  }
  return success();
}

// Lists `name`, just made and open in `out`, as the run's, at `at` in
// `made` (at the end when past it), and notes who it is. A file that cannot
// say who it is is removed again.
result note_made(scratch_files& scratch, const std::string& name, const line_writer& out,
                 std::size_t at) {
  file_id id;
  if (std::error_code error = out.identify(id)) {
    (void)remove_name(scratch.dir, name);
    return fail(name, "cannot create scratch file: " + error.message());
  }
  scratch.ids[name] = id;
  if (name.find('/') == std::string::npos && scratch.holds.size() < kMostHolds) {
    // Without a hold (a file system without locks, or past the most holds)
    // the file is only less well guarded against runs elsewhere.
    if (file_hold hold; !out.hold(hold)) {
      scratch.holds[id] = std::move(hold);
    }
  }
  at = std::min(at, scratch.made.size());
  scratch.made.insert(scratch.made.begin() + static_cast<std::ptrdiff_t>(at), name);
  record(scratch);
  return success();
}

// Whether `name` is a spill file's name in failures: a file of the spill
// folder, or the bare name the file has within it.
bool is_spill_name(std::string_view name) {
  std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) {
    return is_temporary_name(name);
  }
  return is_temporary_name(name.substr(0, slash)) && is_temporary_name(name.substr(slash + 1));
}

}  // namespace

result taken_failure(const std::vector<std::string>& taken) {
  std::string others;
  for (std::size_t i = 1; i < taken.size(); ++i) {
    const char* joint = i + 1 == taken.size() ? " and '" : ", '";
    if (i == 1) {
      joint = taken.size() == 2 ? ", and so does '" : ", and so do '";
    }
    others += joint + taken[i] + "'";
  }
  return fail(taken.front(),
              "already exists in the working directory (perhaps left by an "
              "interrupted run)" +
                  others + "; natjoin never overwrites a file it did not make: move " +
                  (taken.size() == 1 ? "it" : "them") + " away or run natjoin in another directory",
              failure_kind::taken);
}

result create_scratch(scratch_files& scratch, const std::string& name, line_writer& out) {
  scratch.made.reserve(scratch.made.size() + 1);  // no allocation between making and listing
  interrupt_guard guard;
  // A later slot that reuses a file of the run's gets a new one in its place.
  auto place = std::find(scratch.made.begin(), scratch.made.end(), name);
  std::size_t at = static_cast<std::size_t>(place - scratch.made.begin());
  if (place != scratch.made.end()) {
    if (result changed = check_same(scratch, name); !changed.ok()) {
      return changed;
    }
    if (std::error_code error = remove_entry(scratch, name)) {
      return fail(name, "cannot remove: " + error.message());
    }
    scratch.made.erase(scratch.made.begin() + static_cast<std::ptrdiff_t>(at));
    record(scratch);
  }
  if (!out.create(scratch.dir, name, name, create_mode::exclusive, kScratchMode).ok()) {
    return create_failure(name, out.error());
  }
  return note_made(scratch, name, out, at);
}

result create_spill(scratch_files& scratch, line_writer& out, std::string& name) {
  scratch.made.reserve(scratch.made.size() + 2);
  interrupt_guard guard;
  if (scratch.spill_folder.empty()) {
    std::string folder;
    if (std::error_code error = create_temporary_directory(scratch.dir, folder)) {
      return fail(".", "cannot create a spill folder in the working directory: " + error.message());
    }
    file_status status;
    if (std::error_code error = stat_name(scratch.dir, folder, false, status)) {
      (void)remove_directory(scratch.dir, folder);  // new and empty
      return fail(".", "cannot open the spill folder '" + folder + "': " + error.message());
    }
    scratch.ids[folder + "/"] = id_of(status);
    scratch.made.push_back(folder + "/");
    record(scratch);
    if (std::error_code error = open_directory(scratch.dir, folder, scratch.spill_dir)) {
      return fail(".", "cannot open the spill folder '" + folder + "': " + error.message());
    }
    scratch.spill_folder = folder;
  }
  std::string file;
  if (result failed = out.create_temporary(scratch.spill_dir, "", kScratchMode, file);
      !failed.ok()) {
    return fail(".",
                "cannot create a spill file in the working directory: " + out.error().message());
  }
  name = scratch.spill_folder + "/" + file;
  if (result failed = note_made(scratch, name, out, scratch.made.size()); !failed.ok()) {
    return fail(".", "cannot create a spill file in the working directory: " + failed.reason);
  }
  scratch.most_spill_files = std::max(scratch.most_spill_files, ++scratch.spill_files);
  return success();
}

result as_spill_failure(result failed) {
  if (failed.ok() || failed.on_output || !is_spill_name(failed.file)) {
    return failed;
  }
  return fail(".", "spill file in the working directory: " + failed.reason);
}

void remove_now(scratch_files& scratch, const std::string& name, std::vector<file_hold>* let_go) {
  interrupt_guard guard;
  if (let_go) {
    let_go->reserve(let_go->size() + 1);  // nothing allocated once the name is gone
  }
  if (remove_entry(scratch, name, let_go)) {
    return;
  }
  std::erase(scratch.made, name);
  // The spill folder goes with its last spill file.
  const std::string folder = scratch.spill_folder + "/";
  if (!scratch.spill_folder.empty() && name.starts_with(folder) &&
      std::none_of(scratch.made.begin(), scratch.made.end(), [&](const std::string& other) {
        return other.starts_with(folder) && other != folder;
      })) {
    if (!remove_entry(scratch, folder)) {
      std::erase(scratch.made, folder);
    }
  }
  record(scratch);
}

result open_scratch(const scratch_files& scratch, const std::string& name, line_reader& in) {
  if (result failed = in.open(scratch.dir, name, name, false); !failed.ok()) {
    return failed;
  }
  // The file opened is the one checked: a name taken over in between fails.
  file_id id;
  if (std::error_code error = in.identify(id)) {
    in.close();
    return open_failure(name, error);
  }
  auto known = scratch.ids.find(name);
  if (known == scratch.ids.end() || known->second != id) {
    in.close();
    return replaced_failure(name);
  }
  return success();
}

result replaced_failure(const std::string& name) {
  return fail(name,
              "another program replaced this scratch file while natjoin was working; natjoin "
              "left that file alone",
              failure_kind::replaced);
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
  // The new name is the run's; what it names must be the run's file too.
  file_status status;
  auto known = scratch.ids.find(from);
  if (stat_name(scratch.dir, to, false, status) || known == scratch.ids.end() ||
      known->second != id_of(status)) {
    (void)remove_name(scratch.dir, to);
    return replaced_failure(from);
  }
  linked = true;
  scratch.ids[to] = known->second;
  scratch.made.push_back(to);
  record(scratch);
  return success();
}

result move_scratch(scratch_files& scratch, const std::string& from, const std::string& to) {
  scratch.made.reserve(scratch.made.size() + 1);
  interrupt_guard guard;
  // The run gives up the name `to` as it removes its file, and takes it
  // again only through a rename that never replaces: whatever another
  // process made under that name in between stays untouched. (A rename over
  // a file would also make some file systems, ext4, write the renamed file
  // to the disk at once, which a scratch file needs no care of.)
  auto place = std::find(scratch.made.begin(), scratch.made.end(), to);
  std::size_t at = static_cast<std::size_t>(place - scratch.made.begin());  // kept, so is the order
  if (place != scratch.made.end()) {
    bool other = false;
    auto known = scratch.ids.find(to);
    std::error_code error = remove_if_same(
        scratch.dir, to, known == scratch.ids.end() ? file_id{} : known->second, other);
    if (other) {
      return replaced_failure(to);
    }
    if (error) {
      return fail(to, "cannot remove: " + error.message());
    }
    scratch.ids.erase(to);
    scratch.made.erase(place);
    record(scratch);
  }
  if (result changed = check_same(scratch, from); !changed.ok()) {
    return changed;
  }
  if (std::error_code error = rename_new_name(scratch.dir, from, to)) {
    if (error == std::errc::file_exists) {
      return create_failure(to, error);
    }
    return fail(from, "cannot rename to '" + to + "': " + error.message());
  }
  scratch.ids[to] = scratch.ids[from];
  scratch.ids.erase(from);
  std::erase(scratch.made, from);
  scratch.made.insert(
      scratch.made.begin() + static_cast<std::ptrdiff_t>(std::min(at, scratch.made.size())), to);
  record(scratch);
  return success();
}

namespace {

// The threads that close the holds of removed files at once, and the bytes
// of scratch files from which that pays for starting them.
constexpr int kClosingThreads = 4;
constexpr std::uint64_t kCloseTogether = std::uint64_t{16} << 20;

// Returns the bytes that the scratch files in `scratch.made` hold.
std::uint64_t made_bytes(const scratch_files& scratch) {
  std::uint64_t bytes = 0;
  for (const std::string& name : scratch.made) {
    if (!is_folder(name)) {
      bytes += scratch_size(scratch, name);
    }
  }
  return bytes;
}

// Closes `holds`, the last handles of files whose names are gone, a few at
// once when they held `bytes` of kCloseTogether or more: the system lets go
// of a file's cached pages as its last handle closes, which for the files
// of a large run takes longer than the rest of its end.
void let_go_together(std::vector<file_hold>& holds, std::uint64_t bytes) {
  if (holds.size() < 2 || bytes < kCloseTogether) {
    holds.clear();
    return;
  }
  try {
    side_worker worker(std::min<int>(kClosingThreads, static_cast<int>(holds.size())));
    worker.run_parts(static_cast<int>(holds.size()),
                     [&](int i) { holds[static_cast<std::size_t>(i)] = file_hold(); });
  } catch (...) {
    // those not closed yet are closed here, one after the other
  }
  holds.clear();
}

}  // namespace

std::vector<removal_error> remove_scratch(scratch_files& scratch,
                                          const std::vector<std::string_view>& first) {
  auto rank = [&](const std::string& name) {
    if (is_folder(name)) {
      return static_cast<std::ptrdiff_t>(first.size()) + 1;  // emptied first
    }
    return std::find(first.begin(), first.end(), name) - first.begin();
  };
  std::stable_sort(scratch.made.begin(), scratch.made.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  std::vector<removal_error> errors;
  std::vector<file_hold> let_go;
  let_go.reserve(scratch.holds.size());
  const std::uint64_t bytes = made_bytes(scratch);
  {
    // An interruption waits for the removals, which its own would repeat;
    // the record is then written once, empty.
    interrupt_guard guard;
    for (const std::string& name : scratch.made) {
      if (std::error_code error = remove_entry(scratch, name, &let_go)) {
        errors.push_back(
            {is_folder(name) ? name.substr(0, name.size() - 1) : name, error.message()});
      }
    }
    scratch.made.clear();
    record(scratch);
  }
  let_go_together(let_go, bytes);
  return errors;
}

std::uint64_t scratch_size(const scratch_files& scratch, const std::string& name) {
  file_status status;
  auto known = scratch.ids.find(name);
  if (stat_name(scratch.dir, name, false, status) || known == scratch.ids.end() ||
      known->second != id_of(status)) {
    return 0;
  }
  return status.size;
}

bool held_by_live_run(const directory& dir, const std::string& name) {
  bool held = false;
  if (file_held(dir, name, held) || !held) {
    return false;
  }
  // The file's hold alone could be another program's: a live run holds the
  // folder's lock too.
  directory_lock probe;
  return lock_directory(dir, probe) == std::errc::resource_unavailable_try_again;
}

result lock_working_directory(const directory& dir, directory_lock& lock) {
  std::error_code error = lock_directory(dir, lock);
  if (error == std::errc::resource_unavailable_try_again) {
    return fail(
        ".",
        "another natjoin run is working in this folder, and two runs in one folder would "
        "share their scratch files: wait until it ends or run natjoin in another directory");
  }
  // A file system without such locks: the renames that never replace keep
  // a run from taking another's files all the same.
  return success();
}

namespace {

// Sets `bytes` to what the files in folder `name` of `dir` take, and returns
// whether the folder holds only what natjoin puts in a spill folder: files
// under its own kind of name, nothing else.
bool holds_spill_files_only(const directory& dir, const std::string& name, std::uint64_t& bytes) {
  std::vector<std::string> entries;
  bytes = 0;
  if (list_directory(dir, name, entries)) {
    return false;
  }
  for (const std::string& entry : entries) {
    file_status status;
    if (!is_temporary_name(entry) || stat_name(dir, name + "/" + entry, false, status) ||
        status.kind != file_kind::regular) {
      return false;
    }
    bytes += status.size;
  }
  return true;
}

}  // namespace

leftovers find_leftovers(const directory& dir) {
  leftovers found;
  std::vector<std::string> names;
  if (list_directory(dir, ".", names)) {
    return found;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    file_status status;
    if (!is_temporary_name(name) || stat_name(dir, name, false, status)) {
      continue;
    }
    bool in_use = false;
    std::uint64_t bytes = 0;
    if (status.kind == file_kind::directory) {
      if (holds_spill_files_only(dir, name, bytes)) {
        found.folders.push_back(name);
        found.bytes += bytes;
      }
    } else if (status.kind == file_kind::regular && !temporary_in_use(dir, name, in_use) &&
               !in_use) {
      found.files.push_back(name);
      found.bytes += status.size;
    }
  }
  return found;
}
