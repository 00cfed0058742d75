// stdlib.h declares rand_s only when asked to, before it is first included.
#define _CRT_RAND_S

#include "platform/random.h"

#include <stdlib.h>

#include <cstring>

// rand_s draws from the system's cryptographic generator (RtlGenRandom),
// four bytes at a time, and needs no library beyond the C runtime.
bool random_bytes(void* to, std::size_t bytes) {
  auto* at = static_cast<unsigned char*>(to);
  for (std::size_t done = 0; done < bytes; done += 4) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) {
      return false;
    }
    std::memcpy(at + done, &word, bytes - done < 4 ? bytes - done : 4);
  }
  return true;
}
