// A host's whole road through the exports: open with the shipped definitions, scan a
// folder, read the results document with the two-call getter, close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/Qdte.h"
#include "engine/cleaner/EncDecUtils.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/DuviroDigineUtils.h"
#include "platform/errors.h"
#include "platform/testkit/MachineFixture.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ScanThroughExportsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    CommonTrace::GetInstance().ResetForTesting();
    std::filesystem::create_directories(HostPath("C:\\Engine"));
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    // Every pass runs; the process pass sees a fixture table, never the host's processes.
    UseProcessTable();
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    CommonTrace::GetInstance().ResetForTesting();
    MachineFixture::TearDown();
  }

  struct Action {
    std::string id;
    int32_t action;
    int32_t status;
  };
  static std::vector<Action>& Actions() {
    static std::vector<Action> actions;
    return actions;
  }
  static QDFW_BOOL RecordAction(void* context, const char* id, int32_t action, int32_t status) {
    if (context != nullptr) Actions().push_back({id != nullptr ? id : "", action, status});
    return TRUE;
  }

  // Opens the engine and scans C:\Data alone.
  void OpenAndScanData() {
    ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
    QdfwResetScanOptions();
    ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
    ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
    ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  }

  // The names in the quarantine folder.
  std::vector<std::string> QuarantineFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("C:\\Quarantine")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string History() {
    const uint32_t size = QdfwGetQuarantineHistorySizeA();
    if (size == 0) return {};
    std::vector<char> text(size + 1u, '\0');
    return QdfwGetQuarantineHistoryA(text.data(), size + 1u) ? std::string(text.data()) : std::string();
  }

  static std::string Document() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    if (size == 0) {
      ADD_FAILURE() << "size 0, error " << platform::GetLastError();
      return {};
    }
    // The size leaves out the terminating NUL that the copy writes.
    std::vector<char> text(size + 1u, '\0');
    if (!QdfwGetScannerResultsA(text.data(), size + 1u)) {
      ADD_FAILURE() << "copy failed, error " << platform::GetLastError();
      return {};
    }
    return std::string(text.data());
  }
};

TEST_F(ScanThroughExportsTest, OneDetectedAndOneCleanFileGiveOneThreatInTheDocument) {
  WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Data\\notes.txt", hwsamples::CleanSample());
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
  QdfwResetScanOptions();
  ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Data"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);

  const std::string document = Document();
  ASSERT_THAT(document, HasSubstr("<QdfwDuviroDigineResults"));
  EXPECT_THAT(document, HasSubstr("<numThreats found=\"1\""));
  EXPECT_THAT(document, HasSubstr("files=\"2\""));  // scanned
  EXPECT_THAT(document, HasSubstr("<numTracesFound cookies=\"0\" registry=\"0\" files=\"1\""));
  EXPECT_THAT(document, HasSubstr("<threat id=\"5000001\" name=\"EICAR-Test-File\""));
  EXPECT_THAT(document, HasSubstr("eicar.com"));
  EXPECT_THAT(document, Not(HasSubstr("notes.txt")));
}

// The host's whole road of a removal: scan, clean the document with quarantine, read the
// history, walk the ids, restore. Nothing of the user's file is lost on the way.
TEST_F(ScanThroughExportsTest, QuarantineThroughTheExportsRestoresTheFileByteIdentical) {
  const std::string original = hwsamples::StandardTestFile();
  WriteHostFile("C:\\Data\\eicar.com", original);
  WriteHostFile("C:\\Data\\notes.txt", hwsamples::CleanSample());
  Actions().clear();
  OpenAndScanData();
  ASSERT_TRUE(QdfwSetQuarantineActionCallbackA(&RecordAction));
  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  const std::string document = Document();
  ASSERT_FALSE(document.empty());
  ASSERT_EQ(QdfwRunCleanerA(document.c_str()), QDFW_CLEANING_SUCCESS);

  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_TRUE(HostFileExists("C:\\Data\\notes.txt"));
  const std::vector<std::string> files = QuarantineFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string& record = files[0];  // "QR{GUID}5000001.xml" sorts before "{GUID}"
  const std::string& dataName = files[1];
  ASSERT_EQ(dataName.size(), 38u);
  EXPECT_EQ(record.rfind("QR{", 0), 0u);
  EXPECT_NE(record.find("}5000001.xml"), std::string::npos);
  EXPECT_NE(ReadHostFile("C:\\Quarantine\\" + dataName), original);  // stored encrypted

  EncDecUtils cipher;
  ASSERT_TRUE(cipher.Initialize(DuviroDigineUtils::kQuarantinePassPhrase));
  ASSERT_TRUE(cipher.FileDecrypt(("C:\\Quarantine\\" + dataName).c_str(), "C:\\Data\\decrypted.bin"));
  EXPECT_EQ(ReadHostFile("C:\\Data\\decrypted.bin"), original);

  const std::string history = History();
  EXPECT_THAT(history, HasSubstr("<QdfwQuarantineHistoryXML"));
  EXPECT_THAT(history, HasSubstr("threatId=\"5000001\""));
  EXPECT_THAT(history, HasSubstr("eicar.com"));

  char id[64] = {};
  ASSERT_TRUE(QdfwQueryQuarantineIDA(id, sizeof id));
  const std::string quarantineId = id;
  EXPECT_EQ(record, "QR" + quarantineId + "5000001.xml");
  EXPECT_FALSE(QdfwQueryQuarantineIDA(id, sizeof id));  // one record: the walk ends

  ASSERT_TRUE(QdfwUnquarantineThreatA(quarantineId.c_str(), nullptr));
  EXPECT_EQ(ReadHostFile("C:\\Data\\eicar.com"), original);
  EXPECT_TRUE(QuarantineFiles().empty());
  ASSERT_EQ(Actions().size(), 2u);
  EXPECT_EQ(Actions()[0].id, quarantineId);
  EXPECT_EQ(Actions()[0].action, 1);  // quarantined
  EXPECT_EQ(Actions()[0].status, 1);
  EXPECT_EQ(Actions()[1].id, quarantineId);
  EXPECT_EQ(Actions()[1].action, 2);  // restored
  EXPECT_EQ(Actions()[1].status, 1);
}

// Four threads, each opening its own engine, scanning and closing it, 200 times over: no
// thread's close takes the engine from under another thread's scan.
TEST_F(ScanThroughExportsTest, FourThreadsOpenScanAndCloseTheirOwnEnginesAndEveryScanSucceeds) {
  WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Data\\notes.txt", hwsamples::CleanSample());
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> opened{0}, succeeded{0}, found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (!QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine")) continue;
        ++opened;
        QdfwResetScanOptions();
        for (const QdfwScanOption off : {QDFW_SCAN_MBR, QDFW_SCAN_COMMON_TACTICS, QDFW_SCAN_PROCESSES,
                                         QDFW_SCAN_REGISTRY, QDFW_SCAN_COOKIES})
          QdfwSetScanOption(off, FALSE);
        QdfwAddPathToScanA("C:\\Data");
        if (QdfwRunScanner() == QDFW_SCANNING_SUCCESS) ++succeeded;
        if (QdfwGetScannerResultsSizeA() != 0) ++found;
        QdfwCloseDuviroDigine();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(opened.load(), kThreads * kRounds);
  EXPECT_EQ(succeeded.load(), kThreads * kRounds);
  EXPECT_EQ(found.load(), kThreads * kRounds);
}

}  // namespace
