#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// Blocks on either side of the sizes where a block starts to be laid on
// whole large pages: each must be all zeros and writable to its last byte.
TEST(AllocateLarge, GivesZeroedWritableBlocksOfEverySize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (std::size_t bytes :
       {std::size_t{1}, std::size_t{4096}, kMiB - 1, kMiB, 2 * kMiB - 1, 2 * kMiB, 3 * kMiB + 5}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(allocate_large(bytes));
    ASSERT_NE(block, nullptr);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < bytes; i += 509) {
      nonzero += block[i] != 0;
    }
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(block[bytes - 1], 0);
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[bytes - 1], 2);
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
    // From 1 MiB (half a 2 MiB large page) on, a block starts on a
    // large-page boundary, so that the system can back all of it with large
    // pages.
    if (bytes >= kMiB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u);
    }
#endif
    release_large(block, bytes);
  }
}

}  // namespace
