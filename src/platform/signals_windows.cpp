#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/utf16_windows.h"

// On Windows the interruptions are console events: Ctrl+C, Ctrl+Break,
// closing the console window, logging off and shutting down. The system
// calls the handler on a thread of its own, so a lock keeps the records and
// the handler apart: an interruption waits while a guard lives.

namespace {

// What an interruption removes: a file or, `path` ending in a separator, an
// empty directory. A file in a directory is first moved out of it, to
// `outside` in the directory the record is of: Windows keeps the name of a
// removed file until its last handle closes, which only the end of the
// process does here, and the directory could not go while it holds a name.
// A scratch file has its `id`, and is removed only while it is still that file.
struct recorded {
  std::wstring path;
  std::wstring outside;
  std::optional<file_id> id;
};

std::vector<recorded> scratch_record;
std::vector<recorded> output_record;

std::recursive_mutex& record_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Returns whether the name `path` is still the file `entry` recorded (any
// file, for an entry without an identity).
bool still_recorded(const std::wstring& path, const recorded& entry) {
  if (!entry.id) {
    return true;
  }
  std::wstring name = path;
  while (name.ends_with(L'\\') || name.ends_with(L'/')) {
    name.pop_back();
  }
  file_status status;
  return !stat_name(directory(), std::filesystem::path(name), false, status) &&
         status.kind != file_kind::missing && id_of(status) == *entry.id;
}

// Removes what `entries` name, in their order, each only while it is still
// the file recorded. A file that cannot be moved out of its directory (a
// name taken there) is removed where it is. The removal follows the check at
// once, as on POSIX systems: a file marked for deletion by its handle would
// keep its name while the run's own handles stay open, up to the end.
void remove_listed(const std::vector<recorded>& entries) {
  for (const recorded& entry : entries) {
    const std::wstring& path = entry.path;
    if (!still_recorded(path, entry)) {
      continue;
    }
    if (path.ends_with(L'\\') || path.ends_with(L'/')) {
      RemoveDirectoryW(path.c_str());
    } else if (!entry.outside.empty() && MoveFileExW(path.c_str(), entry.outside.c_str(), 0) != 0) {
      DeleteFileW(entry.outside.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  }
}

// The width of the line standard error shows.
std::atomic<std::size_t> error_line{0};

void erase_error_line() {
  std::size_t width = error_line.load();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (width == 0 || err == INVALID_HANDLE_VALUE || err == nullptr) {
    return;
  }
  // Spaces between two carriage returns, built in place: GCC warns of a
  // copy that may overlap when this is written as a sum of strings.
  std::string text(width + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD) {
  record_lock().lock();  // held until the process ends
  erase_error_line();
  remove_listed(scratch_record);
  remove_listed(output_record);
  // End as a process ended by Ctrl+C ends.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// Builds the paths of `names` in `dir`, with the identities `ids` where
// given (one for each name), and puts them in place of `record`.
void replace(std::vector<recorded>& record, const directory& dir,
             const std::vector<std::string>& names, const std::vector<file_id>& ids = {}) {
  // The directory's path is asked for once for all the names, not once for
  // each: a run with a thousand spill files records them all each time one
  // comes or goes.
  std::vector<recorded> fresh;
  if (dir.is_open()) {
    std::vector<std::string> outside(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t slash = names[i].find_last_of('/');
      if (slash != std::string::npos && slash + 1 < names[i].size()) {
        outside[i] = names[i].substr(slash + 1);
      }
    }
    std::vector<std::wstring> paths = paths_in_directory(dir, names);
    std::vector<std::wstring> outside_paths = paths_in_directory(dir, outside);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      bool inner = !outside[i].empty() && i < outside_paths.size();
      fresh.push_back({paths[i], inner ? outside_paths[i] : std::wstring(),
                       i < ids.size() ? std::optional<file_id>(ids[i]) : std::nullopt});
    }
  }
  interrupt_guard guard;
  std::swap(record, fresh);
}

}  // namespace

// Writes on Windows fail as errors of their own; there is nothing to ignore.
void ignore_write_signals() {}

void remove_made_files_on_interrupt() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

interrupt_guard::interrupt_guard() {
  record_lock().lock();
}

interrupt_guard::~interrupt_guard() {
  record_lock().unlock();
}

// Console events come on a thread of the system's, never on a worker.
std::thread start_worker(std::function<void()> work) {
  return std::thread(std::move(work));
}

void record_scratch_files(const directory& dir, const std::vector<std::string>& names,
                          const std::vector<file_id>& ids) {
  replace(scratch_record, dir, names, ids);
}

void record_temporary_output(const directory& dir, const std::string& name) {
  replace(output_record, dir, name.empty() ? std::vector<std::string>{} : std::vector{name});
}

void record_error_line(std::size_t width) {
  error_line.store(width);
}

// The handler takes the records' lock and keeps it until the process ends,
// so a drawing waits for it, or it for a drawing.
bool draw_error_line(const std::function<void()>& draw) {
  interrupt_guard guard;
  draw();
  return true;
}
