// Runs the built natjoin binary on joins too large for the memory it is
// given, through NATJOIN_MEMORY or through a limit on its address space, and
// checks that it keeps within that memory and writes the bytes of a run
// without either.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// An input of relations A(k, a) and B(k, b): `a_rows` rows of A with keys
// spread over B's, `b_rows` rows of B each `width` bytes or so, keys in a
// scrambled order so that the join's order shows.
std::string join_input(std::uint64_t a_rows, std::uint64_t b_rows, std::size_t width) {
  std::string text = "rels(A,B)\n\nA(k, a)\n";
  for (std::uint64_t i = 0; i < a_rows; ++i) {
    text += std::to_string(i * 7919 % b_rows) + ",a" + std::to_string(i) + "\n";
  }
  text += "\nB(k, b)\n";
  for (std::uint64_t i = 0; i < b_rows; ++i) {
    std::string row = std::to_string(i * 104729 % b_rows) + ",b";
    row.append(width > row.size() ? width - row.size() : 1, 'b');
    text += row + "\n";
  }
  return text;
}

// Sets `name` and `kib` to the name of process `pid` and its peak resident
// memory in KiB ("Name" and "VmHWM" in /proc/PID/status); returns false once
// it has ended, or where the system does not tell.
bool process_peak(int pid, std::string& name, std::uint64_t& kib) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "Name:") {
      in >> name;
    } else if (word == "VmHWM:") {
      return static_cast<bool>(in >> kib);
    }
  }
  return false;
}

// Runs natjoin on `input` in a fresh folder with `options` and returns what
// it left; `output` gets the output file.
run_result run_join(const std::string& input, const run_options& options, std::string& output) {
  temp_dir dir;
  write_file(dir.path / "in.txt", input);
  run_result r = run_binary(dir.path, {"in.txt", "out.txt"}, options);
  output = r.status == 0 ? read_file(dir.path / "out.txt") : "";
  return r;
}

// What the man page says comes on top of the budget: the program itself and
// its buffers for reading and writing.
constexpr std::uint64_t kBuffersOnTop = 12 * kMiB;

// Runs natjoin on `input` as run_join does, under NATJOIN_MEMORY=`memory`,
// and sets `peak` to the high-water mark of the program's own memory in
// KiB, read until it ends (0 where the system does not tell); the memory of
// the test process, which the child shared until it started natjoin, is
// not in it.
run_result run_with_peak(const std::string& input, const std::string& memory, std::string& output,
                         std::uint64_t& peak) {
  peak = 0;
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", memory}};
  options.while_running = [&peak](int pid) {
    std::string name;
    std::uint64_t kib = 0;
    while (process_peak(pid, name, kib)) {
      if (name == "natjoin") {  // not the test's copy of itself before it starts natjoin
        peak = std::max(peak, kib);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  return run_join(input, options, output);
}

TEST(MemoryEndToEnd, TheLeastBudgetHoldsThePeakWithinItAndWritesTheSameBytes) {
#ifdef NATJOIN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own memory would be counted";
#endif
  // 12 MB of input: B is joined in parts through hundreds of spill files.
  const std::string input = join_input(300000, 300000, 16);
  run_options unlimited;
  unlimited.environment = {{"NATJOIN_MEMORY", ""}};
  std::string expected;
  run_result plain = run_join(input, unlimited, expected);
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::uint64_t peak = 0;
  std::string output;
  run_result r = run_with_peak(input, "1M", output, peak);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(output == expected) << "the output differs from the one without a budget";
  if (peak == 0) {
    GTEST_SKIP() << "the system does not tell a process's peak memory";
  }
  EXPECT_LE(peak * 1024, kMiB + kBuffersOnTop) << "peak RSS " << peak << " KiB";
}

// An input of A(k, a) and B(k, b) whose `rows` rows on each side all have
// key `key`.
std::string one_key_input(const std::string& key, int rows) {
  std::string input = "rels(A,B)\n\nA(k, a)\n";
  std::string relation = "\nB(k, b)\n";
  for (int i = 0; i < rows; ++i) {
    input += key + ",a" + std::to_string(i) + "\n";
    relation += key + ",b" + std::to_string(i) + "\n";
  }
  return input + relation;
}

TEST(MemoryEndToEnd, KeepsWithinTheLeastBudgetItsBuffersAndTwiceTheLongestLine) {
#ifdef NATJOIN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own memory would be counted";
#endif
  const std::string long_key(12 * kMiB, 'k');
  struct Case {
    const char* name;
    std::string input;
    std::uint64_t longest;  // the longest line read or written, with its line feed
  };
  const Case cases[] = {
      // A 40 KB input whose 4 million joined rows, some 60 MB, come from one
      // batch of working rows, half of it joined on the second thread while
      // the first half is written.
      {"one key on 2,000 rows of each side", one_key_input("key", 2000),
       std::string("key,a1999,b1999\n").size()},
      // Each side's row read, indexed, split into spill files and merged.
      {"a key field of 12 MiB", one_key_input(long_key, 1), long_key.size() + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_options unlimited;
    unlimited.environment = {{"NATJOIN_MEMORY", ""}};
    std::string expected;
    run_result plain = run_join(c.input, unlimited, expected);
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::uint64_t peak = 0;
    std::string output;
    run_result r = run_with_peak(c.input, "1M", output, peak);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(output == expected) << "the output differs from the one without a budget";
    if (peak == 0) {
      GTEST_SKIP() << "the system does not tell a process's peak memory";
    }
    EXPECT_LE(peak * 1024, kMiB + kBuffersOnTop + 2 * c.longest) << "peak RSS " << peak << " KiB";
  }
}

TEST(MemoryEndToEnd, TheDefaultBudgetKeepsWithinTheAddressSpaceLimit) {
#ifdef NATJOIN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  // B's 20 MB of rows would take more than the 64 MiB of address space
  // held in memory; within a share of it they go through spill files.
  const std::string input = join_input(20000, 80000, 250);
  run_options unlimited;
  unlimited.environment = {{"NATJOIN_MEMORY", ""}};
  std::string expected;
  run_result plain = run_join(input, unlimited, expected);
  ASSERT_EQ(plain.status, 0) << plain.err;
  run_options limited = unlimited;
  limited.limits = {{RLIMIT_AS, 64 * kMiB}};
  std::string output;
  run_result r = run_join(input, limited, output);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(output == expected) << "the output differs from the one without a limit";
}

}  // namespace
