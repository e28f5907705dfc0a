#include "platform/testkit/RunAllTests.h"

#include <gtest/gtest.h>

namespace hwtest {

int RunAllTests() {
  const int result = RUN_ALL_TESTS();
  if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return HW_GTEST_SKIPPED_EXIT;
  return result;
}

}  // namespace hwtest
