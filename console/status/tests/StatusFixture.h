// A throw-away machine (program C:\Program\hw.exe) whose local time is UTC, and whose
// clock a test may fix; the clock returns to the host's at the end.
#pragma once

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "xml/tests/HwXmlFixture.h"

class StatusFixture : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    platform::SetFixedClock(std::nullopt);
    HwXmlFixture::TearDown();
  }
};
