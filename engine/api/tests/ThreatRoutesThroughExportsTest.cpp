// What an engine opened through the exports finds by its own services, with nothing
// installed by a test: a definition keyed by a special folder, a pattern that only a
// process's memory holds, and a process that only the rootkit engine sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "include/LurcaEvents.h"
#include "include/Qdte.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/errors.h"
#include "platform/process_table.h"
#include "engine/api/tests/ExportsMachine.h"
#include "platform/testkit/MachineFixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace kit = lurca::testkit;

class ThreatRoutesThroughExportsTest : public ExportsMachine {
 protected:
  void SetUp() override {
    ExportsMachine::SetUp();
    MakeProfileFolders();
    lurca::DefinitionSet set = kit::SampleDefinitions();
    lurca::AddTraceKey(set, LURCA_TRACE_FILE, "%SYSTEM%\\BAD.DLL", kit::kOffsetThreat, 0);
    kit::WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
    table_ = &UseProcessTable();
  }
  // Opens the engine with every pass off but the ones the test turns on.
  void Open() {
    ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE) << platform::GetLastError();
    ASSERT_TRUE(QdfwResetScanOptions());
    for (QdfwScanOption option :
         {QDFW_SCAN_ALL_LOCAL_DRIVES, QDFW_SCAN_COOKIES, QDFW_SCAN_PROCESSES, QDFW_SCAN_REGISTRY,
          QDFW_SUSPEND_ACTIVE_THREATS, QDFW_SCAN_COMMON_TACTICS, QDFW_SCAN_MBR}) {
      ASSERT_TRUE(QdfwSetScanOption(option, FALSE));
    }
  }

  static std::string Document() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> text(size + 1u, '\0');
    if (size == 0 || !QdfwGetScannerResultsA(text.data(), size + 1u)) {
      ADD_FAILURE() << "no results document, error " << platform::GetLastError();
      return {};
    }
    return std::string(text.data());
  }

  // A process whose executable and modules are clean files, and whose memory is given.
  void AddProcess(DWORD id, std::vector<std::string> modules, std::vector<platform::FixtureMemory> memory) {
    platform::FixtureProcess process = process_fixtures::Process(id, 4, 10, modules.front());
    std::uint64_t base = 0x400000;
    for (const std::string& path : modules) {
      WriteHostFile(path, "a clean program file");
      process.modules.push_back(process_fixtures::Module(path, base, 0x1000));
      base = base == 0x400000 ? 0x10000000 : base + 0x100000;
    }
    process.memory = std::move(memory);
    table_->Add(std::move(process));
  }

  platform::ProcessTable* table_ = nullptr;
};

TEST_F(ThreatRoutesThroughExportsTest, ADefinitionKeyedBySystemFolderFindsTheFileThere) {
  WriteHostFile("C:\\Windows\\System32\\bad.dll", "harmless bytes");
  WriteHostFile("C:\\Windows\\bad.dll", "harmless bytes");
  Open();
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Windows"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  const std::string document = Document();
  EXPECT_THAT(document, HasSubstr("<threat id=\"1003\""));
  EXPECT_THAT(document, HasSubstr("<numTracesFound cookies=\"0\" registry=\"0\" files=\"1\""));
  EXPECT_THAT(document, HasSubstr("dispValue=\"C:\\Windows\\System32\\bad.dll\""));  // as the root was given
  EXPECT_THAT(document, HasSubstr("<attr n=\"detectionType\" v=\"11\"/>"));
}

TEST_F(ThreatRoutesThroughExportsTest, APatternInProcessMemoryIsFoundWithoutTheRootkitEngine) {
  std::vector<BYTE> image(0x1000, 0x90);
  std::copy(kit::kPatternBytes.begin(), kit::kPatternBytes.end(), image.begin() + 0x123);
  AddProcess(100, {"C:\\Apps\\host.exe", "C:\\Apps\\plugin.dll"}, {{0x10000000, image}});
  AddProcess(200, {"C:\\Apps\\other.exe"}, {});
  Open();
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_PROCESSES, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_PROCESSES_DEEP, TRUE));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  const std::string document = Document();
  EXPECT_THAT(document, HasSubstr("<threat id=\"1002\""));
  EXPECT_THAT(document, HasSubstr("processes=\"2\""));
  EXPECT_THAT(document, HasSubstr("<trace type=\"19\" dispValue=\"100,C:\\Apps\\host.exe,C:\\Apps\\plugin.dll\">"));
  EXPECT_THAT(document, HasSubstr("<attr n=\"isMemoryModule\" v=\"true\"/>"));
  EXPECT_THAT(document, Not(HasSubstr("other.exe")));
}

// The rootkit engine is looked for beside the program; the program's folder is made a drive
// of the machine so the engine sees it. The hidden process's hidden Run value comes with it.
TEST_F(ThreatRoutesThroughExportsTest, AProcessOnlyTheRootkitEngineSeesIsFiledAsHidden) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  std::ofstream(root_ + "/drives", std::ios::app) << "P: " << program << "\n";
  ReloadMachine();
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary)
      << "qdre-overlay 1\n"
         "file path=C:\\Hidden\\evil.exe text=\""
      << kit::kHashedContent
      << "\"\n"
         "process pid=1234 path=C:\\Hidden\\evil.exe threads=1240@0x401000\n"
         "value key=HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run name=Updater "
         "text=C:\\Hidden\\evil.exe\n";
  Open();
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_PROCESSES, TRUE));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  const std::string document = Document();
  EXPECT_THAT(document, HasSubstr("<threat id=\"1001\""));
  EXPECT_THAT(document, HasSubstr("<trace type=\"2\" dispValue=\"1234, C:\\Hidden\\evil.exe\">"
                                  "<attr n=\"hidden\" v=\"true\"/>"));
  // The Run value only the engine sees, which starts it, is filed with it.
  EXPECT_THAT(document, HasSubstr("<trace type=\"3\" dispValue=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\"
                                  "CURRENTVERSION\\RUN\\Updater 1\"><attr n=\"hidden\" v=\"true\"/>"));
}

// A file only the rootkit engine sees, in a folder only it sees: the clean copies it out
// and deletes it through the engine, and the record puts it back as an ordinary file.
TEST_F(ThreatRoutesThroughExportsTest, AFileOnlyTheRootkitEngineSeesIsQuarantinedThroughItAndRestored) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  std::ofstream(root_ + "/drives", std::ios::app) << "P: " << program << "\n";
  ReloadMachine();
  MakeHostFolder("C:\\Data");
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary) << "qdre-overlay 1\n"
                                                              "folder path=C:\\Data\\Ghost\n"
                                                              "file path=C:\\Data\\Ghost\\evil.exe text=\""
                                                           << kit::kHashedContent << "\"\n";
  Open();
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_ROOTKITS, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  // The root as it was given.
  EXPECT_THAT(Document(), HasSubstr("dispValue=\"C:\\Data\\Ghost\\evil.exe\"><attr n=\"hidden\" v=\"true\"/>"));

  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  ASSERT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
  std::ifstream overlay(root_ + "/qdre-overlay");
  const std::string left((std::istreambuf_iterator<char>(overlay)), std::istreambuf_iterator<char>());
  EXPECT_THAT(left, Not(HasSubstr("evil.exe")));

  char id[64] = {};
  ASSERT_TRUE(QdfwQueryQuarantineIDA(id, sizeof id));
  ASSERT_TRUE(QdfwUnquarantineThreatA(id, nullptr)) << platform::GetLastError();
  EXPECT_EQ(ReadHostFile("C:\\Data\\Ghost\\evil.exe"), kit::kHashedContent);
  // Into the folder the machine has, not an upper-cased twin of it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(HostPath("C:\\")) / "DATA"));
}

}  // namespace
