#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Blocks on either side of the size where a block becomes a mapping of its
// own: each must be all zeros and writable to its last byte.
TEST(AllocateLarge, GivesZeroedWritableBlocksOfEverySize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kKiB = std::size_t{1} << 10;
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, 64 * kKiB - 1, 64 * kKiB, kMiB - 1,
                            kMiB, 2 * kMiB - 1, 2 * kMiB, 3 * kMiB + 5}) {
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
    release_large(block, bytes);
  }
}

TEST(CgroupMemoryLimit, ReadsTheSmallestLimitOnTheWayUp) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no control groups: the job object's limit stands for them";
#endif
  temp_dir dir;
  const fs::path root = dir.path / "cgroup";
  for (const char* folder : {"jobs/natjoin", "memory/box", "memory/free"}) {
    fs::create_directories(root / folder);
  }
  // Version 2: the smallest limit on the way up from the process's group.
  write_file(root / "memory.max", "max\n");
  write_file(root / "jobs" / "memory.max", "536870912\n");
  write_file(root / "jobs" / "natjoin" / "memory.max", "max\n");
  // Version 1: a hierarchy with the memory controller among others.
  write_file(root / "memory" / "box" / "memory.limit_in_bytes", "314572800\n");
  write_file(root / "memory" / "free" / "memory.limit_in_bytes", "9223372036854771712\n");
  struct Case {
    const char* name;
    std::string self;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {"version 2", "0::/jobs/natjoin\n", (std::uint64_t{512} << 20)},
      {"version 2, no limit", "0::/\n", 0},
      {"version 1", "7:cpu,cpuacct:/box\n5:memory:/box\n0::/\n", (std::uint64_t{300} << 20)},
      {"version 1, no limit", "5:memory:/free\n", 0},
      {"version 1 and 2, the smaller", "5:blkio,memory:/box\n0::/jobs/natjoin\n",
       (std::uint64_t{300} << 20)},
      {"no such group", "0::/elsewhere\n", 0},
      {"nothing readable", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path / "self", c.self);
    EXPECT_EQ(cgroup_memory_limit(dir.path / "self", root), c.limit);
  }
}

}  // namespace
