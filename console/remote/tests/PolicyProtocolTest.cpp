// What one received request means.
#include "console/remote/PolicyProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Type = hwremote::PolicyRequest::Type;

TEST(PolicyProtocolTest, Requests) {
  const struct {
    std::string received;
    Type type;
    int number;
    long size;
    std::string prefix;
  } cases[] = {
      {"close", Type::Close, 0, 0, ""},
      {"CLOSE", Type::Close, 0, 0, ""},
      {"Close", Type::Close, 0, 0, ""},
      {"close\r\n", Type::Command, 0, 0, ""},
      {"15", Type::Command, 15, 0, ""},
      {" +18x", Type::Command, 18, 0, ""},
      {"-12", Type::Command, -12, 0, ""},
      {"99999999999999999999", Type::Command, 2147483647, 0, ""},
      {"x", Type::Command, 0, 0, ""},
      {"", Type::Command, 0, 0, ""},
      // A colon at the start does not make a header.
      {":15", Type::Command, 0, 0, ""},
      {"4:14:<Scan-Config/>", Type::Deploy, 4, 14, "<Scan-Config/>"},
      {"4:10:", Type::Deploy, 4, 10, ""},
      {"9:3:abc", Type::Deploy, 9, 3, "abc"},
      {"x:3:abc", Type::Deploy, 0, 3, "abc"},
      // Bytes past the body mean nothing; a NUL in the body is kept.
      {"4:3:abcdef", Type::Deploy, 4, 3, "abc"},
      {std::string("6:3:a\0b", 7), Type::Deploy, 6, 3, std::string("a\0b", 3)},
      {"1:1048576:", Type::Deploy, 1, 1048576, ""},
      // The size comes from the peer: nothing outside 1 to 1 MiB, nothing unreadable.
      {"4:0:", Type::Refused, 0, 0, ""},
      {"4:-5:<a/>", Type::Refused, 0, 0, ""},
      {"4:x:", Type::Refused, 0, 0, ""},
      {"4:10x:", Type::Refused, 0, 0, ""},
      {"4::", Type::Refused, 0, 0, ""},
      {"4:2097152:", Type::Refused, 0, 0, ""},
      {"4:1048577:", Type::Refused, 0, 0, ""},
      {"4:99999999999999999:", Type::Refused, 0, 0, ""},
      {"4:10", Type::Refused, 0, 0, ""},
      // The text ends at a NUL: no header is seen past it.
      {std::string("4\0:3:abc", 8), Type::Command, 4, 0, ""},
  };
  for (const auto& c : cases) {
    const hwremote::PolicyRequest request = hwremote::ParsePolicyRequest(c.received);
    EXPECT_EQ(request.type, c.type) << c.received;
    if (c.type == Type::Command || c.type == Type::Deploy) {
      EXPECT_EQ(request.number, c.number) << c.received;
    }
    if (c.type == Type::Deploy) {
      EXPECT_EQ(request.size, c.size) << c.received;
      EXPECT_EQ(request.prefix, c.prefix) << c.received;
    }
  }
}

TEST(PolicyProtocolTest, KindsNameTheirFiles) {
  EXPECT_STREQ(hwremote::PolicyFileOf(4)->fileName, "\\HwScanConfig.xml");
  EXPECT_STREQ(hwremote::PolicyFileOf(4)->rootName, "Scan-Config");
  EXPECT_STREQ(hwremote::PolicyFileOf(5)->label, "");
  for (int kind : {0, 7, 9, -1}) EXPECT_FALSE(hwremote::PolicyFileOf(kind)) << kind;
}

}  // namespace
