#ifndef NATJOIN_IO_RESULT_H_
#define NATJOIN_IO_RESULT_H_

#include <string>
#include <system_error>

// What kind of failure a result holds. Code that must treat failures apart
// decides by this, never by the words of the reason.
enum class failure_kind {
  none,      // success
  other,     // a failure that no caller treats apart
  write,     // a write failed
  no_space,  // a write failed because the device is full
  taken,     // scratch names taken by files that this run did not make
};

// What a step of a run gives back: success, or which file went wrong and
// why. The driver alone prints a failure, as "natjoin: 'file': reason", and
// chooses the exit status.
struct [[nodiscard]] result {
  std::string file;
  std::string reason;      // empty on success
  bool on_output = false;  // the output file could not be written
  failure_kind kind = failure_kind::none;

  bool ok() const { return reason.empty(); }
  // The failure as one line: "'file': reason".
  std::string message() const { return "'" + file + "': " + reason; }
};

inline result success() {
  return {};
}

inline result fail(const std::string& file, const std::string& reason,
                   failure_kind kind = failure_kind::other) {
  return result{file, reason, false, kind};
}

// The failures of a file operation, with the system's text for `error`.
inline result open_failure(const std::string& file, std::error_code error) {
  return fail(file, "cannot open: " + error.message());
}
inline result read_failure(const std::string& file, std::error_code error) {
  return fail(file, "read error: " + error.message());
}
inline result write_failure(const std::string& file, std::error_code error) {
  return fail(
      file, "write error: " + error.message(),
      error == std::errc::no_space_on_device ? failure_kind::no_space : failure_kind::write);
}

// Returns whether `failed` is the failure of a write, for whatever reason.
inline bool is_write_failure(const result& failed) {
  return failed.kind == failure_kind::write || failed.kind == failure_kind::no_space;
}

#endif  // NATJOIN_IO_RESULT_H_
