// Runs a GoogleTest program's cases, as every test program's main does.
#pragma once

namespace hwtest {

// RUN_ALL_TESTS(), except that a program whose cases all passed or skipped, and at least one
// skipped, ends with the code ctest counts as skipped (HW_GTEST_SKIPPED_EXIT), not as passed.
int RunAllTests();

}  // namespace hwtest
