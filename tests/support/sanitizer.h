#ifndef NATJOIN_TESTS_SUPPORT_SANITIZER_H_
#define NATJOIN_TESTS_SUPPORT_SANITIZER_H_

// NATJOIN_UNDER_ASAN is defined when the tests are built with
// AddressSanitizer, which cannot run under a small address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define NATJOIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NATJOIN_UNDER_ASAN 1
#endif
#endif

#endif  // NATJOIN_TESTS_SUPPORT_SANITIZER_H_
