// COM and registry location resolution of DuviroDigineUtils on a test machine, with and
// without the rootkit engine stand-in.
#include <gtest/gtest.h>

#include <string>

#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/tests/RootkitFixture.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr const char* kBho = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kToolbar = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr const char* kUnit = "{CCCCCCCC-0000-0000-0000-000000000001}";
constexpr const char* kUnitInf = "{CCCCCCCC-0000-0000-0000-000000000002}";
constexpr const char* kUserClass = "{99999999-0000-0000-0000-000000000009}";
constexpr const char* kGone = "{12121212-0000-0000-0000-000000000012}";
constexpr const char* kTypeLib = "{77777777-0000-0000-0000-000000000007}";
constexpr const char* kInterface = "{66666666-0000-0000-0000-000000000006}";
constexpr const char* kAppId = "{44444444-0000-0000-0000-000000000004}";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string Lower(std::string text) { return platform::ToLowerAscii(text); }

class LocationResolutionTest : public RootkitFixture {
 protected:
  void SetUp() override {
    RootkitFixture::SetUp();
    for (const char* file :
         {"C:\\Program Files\\Bho\\bho.dll", "C:\\Program Files\\Toolbar\\tb.dll",
          "C:\\Windows\\Downloaded Program Files\\ctl.ocx", "C:\\Windows\\Downloaded Program Files\\ctl2.inf",
          "C:\\Users\\Owner\\AppData\\x.dll", "C:\\Windows\\system32\\tl.tlb", "C:\\Windows\\system32\\shared.dll",
          "C:\\Program Files\\App\\app.exe"}) {
      WriteHostFile(file, "MZ");
    }
    MakeHostFolder("C:\\Windows\\system32\\drivers");
    const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
    const std::string reg =
        "Windows Registry Editor Version 5.00\n\n"
        "[" +
        classes + "CLSID\\" + kBho +
        "\\InprocServer32]\n@=\"C:\\\\Program Files\\\\Bho\\\\bho.dll\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" +
        Lower(kBho) +
        "]\n\n"
        "[" +
        classes + "CLSID\\" + kToolbar +
        "\\InprocServer32]\n@=\"%ProgramFiles%\\\\Toolbar\\\\tb.dll\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Toolbar\\WebBrowser]\n\"" +
        kToolbar +
        "\"=hex:01\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" +
        kUnit +
        "\\Contains\\Files]\n\"C:\\\\Windows\\\\Downloaded Program Files\\\\ctl.ocx\"=\"\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" +
        kUnitInf +
        "\\DownloadInformation]\n\"INF\"=\"C:\\\\Windows\\\\Downloaded Program Files\\\\ctl2.inf\"\n\n"
        "[HKEY_USERS\\" +
        platform::CurrentUserSid() + "_Classes\\CLSID\\" + kUserClass +
        "\\InprocServer32]\n@=\"C:\\\\Users\\\\Owner\\\\AppData\\\\x.dll\"\n\n"
        "[" +
        classes + "CLSID\\" + kGone +
        "\\InprocServer32]\n@=\"C:\\\\Gone\\\\gone.dll\"\n\n"
        "[" +
        classes + "TypeLib\\" + kTypeLib +
        "\\1.0\\0\\win32]\n@=\"C:\\\\Windows\\\\system32\\\\tl.tlb\"\n\n"
        "[" +
        classes + "Interface\\" + kInterface + "\\TypeLib]\n@=\"" + kTypeLib +
        "\"\n\n"
        "[" +
        classes + "MyApp.Document\\ShellEx\\{55555555-0000-0000-0000-000000000005}\\CLSID]\n@=\"" + kBho +
        "\"\n\n"
        "[" +
        classes + "AppID\\evil.exe]\n\"AppID\"=\"" + kAppId +
        "\"\n\n"
        "[" +
        classes +
        "AppID\\bare.exe]\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\n"
        "\"C:\\\\Windows\\\\system32\\\\shared.dll\"=dword:00000001\n\n"
        "[HKEY_LOCAL_MACHINE\\" +
        kRunKey +
        "]\n"
        "\"Normal\"=\"\\\"C:\\\\Program Files\\\\App\\\\app.exe\\\" -min\"\n"
        "\"ToHidden\"=\"C:\\\\Hidden\\\\evil.exe /s\"\n"
        "\"ToMissing\"=\"C:\\\\Program Files\\\\App\\\\missing.exe\"\n";
    ASSERT_EQ(platform::RegImport(reg), ERROR_SUCCESS);
    WriteOverlay("file path=C:\\Hidden\\evil.exe text=MZ\n"
                 "file path=C:\\Windows\\system32\\drivers\\hide.sys text=MZ\n"
                 "value key=HKLM\\" +
                 std::string(kRunKey) +
                 " name=Ghost text=\"\"\"C:\\Hidden\\evil.exe\"\" -q\"\n"
                 "value key=HKLM\\" +
                 std::string(kRunKey) +
                 " name=GhostVisible text=\"C:\\Program Files\\App\\app.exe\"\n"
                 "value key=HKLM\\SYSTEM\\CurrentControlSet\\Services\\Evil name=ImagePath type=expand_sz "
                 "text=\\SystemRoot\\system32\\drivers\\hide.sys\n");
    ASSERT_TRUE(OpenEngine());
  }

  DuviroDigineUtils utils_;
};

TEST_F(LocationResolutionTest, CutsTheGuidTextOutOfAText) {
  struct Case {
    const char* text;
    const char* guid;
  };
  const Case cases[] = {
      {"CLSID\\{ABC}\\InprocServer32", "{ABC}"},
      {"a{b}c{d}", "{b}"},
      {"{open", ""},
      {"close}", ""},
      {"}{x}", "{x}"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(DuviroDigineUtils::ExtractGuidText(c.text, out), c.guid) << (c.text ? c.text : "(null)");
  }
}

TEST_F(LocationResolutionTest, FindsTheClassIdentifierOfEachKindOfLocation) {
  const std::string upperBho = kBho;
  struct Case {
    HKEY hive;
    std::string key;
    const char* valueName;
    std::string clsid;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + Lower(kBho), nullptr,
       upperBho},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks", "{aa}", "{aa}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\Explorer Bars\\{bb}", nullptr, "{BB}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar\\WebBrowser\\{zz}", "{cc}", "{cc}"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Toolbar\\ShellBrowser", "{dd}", "{dd}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{ee}", nullptr, "{EE}"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\URLSearchHooks", "{ff}", "{ff}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{gg}\\InprocServer32", nullptr, "{GG}"},
      {HKEY_CLASSES_ROOT, "TypeLib\\{hh}", nullptr, "{HH}"},
      {HKEY_CLASSES_ROOT, "MyApp.Document\\ShellEx\\{55555555-0000-0000-0000-000000000005}", nullptr, upperBho},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\MyApp.Document\\ShellEx\\{55555555-0000-0000-0000-000000000005}",
       nullptr, upperBho},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\AppID\\evil.exe", nullptr, kAppId},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\AppID\\bare.exe", nullptr, ""},
      {HKEY_CLASSES_ROOT, "Interface\\{ii}", nullptr, "{II}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{jj}", nullptr, "{JJ}"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\{kk}", nullptr, ""},
      {HKEY_LOCAL_MACHINE, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(utils_.GetCLSIDfromRegistryLocations(c.hive, c.key.c_str(), c.valueName, out), c.clsid) << c.key;
  }
}

TEST_F(LocationResolutionTest, ResolvesRegistryLocationsToTheirFiles) {
  struct Case {
    bool engine;
    HKEY hive;
    std::string key;
    const char* valueName;
    const char* valueData;
    const char* file;
    bool hidden;
  };
  const std::string services = "SYSTEM\\CurrentControlSet\\Services\\Evil";
  const std::string run = kRunKey;
  const Case cases[] = {
      // Browser helper object, toolbar button and download unit: their server files.
      {false, HKEY_LOCAL_MACHINE,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" + Lower(kBho), nullptr,
       nullptr, "C:\\Program Files\\Bho\\bho.dll", false},
      {false, HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Toolbar\\WebBrowser", kToolbar, nullptr,
       "C:\\Program Files\\Toolbar\\tb.dll", false},
      {false, HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kUnit,
       nullptr, nullptr, "C:\\Windows\\Downloaded Program Files\\ctl.ocx", false},
      {false, HKEY_LOCAL_MACHINE,
       std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kUnitInf, nullptr, nullptr,
       "C:\\Windows\\Downloaded Program Files\\ctl2.inf", false},
      {false, HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kGone, nullptr, nullptr, "", false},
      {false, HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\TypeLib\\") + kTypeLib, nullptr, nullptr,
       "C:\\Windows\\system32\\tl.tlb", false},
      {false, HKEY_CLASSES_ROOT, std::string("Interface\\") + kInterface, nullptr, nullptr,
       "C:\\Windows\\system32\\tl.tlb", false},
      {false, HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", "x",
       "C:\\Windows\\system32\\shared.dll", "C:\\Windows\\system32\\shared.dll", false},
      {true, HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", "x",
       "C:\\Windows\\system32\\gone.dll", "", false},
      {false, HKEY_LOCAL_MACHINE,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\C:\\Windows\\system32\\shared.dll", nullptr, nullptr,
       "C:\\Windows\\system32\\shared.dll", false},
      // Run values: the file of the command line; hidden when only the rootkit engine sees it.
      {false, HKEY_LOCAL_MACHINE, run, "Normal", nullptr, "C:\\Program Files\\App\\app.exe", false},
      {true, HKEY_LOCAL_MACHINE, run, "ToHidden", nullptr, "C:\\Hidden\\evil.exe", true},
      {false, HKEY_LOCAL_MACHINE, run, "ToHidden", nullptr, "", false},
      {true, HKEY_LOCAL_MACHINE, run, "Ghost", nullptr, "C:\\Hidden\\evil.exe", true},
      {true, HKEY_LOCAL_MACHINE, run, "GhostVisible", nullptr, "C:\\Program Files\\App\\app.exe", false},
      {false, HKEY_LOCAL_MACHINE, run, "Ghost", nullptr, "", false},
      {true, HKEY_LOCAL_MACHINE, run, "ToMissing", nullptr, "", false},
      // A service key is read through the rootkit engine only.
      {true, HKEY_LOCAL_MACHINE, services, nullptr, nullptr, "C:\\Windows\\system32\\drivers\\hide.sys", true},
      {false, HKEY_LOCAL_MACHINE, services, nullptr, nullptr, "", false},
      {true, HKEY_LOCAL_MACHINE, services + "\\Parameters", nullptr, nullptr, "", false},
  };
  for (const Case& c : cases) {
    const LocatedFile located = utils_.GetFilePathfromRegistryLocations(
        c.engine ? handle_ : 0, c.engine ? entry_ : nullptr,
        {.hive = c.hive, .key = c.key.c_str(), .valueName = c.valueName, .valueData = c.valueData});
    EXPECT_TRUE(platform::EqualsNoCase(located.path, c.file))
        << c.key << " " << (c.valueName ? c.valueName : "") << ": " << located.path;
    EXPECT_EQ(located.hidden, c.hidden) << c.key << " " << (c.valueName ? c.valueName : "");
  }
  const LocatedFile located =
      utils_.GetFilePathfromRegistryLocations(handle_, entry_, {.hive = HKEY_LOCAL_MACHINE, .key = ""});
  EXPECT_EQ(located.path, "");
  EXPECT_FALSE(located.hidden);
  EXPECT_TRUE(Logged("DuviroDigineUtils::GetFilePathfromRegistryLocations: reg key is empty or NULL"));
}

TEST_F(LocationResolutionTest, FindsTheServerFileOfAClass) {
  struct Case {
    const char* clsid;
    const char* file;
  };
  const Case cases[] = {
      {kBho, "C:\\Program Files\\Bho\\bho.dll"},
      {kToolbar, "C:\\Program Files\\Toolbar\\tb.dll"},  // an environment form in the registry
      {kUserClass, "C:\\Users\\Owner\\AppData\\x.dll"},  // registered for one user only
      {kGone, ""},
      {"{00000000-0000-0000-0000-000000000000}", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(platform::EqualsNoCase(utils_.GetFilePathFromCLSID(c.clsid, out), c.file))
        << (c.clsid ? c.clsid : "") << out;
  }
  EXPECT_TRUE(Logged("DuviroDigineUtils::GetFilePathFromCLSID: NULL value of input classid"));
}

TEST_F(LocationResolutionTest, TellsWhetherAFileIsAnInProcessServer) {
  EXPECT_TRUE(utils_.COMDetectionInRegistryCb("c:\\program files\\bho\\BHO.DLL"));
  EXPECT_TRUE(utils_.COMDetectionInRegistryCb("C:\\Program Files\\Toolbar\\tb.dll"));
  EXPECT_TRUE(utils_.COMDetectionInRegistryCb("C:\\Users\\Owner\\AppData\\x.dll"));
  EXPECT_FALSE(utils_.COMDetectionInRegistryCb("C:\\Windows\\system32\\tl.tlb"));
  EXPECT_FALSE(utils_.COMDetectionInRegistryCb(nullptr));
  bool found = false;
  EXPECT_TRUE(DuviroDigineUtils::COMDetectionInRegistryCb(HKEY_CLASSES_ROOT, "CLSID", nullptr, &utils_, "x", 1, &found,
                                                          nullptr));
  EXPECT_TRUE(Logged("DuviroDigineUtils::COMDetectionInRegistryCb: cbCtrlData pointer<"));
  EXPECT_TRUE(utils_.RegUnRegCOM(nullptr, true));
  EXPECT_TRUE(utils_.RegUnRegCOM("C:\\Program Files\\Bho\\bho.dll", false));
}

// A context whose service object resolves every server path to one file.
class FixedServer : public LocationServices {
 public:
  std::string& ResolvePathEx(const char*, std::string& out) override {
    ++calls;
    out = "C:\\Program Files\\Bho\\bho.dll";
    return out;
  }
  int calls = 0;
};

TEST_F(LocationResolutionTest, BorrowsThePathResolutionOfItsContext) {
  FixedServer services;
  utils_.SetLocationServices(&services);
  std::string out;
  EXPECT_TRUE(platform::EqualsNoCase(utils_.GetFilePathFromCLSID(kGone, out), "C:\\Program Files\\Bho\\bho.dll"));
  EXPECT_GT(services.calls, 0);
  utils_.SetLocationServices(nullptr);
  EXPECT_EQ(utils_.GetFilePathFromCLSID(kGone, out), "");
}

}  // namespace
