/*
 * Checks the conversions between UTF-8 and UTF-16, and the text helpers built around them, with
 * fixed samples. Strings are held as UTF-8, but lengths and cuts count UTF-16 units, so a
 * character outside the basic plane counts as two. Bad input is never an error here: it turns into
 * replacement characters and the text around it survives. Comparison folds ASCII letters and
 * leaves other bytes as they are.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

TEST(TextTest, Utf8AndUtf16RoundTrip) {
  const std::string samples[] = {"",
                                 "C:\\Windows",
                                 "\xC3\xA9t\xC3\xA9",
                                 "\xE2\x82\xAC",
                                 "\xF0\x9F\x98\x80 smile",
                                 "C:\\a.zip|d\\\xC3\xA9t\xC3\xA9\\member name.txt"};
  for (const std::string& s : samples) {
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(s)), s);
    // The true argument appends a NUL of two bytes, so even the empty sample gives two bytes. The
    // conversion back leaves them out with size - 2.
    const std::vector<std::uint8_t> le = platform::Utf8ToUtf16Le(s, true);
    ASSERT_GE(le.size(), 2u);
    EXPECT_EQ(le[le.size() - 1], 0);
    EXPECT_EQ(platform::Utf16LeToUtf8(le.data(), le.size() - 2), s);
  }
  EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(TextTest, MalformedInputBecomesReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF"
                                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC3"), u"\uFFFD");                      // cut sequence
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(platform::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");            // lone surrogate
  EXPECT_EQ(platform::Utf16ToUtf8(u"ab\xDC00"), "ab\xEF\xBF\xBD");          // after text, at the end
  // Each byte of a cut sequence gets its own replacement: E2 82 lacks its third byte and gives
  // two, not one for the whole sequence.
  EXPECT_EQ(platform::Utf8ToUtf16("ab\xE2\x82"), u"ab\uFFFD\uFFFD");        // cut after text
  const std::uint8_t odd[] = {'a', 0, 'b'};
  // Three bytes hold one whole unit and half of another, and the half is dropped, not read past.
  EXPECT_EQ(platform::Utf16LeToUtf8(odd, sizeof odd), "a");
}

TEST(TextTest, NarrowStopsAtNulOrLimitAndTakesNull) {
  EXPECT_EQ(platform::Narrow(nullptr), "");
  EXPECT_EQ(platform::Narrow(nullptr, 4), "");
  EXPECT_EQ(platform::Narrow(u"C:\\x\u00e9"), "C:\\x\xC3\xA9");
  const char16_t field[3] = {u'a', u'b', u'c'};  // no NUL: the limit ends it
  EXPECT_EQ(platform::Narrow(field, sizeof field / sizeof field[0]), "abc");
  // The limit of 8 covers the whole array, but the NUL after abc ends the text first.
  EXPECT_EQ(platform::Narrow(u"abc\0def", 8), "abc");
  EXPECT_EQ(platform::Narrow(u"abc", 0), "");
}

TEST(TextTest, LengthsAndCutsCountUtf16Units) {
  // Two letters, one unit for the accented letter and two for the emoji make 5, although the
  // string has 8 bytes.
  EXPECT_EQ(platform::Utf16Length("ab\xC3\xA9\xF0\x9F\x98\x80"), 5u);
  std::string text = "ab\xF0\x9F\x98\x80"
                     "c";
  // The text is a, b, a pair and c. A limit of 3 falls inside the pair, so the cut moves back to 2
  // units and leaves no lone surrogate.
  platform::TruncateToUtf16Units(text, 3);  // the pair does not fit whole
  EXPECT_EQ(text, "ab");
  text = "ab\xF0\x9F\x98\x80"
         "c";
  platform::TruncateToUtf16Units(text, 4);
  EXPECT_EQ(text, "ab\xF0\x9F\x98\x80");
}

TEST(TextTest, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(platform::ToUpperAscii("c:\\t\xC3\xA9st"), "C:\\T\xC3\xA9ST");
  EXPECT_TRUE(platform::EqualsNoCase("CurrentControlSet", "CURRENTCONTROLSET"));
  EXPECT_FALSE(platform::EqualsNoCase("\xC3\xA9", "\xC3\x89"));
  EXPECT_LT(platform::CompareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(platform::CompareNoCase("abc", "ABC"), 0);
  EXPECT_GT(platform::CompareNoCase("abcd", "ABC"), 0);
  // Longer than a word: the difference before, inside and after a shared prefix, in
  // either case, and one text the prefix of the other.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Evil\\item1", "c:\\PROGRAM FILES\\EVIL\\ITEM1", 0},
      {"C:\\Program Files\\Evil\\item1", "C:\\Program Files\\Evil\\item2", -1},
      {"C:\\Program Files\\Evil\\item2", "c:\\program files\\evil\\ITEM10", 1},
      {"C:\\Program Files\\Evil", "C:\\Program Files\\Evil\\item", -1},
      {"C:\\Program_Files", "C:\\Program Files", 1},
      {"C:\\Program Files\\\xC3\xA9", "C:\\Program Files\\\xC3\x89", 1},
  };
  // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first. Swapping the
  // arguments must flip it. For item2 against ITEM10 the 2 beats the 1, although the second text
  // is longer.
  for (const Case& c : cases) {
    const int order = platform::CompareNoCase(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " | " << c.b;
    const int reverse = platform::CompareNoCase(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " | " << c.a;
  }
}

TEST(TextTest, SystemMessagesEndInCrLf) {
  std::string text;
  ASSERT_TRUE(platform::FormatSystemMessage(ERROR_ACCESS_DENIED, text));
  EXPECT_EQ(text, "Access is denied.\r\n");
  EXPECT_FALSE(platform::FormatSystemMessage(123456, text));
}

}  // namespace
