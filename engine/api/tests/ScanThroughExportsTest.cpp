// A host's whole road through the exports: open with the shipped definitions, scan a
// folder, read the results document with the two-call getter, close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/EncDecUtils.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/posix/host_names.h"
#include "engine/api/tests/ExportsMachine.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ScanThroughExportsTest : public ExportsMachine {
 protected:
  void SetUp() override {
    ExportsMachine::SetUp();
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    // Every pass runs; the process pass sees a fixture table, never the host's processes.
    UseProcessTable();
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
    ASSERT_TRUE(QdfwResetScanOptions());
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
  ASSERT_NO_FATAL_FAILURE(OpenAndScanData());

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

// Real-time protection's road: one file scanned alone and quarantined on the spot, another
// quarantined by id as the protection service does, both through the real cleaner and
// quarantine store, and restored byte for byte.
TEST_F(ScanThroughExportsTest, SingleObjectsAreQuarantinedThroughTheRealCleanerAndRestored) {
  const std::string original = hwsamples::StandardTestFile();
  WriteHostFile("C:\\Data\\scanned.com", original);
  WriteHostFile("C:\\Data\\named.com", original);
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);

  QdfwObjectScanResult record{};
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\Data\\scanned.com", nullptr, TRUE, &record));
  EXPECT_EQ(record.kind, 2);
  EXPECT_EQ(record.threatId, 5000001);
  EXPECT_EQ(record.isFileInfector, 0);
  EXPECT_EQ(record.outcome, 3);
  const std::string scannedId = platform::Utf16ToUtf8(record.quarantineId);
  EXPECT_EQ(scannedId.size(), 38u);
  EXPECT_FALSE(HostFileExists("C:\\Data\\scanned.com"));

  char16_t idBuffer[64] = {};
  ASSERT_EQ(QdfwQuarantineFile2W(1, 5000001, u"C:\\Data\\named.com", idBuffer, 64), QDFW_CLEANING_SUCCESS);
  const std::string namedId = platform::Utf16ToUtf8(idBuffer);
  EXPECT_EQ(namedId.size(), 38u);
  EXPECT_NE(namedId, scannedId);
  EXPECT_FALSE(HostFileExists("C:\\Data\\named.com"));

  // A record named by each id, and each file's encrypted copy.
  const std::vector<std::string> files = QuarantineFiles();
  EXPECT_EQ(files.size(), 4u);
  for (const std::string& id : {scannedId, namedId})
    EXPECT_EQ(std::count(files.begin(), files.end(), "QR" + id + "5000001.xml"), 1) << id;
  const std::string history = History();
  EXPECT_THAT(history, HasSubstr("scanned.com"));
  EXPECT_THAT(history, HasSubstr("named.com"));

  for (const std::string& id : {scannedId, namedId}) ASSERT_TRUE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  EXPECT_EQ(ReadHostFile("C:\\Data\\scanned.com"), original);
  EXPECT_EQ(ReadHostFile("C:\\Data\\named.com"), original);
  EXPECT_TRUE(QuarantineFiles().empty());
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
        bool set = QdfwResetScanOptions() != FALSE;
        for (const QdfwScanOption off :
             {QDFW_SCAN_MBR, QDFW_SCAN_COMMON_TACTICS, QDFW_SCAN_PROCESSES, QDFW_SCAN_REGISTRY, QDFW_SCAN_COOKIES})
          set = QdfwSetScanOption(off, FALSE) != FALSE && set;
        set = QdfwAddPathToScanA("C:\\Data") != FALSE && set;
        if (set && QdfwRunScanner() == QDFW_SCANNING_SUCCESS) ++succeeded;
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

// A tree that an ordinary user can plant anything in: pipes, sockets, links to nothing,
// names Windows cannot hold, paths longer than the host allows.
class HostileTreeScanTest : public ScanThroughExportsTest {
 protected:
  void SetUp() override {
    ScanThroughExportsTest::SetUp();
    data_ = HostPath("C:\\Data");
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    RemoveDeepTree();
    if (socket_ >= 0) ::close(socket_);
    ScanThroughExportsTest::TearDown();
  }

  void WriteData(const std::string& hostName, const std::string& bytes) const {
    std::ofstream(data_ + "/" + hostName, std::ios::binary) << bytes;
  }

  // A chain of folders under Data whose full host path passes PATH_MAX, made one level at
  // a time relative to the one before; the test file lies at its bottom.
  void MakeDeepTree() {
    const std::string level(200, 'd');
    int fd = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::size_t length = data_.size();
    while (length <= PATH_MAX + 200) {
      ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0) << std::strerror(errno);
      const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      length += level.size() + 1;
      ++deepLevels_;
    }
    const int file = ::openat(fd, "deep.com", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    const std::string bytes = hwsamples::StandardTestFile();
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
    ::close(fd);
  }
  // The host's own removal cannot name the bottom of that chain: it goes level by level.
  void RemoveDeepTree() {
    if (deepLevels_ == 0) return;
    const std::string level(200, 'd');
    std::vector<int> fds{::open(data_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < deepLevels_ && fds.back() >= 0; ++i)
      fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    if (fds.back() >= 0) ::unlinkat(fds.back(), "deep.com", 0);
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
      ::close(fds[i]);
      if (fds[i - 1] >= 0) ::unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR);
    }
    if (fds[0] >= 0) ::close(fds[0]);
    deepLevels_ = 0;
  }

  void MakeSocket(const std::string& hostName) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = data_ + "/" + hostName;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }

  // A host name's Windows path as the document writes it: characters past ASCII as references.
  static std::string InDocument(const std::string& hostName) {
    const std::string windows = "C:\\Data\\" + platform::WindowsNameOf(hostName);
    std::string out;
    for (std::size_t pos = 0; pos < windows.size();) {
      const char32_t c = platform::DecodeUtf8(windows, pos);
      out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "&#" + std::to_string(c) + ";";
    }
    return out;
  }

  std::string data_;
  int deepLevels_ = 0;
  int socket_ = -1;
};

// The scan ends, finds the test file under each name, lists what it could not look at
// with the reason, and a restore gives back the exact host names.
TEST_F(HostileTreeScanTest, EveryNameIsFoundOrListedWithItsReasonAndRestoredExactly) {
  const std::string sample = hwsamples::StandardTestFile();
  const std::vector<std::string> threats = {"evil.", "a\\b.com", "trail ", "bad\xff\xfe.com"};
  for (const std::string& name : threats) WriteData(name, sample);
  WriteData("evil", hwsamples::CleanSample());
  ASSERT_EQ(::mkfifo((data_ + "/pipe").c_str(), 0644), 0);
  MakeSocket("sock");
  ASSERT_EQ(::symlink((data_ + "/gone").c_str(), (data_ + "/dangling").c_str()), 0);
  MakeDeepTree();

  OpenAndScanData();  // it ends: the pipe held nothing

  const std::string document = Document();
  ASSERT_THAT(document, HasSubstr("<QdfwDuviroDigineResults"));
  // Each name, and the test file below the host's path limit.
  EXPECT_THAT(document, HasSubstr("<numTracesFound cookies=\"0\" registry=\"0\" files=\"" +
                                  std::to_string(threats.size() + 1) + "\""));
  EXPECT_THAT(document, HasSubstr("\\deep.com\"")) << document;
  for (const std::string& name : threats) {
    EXPECT_THAT(document, HasSubstr("dispValue=\"" + InDocument(name) + "\"")) << name;
  }
  EXPECT_THAT(document, Not(HasSubstr("C:\\Data\\evil\"")));  // the clean twin stays clean

  // What the scan could not look at: each its own error, with the reason as its code.
  const auto error = [&](const std::string& item, DWORD code) {
    return "item=\"" + item + "\" code=\"" + std::to_string(code) + "\"";
  };
  EXPECT_THAT(document, HasSubstr(error("C:\\Data\\pipe", ERROR_CANT_ACCESS_FILE)));
  EXPECT_THAT(document, HasSubstr(error("C:\\Data\\sock", ERROR_CANT_ACCESS_FILE)));
  EXPECT_THAT(document, HasSubstr(error("C:\\Data\\dangling", ERROR_FILE_NOT_FOUND)));
  EXPECT_THAT(document, Not(HasSubstr("code=\"" + std::to_string(ERROR_FILENAME_EXCED_RANGE) + "\"")));

  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  ASSERT_EQ(QdfwRunCleanerA(document.c_str()), QDFW_CLEANING_SUCCESS);
  for (const std::string& name : threats) EXPECT_FALSE(std::filesystem::exists(data_ + "/" + name)) << name;
  EXPECT_TRUE(std::filesystem::exists(data_ + "/evil"));

  char id[64] = {};
  std::vector<std::string> ids;
  while (QdfwQueryQuarantineIDA(id, sizeof id)) ids.emplace_back(id);
  ASSERT_FALSE(ids.empty());
  for (const std::string& quarantineId : ids) EXPECT_TRUE(QdfwUnquarantineThreatA(quarantineId.c_str(), nullptr));
  for (const std::string& name : threats) {
    std::ifstream in(data_ + "/" + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), sample) << name;
  }
}

}  // namespace
