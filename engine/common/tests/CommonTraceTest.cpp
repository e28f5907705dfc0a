#include "engine/common/CommonTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/ScopeTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Harrowind\\Debug";

class CommonTraceTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    ResetEngineLog();
    gLines.clear();
  }
  void TearDown() override {
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  static CommonTrace& log() { return CommonTrace::GetInstance(); }

  static void SetRegistrySwitch(const char* name, DWORD type, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    platform::RegCloseKey(key);
  }

  // Writes one line of each kind and answers which kinds reached the file.
  std::string KindsWritten(const std::string& base) {
    for (int level : {kLogError, kLogWarning, kLogMessage, kLogDebug, kLogScope}) {
      log().Print(level, "%s: level %d\n", "Test::Kinds", level);
    }
    const std::string text = ReadHostFile(base + ".log");
    std::string kinds;
    for (const char* prefix : {"ERR", "WRN", "MSG", "DBG"}) {
      if (text.find(std::string(prefix) + " TID") != std::string::npos) kinds += prefix[0];
    }
    if (text.find("Entering") != std::string::npos || text.find("level 32") != std::string::npos) kinds += '!';
    return kinds;
  }

  static BOOL Collect(const WCHAR* tag, int level, const WCHAR* text) {
    gLines.push_back(std::to_string(level) + "|" + platform::Utf16ToUtf8(tag) + "|" + platform::Utf16ToUtf8(text));
    return TRUE;
  }
  static inline std::vector<std::string> gLines;
};

TEST_F(CommonTraceTest, RegistryTraceFlagsAreAThreshold) {
  const struct {
    DWORD debugMode;
    DWORD flags;
    std::string kinds;
  } cases[] = {
      {1, 1, "E"},    {1, 2, "EW"}, {1, 3, "EW"}, {1, 4, "EWM"}, {1, 7, "EWM"},
      {1, 8, "EWMD"}, {1, 9, ""},   {1, 0, ""},   {0, 8, ""},    {5, 8, "EWMD"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ResetEngineLog();
    SetRegistrySwitch("DEBUGMODE", REG_DWORD, c.debugMode);
    SetRegistrySwitch("TRACEFLAGS", REG_DWORD, c.flags);
    const std::string base = "C:\\Logs\\case" + std::to_string(n++) + "\\engine";
    log().SetLogFile(base, kKey, 0);
    EXPECT_EQ(KindsWritten(base), c.kinds) << "DEBUGMODE " << c.debugMode << " TRACEFLAGS " << c.flags;
  }
}

TEST_F(CommonTraceTest, SwitchesStoredAsTextOrMissingKeyMeanOff) {
  SetRegistrySwitch("DEBUGMODE", REG_SZ, 1);
  SetRegistrySwitch("TRACEFLAGS", REG_DWORD, 8);
  log().SetLogFile("C:\\Logs\\text\\engine", kKey, 0);
  EXPECT_EQ(KindsWritten("C:\\Logs\\text\\engine"), "");

  ResetEngineLog();
  log().SetLogFile("C:\\Logs\\nokey\\engine", "SOFTWARE\\Nowhere", 0);
  EXPECT_EQ(KindsWritten("C:\\Logs\\nokey\\engine"), "");
}

TEST_F(CommonTraceTest, SetterValuesApplyAsGivenUnlikeTheRegistry) {
  SetRegistrySwitch("DEBUGMODE", REG_DWORD, 1);
  SetRegistrySwitch("TRACEFLAGS", REG_DWORD, 9);
  log().SetLogFile("C:\\Logs\\a\\engine", kKey, 0);
  EXPECT_EQ(KindsWritten("C:\\Logs\\a\\engine"), "");  // 9 from the registry: nothing

  const struct {
    unsigned flags;
    std::string kinds;
  } cases[] = {{9, "EWM"}, {8, "EWMD"}, {3, "EW"}, {0, ""}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = "C:\\Logs\\set" + std::to_string(n++) + "\\engine";
    log().SetLogFile(base, kKey, 0);
    EXPECT_EQ(log().SetDebugMode(1, c.flags), 0);
    EXPECT_EQ(KindsWritten(base), c.kinds) << "TRACEFLAGS " << c.flags;
  }

  // The setter also wrote both values for the next process.
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 99;
  DWORD size = sizeof value;
  DWORD type = 0;
  EXPECT_EQ(platform::RegQueryValueEx(key, "TRACEFLAGS", &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 0u);
  platform::RegCloseKey(key);
}

TEST_F(CommonTraceTest, SetDebugModeWithAMissingKeyFailsButStillSwitchesThisProcess) {
  log().SetLogFile("C:\\Logs\\m\\engine", "SOFTWARE\\Missing\\Key", 0);
  EXPECT_EQ(log().SetDebugMode(1, 8), -1);
  EXPECT_EQ(KindsWritten("C:\\Logs\\m\\engine"), "EWMD");
}

TEST_F(CommonTraceTest, HostCallbackGetsEveryKindWhateverTheSwitches) {
  SetRegistrySwitch("DEBUGMODE", REG_DWORD, 0);
  SetRegistrySwitch("TRACEFLAGS", REG_DWORD, 0);
  log().SetLogFile("C:\\Logs\\cb\\engine", kKey, 0);
  log().SetLoggerCallback(&Collect, "QDTE");
  for (int level : {kLogError, kLogWarning, kLogMessage, kLogDebug, kLogScope, 16}) {
    log().Print(level, "%s: level %d\n", "Test::Callback", level);
  }
  EXPECT_EQ(gLines, (std::vector<std::string>{"1|QDTE|Test::Callback: level 1", "2|QDTE|Test::Callback: level 2",
                                              "2|QDTE|Test::Callback: level 4", "3|QDTE|Test::Callback: level 8"}));
  EXPECT_FALSE(HostFileExists("C:\\Logs\\cb\\engine.log"));

  // Clearing the callback sends lines to the file again.
  log().SetLoggerCallback(nullptr, "");
  log().SetDebugMode(1, 8);
  log().Print(kLogError, "%s: back to file", "Test::Callback");
  EXPECT_NE(ReadHostFile("C:\\Logs\\cb\\engine.log").find("back to file"), std::string::npos);
}

TEST_F(CommonTraceTest, FileLineHasPrefixAndTextModeLineBreaks) {
  platform::SetFixedClock(std::int64_t{1205589909} * 1000);  // 2008-03-15 14:05:09 UTC
  log().SetLogFile("C:\\Logs\\fmt\\engine", kKey, 0);
  log().SetDebugMode(1, 8);
  log().Print(kLogError, "%s: failed <%d>\n", "Test::Format", 5);
  log().Print(kLogWarning, "%s: no line feed", "Test::Format");
  char tid[16];
  std::snprintf(tid, sizeof tid, "%04d", static_cast<int>(platform::GetCurrentThreadId()));
  const std::string stamp = std::string(" TID") + tid + " 03/15/2008 14:05:09: ";
  EXPECT_EQ(ReadHostFile("C:\\Logs\\fmt\\engine.log"),
            "ERR" + stamp + "Test::Format: failed <5>\r\n\r\n" + "WRN" + stamp + "Test::Format: no line feed\r\n");
}

TEST_F(CommonTraceTest, LongMessagesAreCutAt1999Characters) {
  log().SetLogFile("C:\\Logs\\long\\engine", kKey, 0);
  log().SetDebugMode(1, 8);
  log().Print(kLogError, "%s", std::string(3000, 'x'));
  const std::string text = ReadHostFile("C:\\Logs\\long\\engine.log");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.size(), 1999u + 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  // On the callback path the message alone is cut.
  log().SetLoggerCallback(&Collect, "QDTE");
  log().Print(kLogError, "%s", std::string(3000, 'y'));
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].size(), std::string("1|QDTE|").size() + 1999u);
}

TEST_F(CommonTraceTest, RotatesAtHalfTheMaximumSize) {
  const struct {
    int maxSize;
    std::size_t existing;
    bool rotated;
  } cases[] = {{1000, 500, true}, {1000, 499, false}, {1001, 500, true}, {0, 5000, false}, {-4, 5000, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = "C:\\Logs\\rot" + std::to_string(n++) + "\\engine";
    log().SetLogFile(base, kKey, c.maxSize);
    log().SetDebugMode(1, 8);
    WriteHostFile(base + ".log", std::string(c.existing, '#'));
    WriteHostFile(base + "_old.log", "an older old file");
    log().Print(kLogError, "%s: next", "Test::Rotate");
    const std::string current = ReadHostFile(base + ".log");
    const std::string old = ReadHostFile(base + "_old.log");
    if (c.rotated) {
      EXPECT_EQ(old, std::string(c.existing, '#')) << c.maxSize << "/" << c.existing;
      EXPECT_EQ(current.find('#'), std::string::npos);
      EXPECT_NE(current.find("next"), std::string::npos);
    } else {
      EXPECT_EQ(old, "an older old file") << c.maxSize << "/" << c.existing;
      EXPECT_EQ(current.substr(0, c.existing), std::string(c.existing, '#'));
    }
  }
}

TEST_F(CommonTraceTest, WithoutABasePathEachThreadWritesItsOwnDefaultFile) {
  log().SetDebugMode(1, 8);
  auto fileOf = [](DWORD tid) {
    char name[64];
    std::snprintf(name, sizeof name, "C:\\QuendalDefault%04d.log", static_cast<int>(tid));
    return std::string(name);
  };
  DWORD other = 0;
  std::thread([&] {
    other = platform::GetCurrentThreadId();
    CommonTrace::GetInstance().Print(kLogError, "%s: from the other thread", "Test::Default");
  }).join();
  log().Print(kLogError, "%s: from the main thread", "Test::Default");
  EXPECT_NE(ReadHostFile(fileOf(other)).find("from the other thread"), std::string::npos);
  const std::string mine = ReadHostFile(fileOf(platform::GetCurrentThreadId()));
  EXPECT_NE(mine.find("from the main thread"), std::string::npos);
  EXPECT_EQ(mine.find("other thread"), std::string::npos);
}

TEST_F(CommonTraceTest, DefaultFilesRotateToANameOfTheirOwn) {
  log().SetLogFile("", "", 100);
  log().SetDebugMode(1, 8);
  char name[64];
  std::snprintf(name, sizeof name, "C:\\QuendalDefault%04d", static_cast<int>(platform::GetCurrentThreadId()));
  WriteHostFile(std::string(name) + ".log", std::string(60, 'a'));
  log().Print(kLogError, "%s: next", "Test::Default");
  EXPECT_EQ(ReadHostFile(std::string(name) + "_old.log"), std::string(60, 'a'));
}

TEST_F(CommonTraceTest, SetLogFileCreatesEveryMissingFolderLevel) {
  log().SetLogFile("C:\\Logs\\Sub\\engine", kKey, 0);
  EXPECT_TRUE(HostFileExists("C:\\Logs\\Sub"));
  log().SetDebugMode(1, 8);
  log().Print(kLogError, "%s: here", "Test::Folder");
  EXPECT_NE(ReadHostFile("C:\\Logs\\Sub\\engine.log").find("here"), std::string::npos);

  log().SetLogFile("C:\\Doubled\\\\Sub\\engine", kKey, 0);
  EXPECT_FALSE(HostFileExists("C:\\Doubled"));

  EXPECT_FALSE(CommonTrace::CreateLogFolder(nullptr, true));
  EXPECT_TRUE(CommonTrace::CreateLogFolder("C:\\Logs\\Sub", true));
  EXPECT_FALSE(CommonTrace::CreateLogFolder("C:\\Logs\\Sub", false));
}

TEST_F(CommonTraceTest, TooLongBasePathIsRefused) {
  log().SetLogFile("C:\\Logs\\kept\\engine", kKey, 0);
  log().SetLogFile("C:\\" + std::string(260, 'x'), kKey, 0);
  log().SetDebugMode(1, 8);
  log().Print(kLogError, "%s: still here", "Test::Long");
  EXPECT_NE(ReadHostFile("C:\\Logs\\kept\\engine.log").find("still here"), std::string::npos);
}

TEST_F(CommonTraceTest, SplitLogPathCases) {
  const struct {
    std::string path;
    bool ok;
    std::string folder, name;
  } cases[] = {
      {"", false, "", ""},
      {"engine", true, "", "engine"},
      {"C:\\Logs\\", true, "C:\\Logs\\", ""},
      {"C:\\Logs\\engine", true, "C:\\Logs", "engine"},
  };
  for (const auto& c : cases) {
    std::string folder = "?", name = "?";
    EXPECT_EQ(CommonTrace::SplitLogPath(c.path, &folder, &name), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(folder, c.folder) << c.path;
      EXPECT_EQ(name, c.name) << c.path;
    }
  }
  EXPECT_FALSE(CommonTrace::SplitLogPath("C:\\x", nullptr, nullptr));
}

TEST_F(CommonTraceTest, LogErrorCodeAppendsTheCodeAndTheSystemText) {
  log().SetLoggerCallback(&Collect, "QDTE");
  {
    ScopeTrace trace("Test::ErrorCode");
    trace.LogErrorCode(5, "%s: cannot open <%s>\n", "Test::ErrorCode", "C:\\x");
  }
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "1|QDTE|Test::ErrorCode: cannot open <C:\\x>--errorCode<5>--Access is denied.\r");

  // Percent signs in the message are text, never a format.
  gLines.clear();
  ScopeTrace("Test::ErrorCode").LogErrorCode(999999, "%s", "100%s");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "1|QDTE|100%s--errorCode<999999>--");
}

TEST_F(CommonTraceTest, EngineEventsReachTheHookOnlyWhileOneIsSet) {
  log().SendEngineEvent(1, "C:\\x", 5);  // no hook: nothing happens
  static std::vector<std::string> events;
  events.clear();
  log().SetEngineErrorHook([](int action, const char* item, int code) {
    events.push_back(std::to_string(action) + "|" + (item ? item : "(null)") + "|" + std::to_string(code));
  });
  log().SendEngineEvent(7, "C:\\folder", 3);
  log().SendEngineEvent(12, nullptr, 0);
  log().SetEngineErrorHook(nullptr);
  log().SendEngineEvent(1, "C:\\late", 2);
  EXPECT_EQ(events, (std::vector<std::string>{"7|C:\\folder|3", "12|(null)|0"}));
}

TEST_F(CommonTraceTest, LoggingKeepsTheCallersLastError) {
  log().SetLogFile("C:\\Logs\\le\\engine", kKey, 0);
  log().SetDebugMode(1, 8);
  platform::SetLastError(16007);
  log().Print(kLogError, "%s: x", "Test::LastError");
  EXPECT_EQ(platform::GetLastError(), 16007u);
}

TEST_F(CommonTraceTest, TwoThreadsWithRotationLoseAndInterleaveNoLine) {
  constexpr int kLines = 10000;
  // Lines are about 70 bytes: one rotation at 1 MB, the rest in the new file.
  log().SetLogFile("C:\\Logs\\mt\\engine", kKey, 2 * 1000 * 1000);
  log().SetDebugMode(1, 8);
  auto writer = [](char who) {
    for (int i = 0; i < kLines; ++i)
      CommonTrace::GetInstance().Print(kLogMessage, "%s: %c %05d end", "Test::Threads", who, i);
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  std::map<char, int> next{{'A', 0}, {'B', 0}};
  int total = 0;
  for (const char* file : {"C:\\Logs\\mt\\engine_old.log", "C:\\Logs\\mt\\engine.log"}) {
    std::istringstream in(ReadHostFile(file));
    std::string line;
    while (std::getline(in, line)) {
      ASSERT_TRUE(line.size() > 16 && line.substr(line.size() - 5) == " end\r") << line;
      const std::size_t at = line.find("Test::Threads: ");
      ASSERT_NE(at, std::string::npos) << line;
      const char who = line[at + 15];
      const int index = std::stoi(line.substr(at + 17, 5));
      ASSERT_EQ(index, next[who]) << line;  // in order, none missing
      ++next[who];
      ++total;
    }
  }
  EXPECT_EQ(total, 2 * kLines);
  EXPECT_FALSE(ReadHostFile("C:\\Logs\\mt\\engine_old.log").empty());
}

}  // namespace
