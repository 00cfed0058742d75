#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "platform/utf16_windows.h"

// On Windows the interruptions are console events: Ctrl+C, Ctrl+Break,
// closing the console window, logging off and shutting down. The system
// calls the handler on a thread of its own, so a lock keeps the records and
// the handler apart: an interruption waits while a guard lives.

namespace {

// The full paths an interruption removes.
std::vector<std::wstring> scratch_record;
std::vector<std::wstring> output_record;

std::recursive_mutex& record_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// A path that ends in a separator is a directory's, removed as one.
void remove_listed(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    if (path.ends_with(L'\\') || path.ends_with(L'/')) {
      RemoveDirectoryW(path.c_str());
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

// Builds the paths of `names` in `dir` and puts them in place of `record`.
void replace(std::vector<std::wstring>& record, const directory& dir,
             const std::vector<std::string>& names) {
  // The directory's path is asked for once: a run with a thousand spill files
  // records them all each time one comes or goes.
  std::vector<std::wstring> fresh;
  if (dir.is_open()) {
    fresh = paths_in_directory(dir, names);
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

void record_scratch_files(const directory& dir, const std::vector<std::string>& names) {
  replace(scratch_record, dir, names);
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
