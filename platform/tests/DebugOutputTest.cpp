/*
 * Pins down what happens to debug text on its way to the log: when lines are let through, how they
 * are shortened and made printable, and what a capture gives back to a test. A capture runs from a
 * start to a stop, and the stop both returns the lines and ends the catching. The other functions
 * are checked as plain mappings from input to output.
 */
#include "platform/debug_output.h"
#include "platform/testkit/PlatformHooks.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugOutputTest, ATestCatchesTheLinesInOrder) {
  platform::StartDebugOutputCapture();
  platform::OutputDebugString("return value -1");
  // The view is eight bytes long with a NUL after the third, and the line ends at that NUL.
  platform::OutputDebugString(std::string_view("cut\0here", 8));
  EXPECT_EQ(platform::StopDebugOutputCapture(), (std::vector<std::string>{"return value -1", "cut"}));
  platform::OutputDebugString("to the system log");  // no longer caught
  platform::StartDebugOutputCapture();
  EXPECT_TRUE(platform::StopDebugOutputCapture().empty());
}

TEST(DebugOutputTest, OnlyDebugModeOnWithTraceFlagsEightLetsLinesThrough) {
  struct Case {
    const char* debugMode;
    const char* traceFlags;
    bool on;
  };
  // Any nonzero number turns on the first setting, so 7 and -1 pass. The second must equal eight:
  // 9 contains that bit and is still off, 08 is on, and a trailing blank spoils it.
  const Case cases[] = {
      {"1", "8", true},   {"7", "8", true},    {nullptr, nullptr, false}, {"1", nullptr, false}, {nullptr, "8", false},
      {"0", "8", false},  {"1", "4", false},   {"1", "9", false},         {"1", "0", false},     {"", "8", false},
      {"1", "8 ", false}, {"yes", "8", false}, {"1", "08", true},         {"-1", "8", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DebugLinesSwitchedOn(c.debugMode, c.traceFlags), c.on)
        << (c.debugMode ? c.debugMode : "(none)") << " " << (c.traceFlags ? c.traceFlags : "(none)");
  }
}

TEST(DebugOutputTest, ALineNeverCarriesAWholeDocument) {
  EXPECT_EQ(platform::DebugLogLine("State 4"), "State 4");
  EXPECT_EQ(platform::DebugLogLine("State 4\n"), "State 4");  // a closing line break is no more text
  EXPECT_EQ(platform::DebugLogLine("<Results>\n  <Threat/>\n</Results>"), "<Results> [...]");
  EXPECT_EQ(platform::DebugLogLine("a\tb\x1b[31m"), "a\\tb\\x1b[31m");  // no escape reaches a terminal

  const std::string document = "<QdfwDuviroDigineResults>" + std::string(5000, 'x') + "</QdfwDuviroDigineResults>";
  const std::string line = platform::DebugLogLine(document);
  EXPECT_LE(line.size(), platform::kMaxDebugLineBytes + 6);
  EXPECT_EQ(line.substr(line.size() - 6), " [...]");

  // Cut inside a character of two bytes: no half of it stays.
  const std::string wide = std::string(platform::kMaxDebugLineBytes - 1, 'a') + "\xc3\xa9" + "tail";
  // The pair's first byte would take the last place allowed, so the cut moves back by one.
  const std::string cut = platform::DebugLogLine(wide);
  EXPECT_EQ(cut, std::string(platform::kMaxDebugLineBytes - 1, 'a') + " [...]");

  // The bound holds for the line as written: an escape is never split either.
  const std::string controls = std::string(platform::kMaxDebugLineBytes - 2, 'a') + "\x01tail";
  // Two bytes are left and the escape needs four, so it is dropped whole.
  EXPECT_EQ(platform::DebugLogLine(controls), std::string(platform::kMaxDebugLineBytes - 2, 'a') + " [...]");
  // Each ESC becomes four bytes, so filling the bound exactly needs kMaxDebugLineBytes to be a
  // multiple of four.
  EXPECT_EQ(platform::DebugLogLine(std::string(1000, '\x1b')).size(), platform::kMaxDebugLineBytes + 6);
}

TEST(DebugOutputTest, LogSafeShowsControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  // The NUL row needs its sv suffix: built from a plain pointer, the view would end before the
  // first byte. Backslashes are not doubled, so a real line break and a typed \n look alike in the
  // output.
  const Case cases[] = {
      {"newline forging an entry", "C:\\a\nPRIORITY=0\nMESSAGE=forged", "C:\\a\\nPRIORITY=0\\nMESSAGE=forged"},
      {"carriage return", "a\rb", "a\\rb"},
      {"tab", "a\tb", "a\\tb"},
      {"terminal escape", "\x1b[2J", "\\x1b[2J"},
      {"delete", "a\x7f", "a\\x7f"},
      {"NUL and other low bytes", "\0\x01\x1f"sv, "\\x00\\x01\\x1f"},
      {"UTF-8 name", "C:\\Документы\\日本語 é.exe", "C:\\Документы\\日本語 é.exe"},
      {"backslashes stay single", "\\\\?\\C:\\a\\n", "\\\\?\\C:\\a\\n"},
      {"bytes above DEL, not UTF-8", "\x80\xff", "\x80\xff"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LogSafe(c.text), c.shown) << c.name;
}

}  // namespace
