#include <gtest/gtest.h>

#include "tools/hwscanctl/ServiceReason.h"

namespace {

TEST(ServiceReasonTest, OnlyALeadingMethodNameGoes) {
  const struct {
    const char* message;
    const char* reason;
  } cases[] = {
      {"UnQuarantine: no quarantined item of the caller's has the id {1}",
       "no quarantined item of the caller's has the id {1}"},
      {"QurantineFile: it is not there; left alone", "it is not there; left alone"},
      // Not a method name before the colon: the message is the reason whole.
      {"the file /a: b is not there", "the file /a: b is not there"},
      {": nothing before", ": nothing before"},
      {"no colon at all", "no colon at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hwscanctl::ReasonOf(c.message), c.reason) << c.message;
}

}  // namespace
