// The main of the GoogleTest programs.
#include <gmock/gmock.h>

#include "platform/testkit/RunAllTests.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  return hwtest::RunAllTests();
}
