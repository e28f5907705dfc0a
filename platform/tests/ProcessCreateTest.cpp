#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process_create.h"
#include "platform/sync.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class ProcessCreateTest : public MachineFixture {
 protected:
  // A test program of our own: a shell script behind a Windows path.
  void WriteProgram(const char* windowsPath, const char* body, bool executable = true) {
    WriteHostFile(windowsPath, std::string("#!/bin/sh\n") + body + "\n");
    ::chmod(HostPath(windowsPath).c_str(), executable ? 0755 : 0644);
  }

  DWORD Run(const std::string& commandLine, DWORD wait, DWORD& exitCode) {
    PROCESS_INFORMATION info{};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.wShowWindow = SW_SHOW;
    if (!platform::CreateProcess("", commandLine, FALSE, 0, &startup, &info)) return platform::GetLastError();
    const DWORD waited = platform::WaitForSingleObject(info.hProcess, wait);
    exitCode = STILL_ACTIVE;
    EXPECT_TRUE(platform::GetExitCodeProcess(info.hProcess, &exitCode));
    EXPECT_TRUE(platform::CloseHandle(info.hProcess));
    EXPECT_TRUE(platform::CloseHandle(info.hThread));
    return waited == WAIT_OBJECT_0 ? ERROR_SUCCESS : waited;
  }
};

TEST_F(ProcessCreateTest, RunsTheProgramAndGivesItsExitCode) {
  WriteProgram("C:\\Tools\\exit.exe", "exit \"$1\"");
  WriteProgram("C:\\Program Files\\Two Words\\code", "exit 7");
  DWORD code = 0;
  EXPECT_EQ(Run("C:\\Tools\\exit.exe 3", INFINITE, code), ERROR_SUCCESS);
  EXPECT_EQ(code, 3u);
  // A quoted path with blanks; ".exe" is not needed when the file has none.
  EXPECT_EQ(Run("\"C:\\Program Files\\Two Words\\code\"", 5000, code), ERROR_SUCCESS);
  EXPECT_EQ(code, 7u);
  // Without ".exe" in the command line the program is still found.
  EXPECT_EQ(Run("C:\\TOOLS\\EXIT 0", 5000, code), ERROR_SUCCESS);
  EXPECT_EQ(code, 0u);
}

TEST_F(ProcessCreateTest, AWaitThatRunsOutLeavesTheProgramRunning) {
  WriteProgram("C:\\Tools\\slow.exe", "sleep 1");
  DWORD code = 0;
  EXPECT_EQ(Run("C:\\Tools\\slow.exe", 50, code), WAIT_TIMEOUT);
  EXPECT_EQ(code, STILL_ACTIVE);
}

TEST_F(ProcessCreateTest, ProgramsThatCannotStartGiveTheirErrors) {
  WriteProgram("C:\\Tools\\plain.exe", "exit 0", false);
  WriteHostFile("C:\\Tools\\garbage.exe", std::string("\x7f"
                                                      "ELF garbage",
                                                      12));
  ::chmod(HostPath("C:\\Tools\\garbage.exe").c_str(), 0755);
  MakeHostFolder("C:\\Tools\\folder.exe");
  const struct {
    const char* commandLine;
    DWORD error;
  } cases[] = {
      {"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND}, {"C:\\Tools\\folder.exe", ERROR_FILE_NOT_FOUND},
      {"nosuchprogram", ERROR_FILE_NOT_FOUND},          {"C:\\Tools\\plain.exe", ERROR_ACCESS_DENIED},
      {"C:\\Tools\\garbage.exe", ERROR_BAD_EXE_FORMAT}, {"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(platform::CreateProcess("", c.commandLine, FALSE, 0, nullptr, &info)) << c.commandLine;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.commandLine;
  }
}

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  const struct {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"C:\\a\\b.exe x y", {"C:\\a\\b.exe", "x", "y"}},
      {"\"C:\\a b\\c.exe\" \"one two\" three", {"C:\\a b\\c.exe", "one two", "three"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 2n+1 backslashes and a quote: literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n backslashes and a quote: n and a toggle
      {"p a\\b\\c", {"p", "a\\b\\c"}},       // backslashes before other characters stay
      {"p \"\"", {"p", ""}},                 // an empty quoted argument
      {"p   \t x  ", {"p", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments) << c.line;
}

}  // namespace
