/*
 * Checks the string helpers mostly by running tables of literal inputs through them and comparing
 * exact bytes. Non-ASCII characters are written as UTF-8 byte escapes, so a helper that damages a
 * multi-byte character shows up as a mismatch. Many tests put a stale value into the output first,
 * which catches a helper that appends or leaves old content behind. Tests that look at log lines
 * use a fixture that hooks the logger callback and collects into a static vector. The wildcard
 * matcher is also compared with a simple recursive matcher on random inputs, then run on patterns
 * that would make a naive search explode.
 */
#include "engine/common/StringManipUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using List = std::list<std::string>;

// Catches the level-1 lines through the host's logger callback.
class StringManipLogTest : public ::testing::Test {
 protected:
  // The vector is static and outlives each fixture object, so lines from an earlier test must go
  // before the callback starts to collect.
  void SetUp() override {
    lines_.clear();
    CommonTrace::GetInstance().SetLoggerCallback(&Collect, "QDTE");
  }
  // The callback was set on the instance that GetInstance shares between tests, so the log is
  // reset after every test that uses this fixture.
  void TearDown() override { ResetEngineLog(); }

  // Joins level and text into one string, so a level 1 message "x" is stored as "1|x" and a single
  // comparison checks both. It is static because it is passed as a plain function pointer with no
  // object behind it.
  static BOOL Collect(const WCHAR*, int level, const WCHAR* text) {
    lines_.push_back(std::to_string(level) + "|" + platform::Utf16ToUtf8(text));
    return TRUE;
  }
  // Static because Collect has no fixture object to write to. A test that needs the lines of a
  // single call must clear it before that call.
  static inline std::vector<std::string> lines_;
};

// ---- trimming, case, numbers -------------------------------------------------------

TEST(StringManipUtilsTest, BufferTrimsRemoveBlanksTabsCrAndLf) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" \t\r\nab c\r\n \t", "ab c\r\n \t", " \t\r\nab c", "ab c"},
      {"abc", "abc", "abc", "abc"},
      {"a\r\n", "a\r\n", "a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The trims work on a writable char buffer, so the literal is copied first. The + 1 takes the
    // terminator along, which also gives the empty text a one-byte buffer with a valid data
    // pointer.
    std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
    std::vector<char> copy = buffer;
    EXPECT_STREQ(StringManipUtils::TrimLeft(buffer.data()), c.left);
    // Restores the full text, since a trim may have edited the buffer in place.
    buffer = copy;
    EXPECT_STREQ(StringManipUtils::TrimRight(buffer.data()), c.right);
    buffer = copy;
    char* result = StringManipUtils::Trim(buffer.data());
    // Trim must return the start of the buffer even when blanks were cut on the left, so the
    // remaining text has to move to the front. TrimLeft is checked only through the text at the
    // pointer it returns.
    EXPECT_EQ(result, buffer.data());
    EXPECT_STREQ(result, c.both);
  }
  EXPECT_EQ(StringManipUtils::Trim(nullptr), nullptr);
}

TEST(StringManipUtilsTest, TrimRightOfBlanksOnlyStopsAtTheStartOfTheText) {
  // The X lies just before the text that is passed in. Scanning back over the three blanks has to
  // stop at index 1, otherwise the X would be looked at or overwritten.
  char buffer[] = "X   ";
  EXPECT_STREQ(StringManipUtils::TrimRight(buffer + 1), "");
  EXPECT_EQ(buffer[0], 'X');
}

// Unlike the buffer trims, these strip blanks, tabs and line feeds but treat a carriage return as
// text. "  line\r\n" loses its line feed and stops at the carriage return, giving "line\r", and
// "\r\n x" keeps everything because it starts with one.
TEST(StringManipUtilsTest, StringTrimsKeepCarriageReturn) {
  const struct {
    std::string text;
    std::string left;
    std::string right;
    std::string both;
  } cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"  line\r\n", "line\r\n", "  line\r", "line\r"},
      {"\r\n x", "\r\n x", "\r\n x", "\r\n x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(StringManipUtils::TrimLeftStr(text), c.left);
    text = c.text;
    EXPECT_EQ(StringManipUtils::TrimRightStr(text), c.right);
    text = c.text;
    // Comparing addresses shows that the argument itself comes back, so the next line can read the
    // trimmed result from text.
    EXPECT_EQ(&StringManipUtils::TrimStr(text), &text);
    EXPECT_EQ(text, c.both);
  }
}

TEST(StringManipUtilsTest, IsNumeric) {
  // No character fails the digit test in an empty text, so it counts as numeric. A caller that
  // needs at least one digit has to check for emptiness itself.
  EXPECT_TRUE(StringManipUtils::IsNumeric(""));
  EXPECT_TRUE(StringManipUtils::IsNumeric("0123456789"));
  EXPECT_FALSE(StringManipUtils::IsNumeric("12a"));
  EXPECT_FALSE(StringManipUtils::IsNumeric("-1"));
  EXPECT_FALSE(StringManipUtils::IsNumeric("1 "));
  EXPECT_FALSE(StringManipUtils::IsNumeric("\xD9\xA1"));  // an Arabic-Indic digit is no digit here
}

TEST(StringManipUtilsTest, CaseFoldingChangesAsciiLettersOnly) {
  std::string text = "aZ\xC3\xA9\xC3\x89-1";  // "aZéÉ-1"
  EXPECT_EQ(StringManipUtils::ToUpper(text), "AZ\xC3\xA9\xC3\x89-1");
  EXPECT_EQ(StringManipUtils::ToLower(text), "az\xC3\xA9\xC3\x89-1");
}

TEST(StringManipUtilsTest, ToUpperCopyWritesTheShorterLengthAndNoTerminator) {
  char target[8];
  std::memset(target, '#', sizeof target);
  // The source has 8 bytes and the target takes 5, so the copy ends right after the two bytes of
  // the accented letter. The three # characters left over show that neither text nor a terminator
  // was written beyond that.
  EXPECT_EQ(StringManipUtils::ToUpperCopy("abc\xC3\xA9xyz", 8, target, 5), 5u);
  EXPECT_EQ(std::string(target, 8), "ABC\xC3\xA9###");

  std::memset(target, '#', sizeof target);
  EXPECT_EQ(StringManipUtils::ToUpperCopy("ab", 2, target, 8), 2u);
  // The explicit length is needed because the copy adds no terminator that would end the string.
  EXPECT_EQ(std::string(target, 8), "AB######");

  // A null source or a null target gives a count of 0.
  EXPECT_EQ(StringManipUtils::ToUpperCopy(nullptr, 2, target, 8), 0u);
  EXPECT_EQ(StringManipUtils::ToUpperCopy("ab", 2, nullptr, 8), 0u);
}

// ---- split, quotes, replace ---------------------------------------------------------

TEST(StringManipUtilsTest, Split) {
  // The number of parts is the number of separators plus one. "one;two;" has two separators and
  // gives three parts, the last one empty, and an empty text gives one empty part.
  const struct {
    std::string_view text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"one;two", {"one", "two"}},
      {"one;two;", {"one", "two", ""}},
      {"one;;two", {"one", "", "two"}},
      {";", {"", ""}},
      {";one", {"", "one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The old element must vanish, so Split replaces the content of the vector and does not append
    // to it.
    std::vector<std::string> parts = {"left over"};
    EXPECT_EQ(StringManipUtils::Split(c.text, ';', parts), c.parts.size());
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(StringManipUtilsTest, StripQuotes) {
  // The quotes go only when the text starts and ends with one and these are two separate
  // characters. A lone quote is both the first and the last character, and it stays.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"", "\""},   {"\"\"", ""},   {"\"a b\"", "a b"},
      {"\"a", "\"a"}, {"a\"", "a\""}, {"\"\"x\"\"", "\"x\""},  // one pair only
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(StringManipUtils::StripQuotes(text), c.expected) << c.text;
  }
}

TEST(StringManipUtilsTest, ReplaceFirstKeepsTheTextsOwnCase) {
  std::string out = "stale";
  // The last argument set to true ignores case, so "tool" finds the folder "Tool" first and the
  // file name stays untouched. With false, "TOOL" passes over the folder and hits the file name.
  EXPECT_EQ(StringManipUtils::ReplaceFirst("C:\\Program Files\\Tool\\TOOL.exe", "tool", "App", out, true),
            "C:\\Program Files\\App\\TOOL.exe");
  EXPECT_EQ(StringManipUtils::ReplaceFirst("C:\\Program Files\\Tool\\TOOL.exe", "TOOL", "App", out, false),
            "C:\\Program Files\\Tool\\App.exe");
  // Without a match the output receives the whole text unchanged, replacing what the previous call
  // left in it.
  EXPECT_EQ(StringManipUtils::ReplaceFirst("C:\\Tool", "tool", "App", out, false), "C:\\Tool");
  EXPECT_EQ(StringManipUtils::ReplaceFirst("C:\\Tool", "missing", "App", out, true), "C:\\Tool");
}

TEST(StringManipUtilsTest, ReplaceAll) {
  // The search ignores the case of both texts, while replacements keep their own case. "aaab" with
  // "AB" replaced by "ba" runs through "aaba" and "abaa" to "baaa", each new match lying partly in
  // the last replacement. In "fofooo" removing the inner "foo" leaves "foo", which is removed as
  // well.
  const struct {
    std::string_view text;
    std::string_view searched;
    std::string_view replacement;
    std::string expected;
  } cases[] = {
      // The output is lower case outside the replacements.
      {"C:\\Users\\Bob\\AppData\\Temp\\x.TMP", "bob\\", "", "c:\\users\\appdata\\temp\\x.tmp"},
      {"A-b-C", "-", "+", "a+b+c"},
      {"NoMatch", "zz", "Q", "nomatch"},
      // The search starts again from the start: a match across the joint with a
      // replacement is replaced too.
      {"aab", "ab", "bb", "bbb"},
      {"aaab", "AB", "ba", "baaa"},
      {"aabb", "ab", "ba", "bbaa"},
      // A replacement holding the searched text ends after one pass.
      {"a.A", "a", "aa", "aa.aa"},
      {"Path", "path", "PATH\\path", "PATH\\path"},
      // Removals that bring a new occurrence together are replaced as well.
      {"fofooo", "foo", "", ""},
      {"a\\\\\\\\b", "\\\\", "\\", "a\\b"},
      // An empty searched text replaces nothing.
      {"MiXed", "", "x", "mixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "stale";
    EXPECT_EQ(&StringManipUtils::ReplaceAll(c.text, c.searched, c.replacement, out), &out);
    EXPECT_EQ(out, c.expected);
  }
}

// "aab" -> "abbaa" -> "bbaabaa" -> ... would grow for ever: the look-back is bounded, so
// it ends, the as having moved right past bs for a while.
TEST(StringManipUtilsTest, ReplaceAllEndsForAReplacementThatRebuildsAMatch) {
  std::string out;
  StringManipUtils::ReplaceAll("aab", "ab", "bbaa", out);
  // Each replacement adds two characters, so the lengths run 3, 5, 7 and so on, and more than 6
  // means at least two replacements. Taking the leftmost match each time, four of them give
  // "bbbbaabaaaa", the first result that starts with four b characters.
  EXPECT_GT(out.size(), std::string_view("bbabaa").size());
  EXPECT_LT(out.size(), 1024u);
  EXPECT_EQ(out.substr(0, 4), "bbbb");
}

// ---- GUID and hex --------------------------------------------------------------------

TEST(StringManipUtilsTest, NewGuidIsBracedUpperCase38Characters) {
  std::string first = "stale";
  std::string second;
  StringManipUtils::createNewGuid(first);
  StringManipUtils::createNewGuid(second);
  for (const std::string& guid : {first, second}) {
    SCOPED_TRACE(guid);
    // The loop below reads up to index 36, so a wrong length must end the test here. The 38
    // characters are 32 hex digits, 4 dashes and 2 braces.
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    for (std::size_t i = 1; i < 37; ++i) {
      // With the brace at index 0 the first eight digits fill 1 to 8, so the dashes of the
      // 8-4-4-4-12 grouping fall on 9, 14, 19 and 24.
      if (i == 9 || i == 14 || i == 19 || i == 24) {
        EXPECT_EQ(guid[i], '-') << i;
      } else {
        EXPECT_TRUE((guid[i] >= '0' && guid[i] <= '9') || (guid[i] >= 'A' && guid[i] <= 'F')) << i;
      }
    }
  }
  EXPECT_NE(first, second);
}

TEST(StringManipUtilsTest, HexRoundTripInBothLetterCases) {
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  std::string hex = "stale";
  ASSERT_TRUE(StringManipUtils::HexEncode(bytes, sizeof bytes, hex));
  EXPECT_EQ(hex, "00AB7F");

  const Bytes expected(bytes, bytes + sizeof bytes);
  for (const std::string& text : {std::string("00AB7F"), std::string("00ab7f"), std::string("00aB7F")}) {
    SCOPED_TRACE(text);
    // Four old bytes are longer than the three expected ones, so a decoder that only overwrites
    // the front would leave a 9 at the end.
    Bytes out = {9, 9, 9, 9};
    EXPECT_TRUE(StringManipUtils::HexDecode(text, out));
    EXPECT_EQ(out, expected);
    out.clear();
    EXPECT_TRUE(StringManipUtils::HexDecodeStr(text, out));
    EXPECT_EQ(out, expected);
    out.clear();
    EXPECT_TRUE(StringManipUtils::HexDecodeAnsi(text, out));
    EXPECT_EQ(out, expected);
  }

  Bytes all(256);
  // The counter is an int because an 8-bit one would wrap to 0 after 255 and the loop would not
  // end. The 256 values cover every pair of hex digits in both directions.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(StringManipUtils::HexEncode(all.data(), all.size(), hex));
  Bytes back;
  ASSERT_TRUE(StringManipUtils::HexDecode(hex, back));
  EXPECT_EQ(back, all);
}

TEST_F(StringManipLogTest, HexEncodeRefusesAnEmptyBuffer) {
  const std::uint8_t byte = 1;
  std::string hex = "stale";
  // A valid pointer with length 0 is refused just like a null pointer with a length, and the old
  // output is cleared.
  EXPECT_FALSE(StringManipUtils::HexEncode(&byte, 0, hex));
  EXPECT_EQ(hex, "");
  EXPECT_FALSE(StringManipUtils::HexEncode(nullptr, 4, hex));
  // The assertion protects the index below. Only the second line is compared, since the first call
  // passes the address of a local variable, which is no fixed number to write down.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "1|StringManipUtils::HexEncode: Invalid input pByteArr=0 arrLen=4");
}

TEST_F(StringManipLogTest, HexDecodeFailuresLeaveNoBytesAndSayWhy) {
  // The reported index counts bytes from 1. In "AG" the G is reported as 2, and in "0011 2" the
  // blank is reported as 5.
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"ABC", "1|StringManipUtils::HexDecode: input array len not even"},
      {"AG", "1|StringManipUtils::HexDecode: Bad encoded character at indx<2> in<AG>"},
      {"G0", "1|StringManipUtils::HexDecode: Bad encoded character at indx<1> in<G0>"},
      {"0011 2", "1|StringManipUtils::HexDecode: Bad encoded character at indx<5> in<0011 2>"},
      // A non-ASCII character fails at its first byte.
      {"00\xC3\xA9", "1|StringManipUtils::HexDecode: Bad encoded character at indx<3> in<00\xC3\xA9>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both functions share one type, so the same loop body can call either, and both must log
    // under the name HexDecode.
    for (auto decode : {&StringManipUtils::HexDecode, &StringManipUtils::HexDecodeAnsi}) {
      lines_.clear();
      Bytes out = {1, 2, 3};
      EXPECT_FALSE(decode(c.text, out));
      // Bytes decoded before the bad character are dropped as well: "0011 2" has two good pairs in
      // front of the blank and still ends with nothing.
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    }
  }
}

// Here the output keeps its old bytes, while a bad character or an odd length empties it. A caller
// must therefore go by the return value and not by an empty output.
TEST_F(StringManipLogTest, HexDecodeOfEmptyTextFailsAndLeavesOutputAlone) {
  Bytes out = {1, 2, 3};
  EXPECT_FALSE(StringManipUtils::HexDecode("", out));
  EXPECT_FALSE(StringManipUtils::HexDecodeStr("", out));
  EXPECT_FALSE(StringManipUtils::HexDecodeAnsi("", out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  EXPECT_EQ(lines_, std::vector<std::string>(3, "1|StringManipUtils::HexDecode: NULL or empty input data"));
}

// ---- XML-safe text --------------------------------------------------------------------

TEST(StringManipUtilsTest, IsInvalidXMLChar) {
  // The values sit on both sides of each range limit, such as 0xD7FF valid and 0xD800 not, or
  // 0x10FFFF valid and 0x110000 not. Tab, line feed and carriage return are the gaps among the
  // control characters.
  for (char32_t c :
       {0x0u, 0x8u, 0xBu, 0xCu, 0xEu, 0x1Fu, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xFFFEu, 0xFFFFu, 0x110000u}) {
    EXPECT_TRUE(StringManipUtils::IsInvalidXMLChar(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x9u, 0xAu, 0xDu, 0x20u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    EXPECT_FALSE(StringManipUtils::IsInvalidXMLChar(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(StringManipUtilsTest, RemoveInvalidXMLCharsKeepsEveryValidCharacter) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, at which a plain literal would end. The literal is split
  // before the letter c because c is a hex digit and would otherwise become part of the escape in
  // front of it. In the malformed case only the broken bytes go: the y after the lone lead byte
  // 0xC3 stays.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"tab lf cr kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"controls dropped",
       "a\0b\x0B"s
       "c\x0C\x1F"s,
       "abc"},
      {"surrogate halves dropped", "x\xED\xA0\xBD\xED\xB8\x80y", "xy"},
      {"fffe and ffff dropped", "x\xEF\xBF\xBE\xEF\xBF\xBFy", "xy"},
      {"malformed utf-8 dropped", "x\xC3y\xFFz\x80", "xyz"},
      {"written U+FFFD kept", "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
      // A file name outside the Basic Multilingual Plane reaches the results intact.
      {"supplementary kept", "C:\\\xF0\x9F\x98\x80\\\xF4\x8F\xBF\xBF.txt",
       "C:\\\xF0\x9F\x98\x80\\\xF4\x8F\xBF\xBF.txt"},
      {"bmp kept", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(&StringManipUtils::RemoveInvalidXMLChars(text), &text);
    EXPECT_EQ(text, c.expected);
  }
}

// Works on bytes and not on characters, so the two bytes of the accented letter, 0xC3 and 0xA9,
// become 195 and 169. Markup characters such as < and & pass through unchanged, so the result is
// not escaped XML.
TEST(StringManipUtilsTest, EncodeNonAsciiCharsWritesByteValues) {
  std::string out = "stale";
  EXPECT_EQ(StringManipUtils::EncodeNonAsciiChars("\xFF", out), "&#255;");
  EXPECT_EQ(StringManipUtils::EncodeNonAsciiChars("plain <text> & 1", out), "plain <text> & 1");
  EXPECT_EQ(StringManipUtils::EncodeNonAsciiChars("caf\xC3\xA9\x80", out), "caf&#195;&#169;&#128;");
  EXPECT_EQ(StringManipUtils::EncodeNonAsciiChars("", out), "");
}

// ---- registry multi-strings -------------------------------------------------------------

Bytes Utf16Le(std::u16string_view units) {
  // Writes the low byte of each unit first, whatever the byte order of the host: U+00E9 becomes E9
  // 00.
  Bytes out;
  for (char16_t unit : units) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

TEST(StringManipUtilsTest, ListToMultiStringSkipsEmptyElements) {
  Bytes out;
  StringManipUtils::ListToMultiString({"ab", "", "cd"}, out);
  // The length is given because the view would otherwise end at the first NUL. The empty element
  // is left out since it would add a NUL with no text before it. That leaves 2 + 1 + 2 + 1 + 1 = 7
  // units, or 14 bytes.
  EXPECT_EQ(out, Utf16Le(std::u16string_view(u"ab\0cd\0\0", 7)));
  EXPECT_EQ(out.size(), 14u);

  // Without any text to store only the closing NUL remains, which is one unit and not two.
  StringManipUtils::ListToMultiString({}, out);
  EXPECT_EQ(out, (Bytes{0, 0}));
  StringManipUtils::ListToMultiString({"", ""}, out);
  EXPECT_EQ(out, (Bytes{0, 0}));

  // "é" and U+1F600 as UTF-16 (a surrogate pair for the second).
  StringManipUtils::ListToMultiString({"\xC3\xA9", "\xF0\x9F\x98\x80"}, out);
  EXPECT_EQ(out, Utf16Le(std::u16string_view(u"\u00E9\0\U0001F600\0\0", 6)));
}

TEST(StringManipUtilsTest, MultiStringToListEndsAnEntryAtEveryNul) {
  // The byte count ends the reading, not the first double NUL, so "cd" behind an empty run is
  // still found. Text counts as an entry only once a NUL closes it, which is why "abc" alone gives
  // an empty list.
  const struct {
    const char* name;
    std::u16string units;
    List expected;
  } cases[] = {
      {"two entries", std::u16string(u"ab\0cd\0\0", 7), {"ab", "cd"}},
      {"one-character entry", std::u16string(u"a\0bc\0\0", 6), {"a", "bc"}},
      {"one-character entries only", std::u16string(u"a\0b\0\0", 5), {"a", "b"}},
      {"empty run skipped", std::u16string(u"ab\0\0cd\0\0", 8), {"ab", "cd"}},
      {"leading empty run", std::u16string(u"\0ab\0\0", 5), {"ab"}},
      {"text after last nul ignored", std::u16string(u"ab\0cd", 5), {"ab"}},
      {"no nul", u"abc", {}},
      {"non-ascii", std::u16string(u"\u00E9\0\U0001F600\0\0", 6), {"\xC3\xA9", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Utf16Le(c.units);
    List list = {"stale"};
    StringManipUtils::MultiStringToList(bytes.data(), bytes.size(), list);
    EXPECT_EQ(list, c.expected);
  }

  List list = {"stale"};
  // A null pointer is accepted even with a length other than zero, and the old list is still
  // cleared.
  StringManipUtils::MultiStringToList(nullptr, 10, list);
  EXPECT_TRUE(list.empty());

  // An odd trailing byte is no character.
  Bytes odd = Utf16Le(std::u16string_view(u"ab\0", 3));
  // The buffer now has 7 bytes: three whole units and half of a fourth, which is left out.
  odd.push_back('c');
  StringManipUtils::MultiStringToList(odd.data(), odd.size(), list);
  EXPECT_EQ(list, List{"ab"});
}

TEST(StringManipUtilsTest, MultiStringRoundTrip) {
  // Holds no empty element, because writing drops those and the lists would then differ.
  const List list = {"C:\\Temp\\", "x", "\xC3\xA9t\xC3\xA9", "HKLM\\Software"};
  Bytes bytes;
  StringManipUtils::ListToMultiString(list, bytes);
  List back;
  StringManipUtils::MultiStringToList(bytes.data(), bytes.size(), back);
  EXPECT_EQ(back, list);
}

TEST(StringManipUtilsTest, MultiStringContainsMatchesTheStartOfAnEntry) {
  // The 10 units hold the entries "a", "Bcd" and an accented letter followed by x, each closed by
  // a NUL, and then the final NUL. The cases below test prefixes of these three.
  const Bytes bytes = Utf16Le(std::u16string_view(u"a\0Bcd\0\u00E9x\0\0", 10));
  const struct {
    std::string_view text;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {"a", false, true},        {"Bc", false, true},  // the entry after a one-character entry starts at its own start
      {"bc", false, false},      {"bc", true, true},
      {"Bcd", false, true},      {"Bcde", false, false},     // longer than the entry
      {"cd", false, false},                                  // inside, not at the start
      {"\xC3\xA9", false, true}, {"\xC3\x89", true, false},  // É and é differ: only ASCII letters fold
      {"", false, false},
  };
  // The empty text is expected to match nothing, although it would be a prefix of every entry.
  for (const auto& c : cases) {
    EXPECT_EQ(StringManipUtils::MultiStringContains(bytes.data(), bytes.size(), c.text, c.ignoreCase), c.expected)
        << c.text << " ignoreCase=" << c.ignoreCase;
  }
  EXPECT_FALSE(StringManipUtils::MultiStringContains(nullptr, 10, "a", true));
}

// ---- wildcards ---------------------------------------------------------------------------

TEST(StringManipUtilsTest, WildcardMatch) {
  // In path mode "*" and "?" do not cross a backslash, and a pattern that ends in a backslash
  // matches everything below that folder. So "C:\*\" matches "C:\Tools\sub\a.exe" once the star
  // has taken "Tools", but not "C:\Tools", which has no second backslash. A ".*" may also match
  // nothing, so "file.*" accepts "FILE" but not "files".
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool pathMode;
    bool expected;
  } cases[] = {
      {"", "", false, true},
      {"", "a", false, false},
      {"abc", "ABC", false, true},
      {"abc", "abcd", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       false, true},  // "?" takes a whole character
      {"a??c",
       "a\xC3\xA9"
       "c",
       false, false},
      {"a?c", "a\\c", false, true},
      {"a?c", "a\\c", true, false},
      {"*", "", false, true},
      {"*", "anything", false, true},
      {"*.*", "", false, true},
      {"*.*", "noext", false, true},
      {"*.exe", "C:\\Tools\\a.exe", false, true},
      {"*.exe", "C:\\Tools\\a.exe", true, false},
      {"*.exe", "A.EXE", true, true},
      {"*.exe", "a.exe.txt", false, false},
      {"*", "a\\b", true, false},
      {"*", "a\\b", false, true},
      {"a*", "a", false, true},
      {"a**", "a", false, false},  // a "*" with more pattern behind it never matches the empty rest
      {"C:\\Tools\\", "C:\\Tools\\sub\\a.exe", true, true},
      {"C:\\Tools\\", "c:\\tools\\", true, true},
      {"C:\\Tools\\", "C:\\Tools\\sub\\a.exe", false, false},
      {"C:\\*\\a.exe", "C:\\Tools\\a.exe", true, true},
      {"C:\\*\\a.exe", "C:\\Tools\\sub\\a.exe", true, false},
      {"C:\\*\\a.exe", "C:\\Tools\\sub\\a.exe", false, true},
      {"C:\\*\\", "C:\\Tools\\sub\\a.exe", true, true},
      {"C:\\*\\", "C:\\Tools", true, false},
      {"C:\\*.*\\*.dll", "C:\\Win\\x.dll", true, true},
      {"C:\\*\\*\\*.exe", "C:\\a\\b\\c.exe", true, true},
      {"C:\\T*s\\a.exe", "C:\\Tools\\a.exe", true, true},
      {"C:\\T*\\a.exe", "C:\\Tx\\y\\a.exe", true, false},
      {"file.*", "FILE", false, true},
      {"file.*", "file.txt", true, true},
      {"file.*", "files", false, false},
      {"*file.*", "my.file", false, true},
      {"a*b*c", "aXbYc", false, true},
      {"a*b*c", "aXbY", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringManipUtils::WildcardMatch(c.pattern, c.text, c.pathMode), c.expected)
        << "pattern<" << c.pattern << "> text<" << c.text << "> pathMode=" << c.pathMode;
  }
}

// The matcher's rules written out as plain recursion: the search must give the same
// answers on every input.
bool NaiveWildcardMatch(std::string_view p, std::string_view t, bool pathMode) {
  // Returns the index behind the UTF-8 character at i, so that "?" and the star search step over
  // whole characters. It works on a copy because DecodeUtf8 moves the position it is given.
  const auto next = [&](std::size_t i) {
    std::size_t pos = i;
    platform::DecodeUtf8(t, pos);
    return pos;
  };
  std::size_t pi = 0;
  std::size_t ti = 0;
  for (;;) {
    if (pi == p.size()) return ti == t.size();
    if (p[pi] == '?') {
      if (ti == t.size() || (pathMode && t[ti] == '\\')) return false;
      ti = next(ti);
      ++pi;
    } else if (p[pi] == '*') {
      ++pi;
      // A ".*" right behind a star is swallowed, so "*.*" acts as "*" and also accepts names
      // without a dot.
      if (p.substr(pi, 2) == ".*") pi += 2;
      if (pi == p.size()) return !pathMode || t.find('\\', ti) == std::string_view::npos;
      if (pathMode && p[pi] == '\\') {
        // In path mode the star has to end at the next backslash, so there is only one position to
        // go on from and nothing to try out. If that backslash is the last pattern character,
        // everything behind it matches.
        const std::size_t slash = t.find('\\', ti);
        if (slash == std::string_view::npos) return false;
        if (pi + 1 == p.size()) return true;
        pi++;
        ti = slash + 1;
        continue;
      }
      // Stops before the end of the text, so the remaining pattern is never tried on an empty
      // rest. For "a**" against "a" the first star finds no position left, and the result is
      // false.
      for (std::size_t k = ti; k < t.size(); k = next(k)) {
        if (NaiveWildcardMatch(p.substr(pi), t.substr(k), pathMode)) return true;
        // Comes after the attempt at k, because the star may end just in front of a backslash. In
        // path mode "**\x" matches "\x" only through that attempt.
        if (pathMode && t[k] == '\\') return false;
      }
      return false;
    } else if (ti < t.size() && platform::AsciiLower(p[pi]) == platform::AsciiLower(t[ti])) {
      // Must come before the position moves on, since a closing backslash accepts any text behind
      // it, including none.
      if (pathMode && p[pi] == '\\' && pi + 1 == p.size()) return true;
      ++pi;
      ++ti;
    } else if (p.substr(pi, 2) == ".*") {
      // Reached when the text has no dot at this place: the ".*" is skipped and the text position
      // stays. "file.*" against "FILE" then ends with both used up, while "files" has its s left
      // over and fails.
      pi += 2;
    } else {
      return false;
    }
  }
}

TEST(StringManipUtilsTest, WildcardMatchAgreesWithPlainRecursion) {
  // The fixed seed repeats the same inputs in every run, so a failing pair can be reproduced.
  std::mt19937 random(20240611);
  const std::vector<std::string> patternPieces = {"a", "B", ".", "*", "?", "\\", ".*", "\xC3\xA9"};
  const std::vector<std::string> textPieces = {"a", "b", "A", ".", "\\", "\xC3\xA9"};
  const auto build = [&](const std::vector<std::string>& pieces, std::size_t maxCount) {
    std::string out;
    // The count runs from 0 to maxCount, so empty patterns and empty texts occur as well.
    const std::size_t count = random() % (maxCount + 1);
    for (std::size_t i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
    return out;
  };
  int matches = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = build(patternPieces, 7);
    const std::string text = build(textPieces, 9);
    // Odd rounds use path mode, which gives each mode 10000 of the 20000 inputs.
    const bool pathMode = (i & 1) != 0;
    const bool expected = NaiveWildcardMatch(pattern, text, pathMode);
    matches += expected ? 1 : 0;
    ASSERT_EQ(StringManipUtils::WildcardMatch(pattern, text, pathMode), expected)
        << "pattern<" << pattern << "> text<" << text << "> pathMode=" << pathMode;
  }
  EXPECT_GT(matches, 1000);  // the inputs reach both answers
}

TEST(StringManipUtilsTest, WildcardMatchPathologicalPatternsFinish) {
  const std::string as(5000, 'a');
  for (bool pathMode : {false, true}) {
    // The text holds no b, so a search that tries every split for each star would go through an
    // enormous number of combinations before giving up.
    EXPECT_FALSE(StringManipUtils::WildcardMatch("*a*a*a*a*a*b", as, pathMode));
    EXPECT_TRUE(StringManipUtils::WildcardMatch("*a*a*a*a*a*b", as + "b", pathMode));
    EXPECT_FALSE(StringManipUtils::WildcardMatch("*?*?*?*?*?*?*.*b", as, pathMode));
  }
  // Thousands of stars need no deep call stack.
  std::string stars;
  for (int i = 0; i < 2000; ++i) stars += "*a";
  // Each "*a" uses up at least one character, so 2000 of them fit into 5000 letters but not into
  // 1999.
  EXPECT_TRUE(StringManipUtils::WildcardMatch(stars, as, false));
  EXPECT_FALSE(StringManipUtils::WildcardMatch(stars + "b", as, false));
  EXPECT_FALSE(StringManipUtils::WildcardMatch(stars, std::string(1999, 'a'), false));
}

}  // namespace
