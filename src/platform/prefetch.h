#ifndef NATJOIN_PLATFORM_PREFETCH_H_
#define NATJOIN_PLATFORM_PREFETCH_H_

// Hints that ask the processor to start loading the cache line at `at`
// before it is read or written. Only hints: they change nothing, and where
// the compiler offers no such hint they do nothing.

#if defined(__GNUC__) || defined(__clang__)

inline void prefetch_for_read(const void* at) {
  __builtin_prefetch(at, 0);
}
inline void prefetch_for_write(const void* at) {
  __builtin_prefetch(at, 1);
}

#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))

#include <xmmintrin.h>

inline void prefetch_for_read(const void* at) {
  _mm_prefetch(static_cast<const char*>(at), _MM_HINT_T0);
}
inline void prefetch_for_write(const void* at) {
  _mm_prefetch(static_cast<const char*>(at), _MM_HINT_T0);
}

#else

inline void prefetch_for_read(const void*) {}
inline void prefetch_for_write(const void*) {}

#endif

#endif  // NATJOIN_PLATFORM_PREFETCH_H_
