#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/scanners/ScanCommonTactics.h"
#include "engine/threat/Scanner.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

struct PlainScanner : Scanner {
  std::int32_t Scan() override { return kScanSuccess; }
  std::string GetName() const override { return "File"; }
};

// Records what the steps hand over; the program of a command is its first word.
struct RecordingServices : CommonTacticsServices {
  std::vector<std::string> SpecialFolders(const char*) override { return {}; }
  bool CollectShortcutFileTraces(const std::string&) override { return true; }
  bool CollectRunEntryTraces(HKEY, const char* key) override {
    calls.push_back(std::string("run:") + key);
    return true;
  }
  bool CollectCLSIDSubKeyTraces(HKEY, const char*) override { return clsidResult; }
  bool CollectCLSIDValueTraces(HKEY, const char*) override { return true; }
  bool CollectWinlogonNotifyTraces() override { return true; }
  bool CollectPackageDllTraces(HKEY, const char*, const char* value) override {
    calls.push_back(std::string("lsa:") + value);
    return true;
  }
  std::string ProgramFile(const std::string& command) override { return command.substr(0, command.find(' ')); }
  void ExamineFile(const std::string& path) override { examined.push_back(path); }
  std::vector<std::string> calls;
  std::vector<std::string> examined;
  bool clsidResult = true;
};

class ScanCommonTacticsTest : public MachineFixture {
 protected:
  void SetWinlogon(const char* name, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                                       KEY_ALL_ACCESS, &key, nullptr),
              0);
    const std::vector<std::uint8_t> data = platform::Utf8ToUtf16Le(value, true);  // registry text is UTF-16LE
    ASSERT_EQ(platform::RegSetValueEx(key, name, REG_SZ, data.data(), static_cast<DWORD>(data.size())), 0);
    platform::RegCloseKey(key);
  }
  PlainScanner scanner;
  RecordingServices services;
  ScanCommonTactics tactics;
};

TEST_F(ScanCommonTacticsTest, WinlogonListsHaveEveryProgramExamined) {
  struct Case {
    const char* value;
    std::vector<std::string> examined;
  };
  const Case cases[] = {
      {"explorer.exe, C:\\evil.exe -hide", {"explorer.exe", "C:\\evil.exe"}},
      {"userinit.exe,", {"userinit.exe"}},  // a trailing comma adds nothing
      {" , \t,", {}},
  };
  ASSERT_TRUE(tactics.Create(&scanner, &services));
  for (const Case& c : cases) {
    services.examined.clear();
    SetWinlogon("Shell", c.value);
    EXPECT_EQ(tactics.ScanCommonTacticsWinlogonShell(), kScanSuccess);
    EXPECT_EQ(services.examined, c.examined) << c.value;
  }
}

TEST_F(ScanCommonTacticsTest, StepsRunInOrderAndAFailedCollectionStopsTheChain) {
  ASSERT_TRUE(tactics.Create(&scanner, &services));
  EXPECT_EQ(tactics.DoScanCommonTactics(), kScanSuccess);
  ASSERT_EQ(services.calls.size(), 12u);
  EXPECT_EQ(services.calls.front(), "run:SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN");
  EXPECT_EQ(services.calls.back(), "lsa:Security Packages");
  services.calls.clear();
  services.clsidResult = false;  // the browser helper step fails: nothing after it runs
  EXPECT_EQ(tactics.DoScanCommonTactics(), kScanFailed);
  EXPECT_EQ(services.calls.size(), 9u);
}

TEST_F(ScanCommonTacticsTest, UnboundObjectNeverRuns) {
  EXPECT_TRUE(tactics.Create(nullptr, &services));
  EXPECT_EQ(tactics.DoScanCommonTactics(), kScanFailed);
  EXPECT_TRUE(services.calls.empty());
}

}  // namespace
