// Installer stream names: the 6-bit packing, tables and property sets.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "plugins/pkgstreams/MsiNames.h"

namespace {

TEST(MsiNames, DecodeAndQualify) {
  struct Case {
    std::u16string stored;
    bool decodes;
    const char* name;
    bool member;
  } cases[] = {
      {{0x4231, 0x4802}, true, "ne2", true},
      {{0x4840, 0x3F3F, 0x4577}, false, "", false},  // a table
      {std::u16string(u"\x05SummaryInformation"), true, "SummaryInformation", false},
      {std::u16string(u"\x05"
                      u"DigitalSignature"),
       true, "DigitalSignature", false},
      {{0x4800 + 63, 0x4800 + 62, 0x3800 + (35 << 6) + 10}, true, "_.AZ", true},
      {{u'p', 0, u'l', 0x01}, true, "pl\x01", true},
      {{}, true, "", true},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(pkgstreams::DecodeStreamName(c.stored.data(), c.stored.size(), out), c.decodes);
    EXPECT_EQ(platform::Utf16ToUtf8(out), c.name);
    EXPECT_EQ(pkgstreams::Qualifies(2, c.stored.data(), c.stored.size()), c.member) << c.name;
    EXPECT_FALSE(pkgstreams::Qualifies(1, c.stored.data(), c.stored.size()));
  }
}

}  // namespace
