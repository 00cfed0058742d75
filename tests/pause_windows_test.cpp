// The pause after a message returns at once when standard input is no
// console: natjoin started with input from NUL, a file or a pipe never waits.

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

TEST(Pause, NatjoinWithoutAConsoleReturnsAtOnceAfterItsMessage) {
  temp_dir dir;
  run_result r = run_binary(dir.path, {});  // standard input is NUL
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, native_lines("Hianyzo parameter(ek)!\n"));
}

}  // namespace
