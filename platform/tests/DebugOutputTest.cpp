#include "platform/debug_output.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugOutputTest, ATestCatchesTheLinesInOrder) {
  platform::StartDebugOutputCapture();
  platform::OutputDebugString("return value -1");
  platform::OutputDebugString(std::string_view("cut\0here", 8));
  EXPECT_EQ(platform::StopDebugOutputCapture(), (std::vector<std::string>{"return value -1", "cut"}));
  platform::OutputDebugString("to the system log");  // no longer caught
  platform::StartDebugOutputCapture();
  EXPECT_TRUE(platform::StopDebugOutputCapture().empty());
}

}  // namespace
