#ifndef NATJOIN_TESTS_TEST_UTIL_H_
#define NATJOIN_TESTS_TEST_UTIL_H_

// What every GoogleTest file of natjoin uses: the shared test-support library
// (temporary directory, files, running natjoin) and a few GoogleTest helpers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "dir_handle.h"
#include "support/files.h"
#include "support/process.h"
#include "support/run_in.h"
#include "support/temp_dir.h"

struct result;

// Success when `r` is; otherwise a failure that shows r's message:
// ASSERT_TRUE(is_ok(step(...))).
::testing::AssertionResult is_ok(const result& r);

// Returns two different one-field keys ("k" and a number) with the same key_hash.
std::pair<std::string, std::string> colliding_keys();

#endif  // NATJOIN_TESTS_TEST_UTIL_H_
