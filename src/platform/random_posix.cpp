/*
 * Fills a buffer from getrandom and turns to /dev/urandom for whatever is left once that call
 * fails. Both loops count the bytes done, since one call may deliver fewer than asked.
 */
#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads the bytes from /dev/urandom, for kernels without getrandom.
bool read_urandom(unsigned char* to, std::size_t bytes) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t got = read(fd, to + done, bytes - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done == bytes;
}

}  // namespace

bool random_bytes(void* to, std::size_t bytes) {
  auto* at = static_cast<unsigned char*>(to);
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t got = getrandom(at + done, bytes - done, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // If 256 of 300 bytes are already done, only the last 44 come from the file.
      return read_urandom(at + done, bytes - done);
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}
