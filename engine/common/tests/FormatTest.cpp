#include "engine/common/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(FormatTest, WindowsMeaningsOfConversions) {
  int local = 0;
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {Format("%s: Entering\n", "A::B"), "A::B: Entering\n"},
      {Format("%S and %s", u"wide", std::string("narrow")), "wide and narrow"},
      {Format("%ls|%hs|%ws", u"a", "b", u"c"), "a|b|c"},
      {Format("<%d> <%i> <%u>", -5, 7, 4294967295u), "<-5> <7> <4294967295>"},
      // long is 32-bit on Windows: a 64-bit argument to %ld keeps its low half
      {Format("%ld %lu", std::int64_t{0x100000002}, std::uint64_t{0x1FFFFFFFF}), "2 4294967295"},
      {Format("%I64d %lld %I64u", std::int64_t{-9000000000}, std::int64_t{9000000000}, std::uint64_t{1} << 63),
       "-9000000000 9000000000 9223372036854775808"},
      {Format("%04d|%-4d|%+d|%x|%X|%#x|%08X", 468, 7, 3, 255, 255, 255, 0xABCu), "0468|7   |+3|ff|FF|0xff|00000ABC"},
      {Format("%02d/%02d/%04d", 3, 15, 2008), "03/15/2008"},
      {Format("%hd %hu %hhu", 70000, 70000, 300), "4464 4464 44"},
      {Format("%c%C", 'x', char16_t{0x00E9}), "x\xC3\xA9"},
      {Format("%.2f %5.1f %e", 3.14159, 2.0, 1e10), "3.14   2.0 1.000000e+10"},
      {Format("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]"},
      {Format("[%*d][%.*s]", 4, 7, 3, "abcdef"), "[   7][abc]"},
      {Format("100%% %%d"), "100% %d"},
      {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Format("%p", &local).size() == 16 ? std::string("16") : std::string("?"), "16"},
      {Format("%p", nullptr), "0000000000000000"},
      {Format("%X", reinterpret_cast<void*>(std::uintptr_t{0xBEEF})), "BEEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, MismatchAndMissingArgumentsPrintMarkers) {
  EXPECT_EQ(Format("%d", "text"), "<?>");
  EXPECT_EQ(Format("%s", 42), "<?>");
  EXPECT_EQ(Format("%f", "text"), "<?>");
  EXPECT_EQ(Format("a %s b %d", "x"), "a x b <missing>");
  EXPECT_EQ(Format("%*d", "w", 5), "5");   // a bad width is dropped, the value still printed
  EXPECT_EQ(Format("%n%s", 1, "x"), "x");  // %n writes nothing through anything
}

TEST(FormatTest, MalformedFormatsAreKeptAsWritten) {
  EXPECT_EQ(Format("50%"), "50%");
  EXPECT_EQ(Format("%ll"), "%ll");
  EXPECT_EQ(Format("%q and %s", "x"), "%q and x");
  // A huge width is capped, not allocated.
  EXPECT_LE(Format("%999999999d", 1).size(), 5000u);
}

TEST(FormatTest, UnicodeTextPassesThroughAndPrecisionCountsCharacters) {
  EXPECT_EQ(Format("%s", "C:\\\xC3\xA9t\xC3\xA9"), "C:\\\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Format("%.1s", "\xC3\xA9x"), "\xC3\xA9");
  EXPECT_EQ(Format("%S", u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
