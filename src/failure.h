#ifndef NATJOIN_FAILURE_H_
#define NATJOIN_FAILURE_H_

#include <cstring>
#include <optional>
#include <string>

// What went wrong, carried back as a value to the driver, which prints it as
// "natjoin: 'file': reason" and chooses the exit status.
struct failure {
  std::string file;
  std::string reason;
  bool on_output = false;  // the output file could not be written
};

// No value means success.
using outcome = std::optional<failure>;

// The failures of a file operation, with the system's text for errno `error`.
inline failure open_failure(const std::string& file, int error) {
  return failure{file, std::string("cannot open: ") + std::strerror(error)};
}
inline failure read_failure(const std::string& file, int error) {
  return failure{file, std::string("read error: ") + std::strerror(error)};
}
inline failure write_failure(const std::string& file, int error) {
  return failure{file, std::string("write error: ") + std::strerror(error)};
}

#endif  // NATJOIN_FAILURE_H_
