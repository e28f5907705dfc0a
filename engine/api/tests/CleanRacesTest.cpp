// Cleaning acts only on what was scanned. An attacker who owns the scanned folder changes
// it between the scan and the clean, or between the quarantine and the restore (a hook
// placed just before the fix opens anything); whatever the change, the object outside is
// untouched byte for byte, the threat's clean or restore reports failure, and nothing of
// the detected file is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/quarantine/FileFix.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "engine/api/tests/ExportsMachine.h"
#include "engine/quarantine/testkit/BeforeFixHook.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "tools/hwscan/TestSamples.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kVictim = "C:\\Data\\alice\\eicar.com";
constexpr const char* kSecret = "C:\\Secret\\eicar.com";
constexpr const char* kSecretBytes = "root's own file, readable by root alone";

class CleanRacesTest : public ExportsMachine {
 protected:
  void SetUp() override {
    ExportsMachine::SetUp();
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    UseProcessTable();
    WriteHostFile(kSecret, kSecretBytes);
    ::chmod(HostPath(kSecret).c_str(), 0600);
    ::chmod(HostPath("C:\\Secret").c_str(), 0700);
    WriteHostFile(kVictim, hwsamples::StandardTestFile());
  }
  void TearDown() override {
    quarantine::SetBeforeFixHook(nullptr);
    QdfwCloseDuviroDigine();
    ExportsMachine::TearDown();
  }

  void OpenAndScan(const char* root = "C:\\Data") {
    ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
    ASSERT_TRUE(QdfwResetScanOptions());
    ASSERT_TRUE(QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_MBR, FALSE));
    ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE));
    ASSERT_TRUE(QdfwAddPathToScanA(root));
    ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
    ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  }
  static std::string DocumentA() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> text(size + 1u, '\0');
    return size != 0 && QdfwGetScannerResultsA(text.data(), size + 1u) ? std::string(text.data()) : std::string();
  }
  static std::u16string DocumentW() {
    const uint32_t size = QdfwGetScannerResultsSizeW();
    std::u16string text(size + 1u, u'\0');
    if (size == 0 || !QdfwGetScannerResultsW(text.data(), size + 1u)) return {};
    text.resize(size);
    return text;
  }
  // The quarantine folder's names (none when it was never made).
  std::vector<std::string> QuarantineNames() const {
    std::vector<std::string> names;
    if (!fs::exists(HostPath("C:\\Quarantine"))) return names;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Quarantine")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string QuarantineId() {
    char id[64] = {};
    return QdfwQueryQuarantineIDA(id, sizeof id) ? std::string(id) : std::string();
  }
  void Rename(std::string_view from, std::string_view to) const { fs::rename(HostPath(from), HostPath(to)); }
  void Link(std::string_view at, std::string_view target) const { fs::create_symlink(HostPath(target), HostPath(at)); }

  // The hook runs the row's change once, just before the first fix opens anything.
  static std::function<void()>& Pending() {
    static std::function<void()> pending;
    return pending;
  }
  static void RunPending(const char* /*path*/) {
    if (Pending()) {
      std::function<void()> change = std::move(Pending());
      Pending() = nullptr;
      change();
    }
  }
  void ArmHook(std::function<void()> change) {
    Pending() = std::move(change);
    quarantine::SetBeforeFixHook(&RunPending);
  }
};

// Between the scan and the clean.
struct CleanRace {
  const char* name;
  const char* scanRoot;
  void (*change)(CleanRacesTest& test);
  const char* outside;      // the object the change points the clean at
  const char* detectedNow;  // where the detected file is after the change
};

struct CleanRaceParam {
  CleanRace race;
  bool throughDocument;  // cleaned from the document read back, not the scan's own traces
};

class CleanRaceTest : public CleanRacesTest, public ::testing::WithParamInterface<CleanRaceParam> {
 public:
  using CleanRacesTest::Link;
  using CleanRacesTest::Rename;
  using MachineFixture::MakeHostFolder;
  using MachineFixture::WriteHostFile;
};

TEST_P(CleanRaceTest, TheObjectOutsideIsUntouchedAndTheThreatFails) {
  const CleanRaceParam& param = GetParam();
  OpenAndScan(param.race.scanRoot);
  const std::string document = DocumentA();
  ASSERT_THAT(document, HasSubstr("eicar.com"));
  ArmHook([this, &param] { param.race.change(*this); });
  const int32_t result = param.throughDocument ? QdfwRunCleanerA(document.c_str()) : QdfwRunCleanerW(nullptr);

  EXPECT_EQ(result, QDFW_CLEANING_FAILED);
  EXPECT_FALSE(Pending());  // the change did happen
  EXPECT_EQ(ReadHostFile(param.race.outside), kSecretBytes);
  EXPECT_THAT(DocumentA(), HasSubstr("cleanerResult=\"0\""));
  // Nothing quarantined, nothing lost: the detected file is where the change left it.
  EXPECT_TRUE(QuarantineNames().empty());
  EXPECT_EQ(ReadHostFile(param.race.detectedNow), hwsamples::StandardTestFile());
}

const CleanRace kCleanRaces[] = {
    {"FolderSwappedForALink", "C:\\Data",
     [](CleanRacesTest& t) {
       auto& test = static_cast<CleanRaceTest&>(t);
       test.Rename("C:\\Data\\alice", "C:\\Data\\alice.old");
       test.Link("C:\\Data\\alice", "C:\\Secret");
     },
     kSecret, "C:\\Data\\alice.old\\eicar.com"},
    {"FileReplacedByAnotherFile", "C:\\Data",
     [](CleanRacesTest& t) {
       auto& test = static_cast<CleanRaceTest&>(t);
       test.Rename(kVictim, "C:\\Data\\eicar.kept");
       test.WriteHostFile(kVictim, kSecretBytes);
     },
     kVictim, "C:\\Data\\eicar.kept"},
    {"FileReplacedByALinkOutside", "C:\\Data",
     [](CleanRacesTest& t) {
       auto& test = static_cast<CleanRaceTest&>(t);
       test.Rename(kVictim, "C:\\Data\\eicar.kept");
       test.Link(kVictim, kSecret);
     },
     kSecret, "C:\\Data\\eicar.kept"},
};

std::vector<CleanRaceParam> CleanRaceParams() {
  std::vector<CleanRaceParam> params;
  for (const CleanRace& race : kCleanRaces) {
    for (const bool document : {false, true}) params.push_back({race, document});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Races, CleanRaceTest, ::testing::ValuesIn(CleanRaceParams()), [](const auto& c) {
  return std::string(c.param.race.name) + (c.param.throughDocument ? "ThroughDocument" : "InMemory");
});

// Between the quarantine and the restore.
TEST_F(CleanRacesTest, RestoreIntoAFolderSwappedForALinkFailsAndLosesNothing) {
  OpenAndScan();
  ASSERT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
  ASSERT_FALSE(HostFileExists(kVictim));
  const std::string id = QuarantineId();
  ASSERT_FALSE(id.empty());
  const std::vector<std::string> quarantined = QuarantineNames();
  ArmHook([this] {
    Rename("C:\\Data\\alice", "C:\\Data\\alice.old");
    Link("C:\\Data\\alice", "C:\\Secret");
  });
  EXPECT_FALSE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  EXPECT_FALSE(Pending());
  EXPECT_EQ(ReadHostFile(kSecret), kSecretBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(HostPath("C:\\Secret")), fs::directory_iterator()), 1);
  EXPECT_EQ(QuarantineNames(), quarantined);

  // Put back as it was, the same record restores the file.
  fs::remove(HostPath("C:\\Data\\alice"));
  Rename("C:\\Data\\alice.old", "C:\\Data\\alice");
  ASSERT_TRUE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  EXPECT_EQ(ReadHostFile(kVictim), hwsamples::StandardTestFile());
  EXPECT_TRUE(QuarantineNames().empty());
}

// The scan keeps the root as given, so the trace names the detected file exactly: a case
// twin of its folder made before the clean is never taken for it.
TEST_F(CleanRacesTest, ACaseTwinOfTheFolderMadeBeforeTheCleanIsUntouched) {
  for (const bool throughDocument : {false, true}) {
    SCOPED_TRACE(throughDocument ? "through the document" : "in memory");
    WriteHostFile(kVictim, hwsamples::StandardTestFile());
    OpenAndScan("C:\\Data\\alice");
    const std::string document = DocumentA();
    ArmHook([this] { WriteHostFile("C:\\Data\\ALICE\\eicar.com", kSecretBytes); });
    EXPECT_EQ(throughDocument ? QdfwRunCleanerA(document.c_str()) : QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
    EXPECT_FALSE(Pending());
    EXPECT_EQ(ReadHostFile("C:\\Data\\ALICE\\eicar.com"), kSecretBytes);
    EXPECT_FALSE(HostFileExists(kVictim));
    QdfwCloseDuviroDigine();
    fs::remove_all(HostPath("C:\\Data\\ALICE"));
  }
}

TEST_F(CleanRacesTest, RestoreGoesToTheRecordedFolderNotItsCaseTwin) {
  OpenAndScan();
  ASSERT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
  const std::string id = QuarantineId();
  ArmHook([this] { WriteHostFile("C:\\Data\\ALICE\\other.txt", kSecretBytes); });
  ASSERT_TRUE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  EXPECT_FALSE(Pending());
  EXPECT_EQ(ReadHostFile(kVictim), hwsamples::StandardTestFile());
  EXPECT_EQ(std::distance(fs::directory_iterator(HostPath("C:\\Data\\ALICE")), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadHostFile("C:\\Data\\ALICE\\other.txt"), kSecretBytes);
}

TEST_F(CleanRacesTest, AMissingFolderComesBackInTheRecordedCase) {
  OpenAndScan();
  ASSERT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
  const std::string id = QuarantineId();
  fs::remove_all(HostPath("C:\\Data\\alice"));
  ASSERT_TRUE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(HostPath("C:\\Data\\alice")));
  EXPECT_FALSE(fs::exists(HostPath("C:\\Data\\ALICE")));
  EXPECT_EQ(ReadHostFile(kVictim), hwsamples::StandardTestFile());
}

TEST_F(CleanRacesTest, AFileGoneBeforeTheCleanIsNotReportedQuarantined) {
  OpenAndScan();
  fs::remove(HostPath(kVictim));
  EXPECT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_FAILED);
  const std::string document = DocumentA();
  EXPECT_THAT(document, HasSubstr("cleanerResult=\"0\""));
  EXPECT_THAT(document, HasSubstr("quarantined=\"0\""));
  EXPECT_TRUE(QuarantineNames().empty());
}

// The host's document chooses what is done, never to what: a document edited to name
// another object (its size, digest and checksum taken out so nothing betrays it) fails
// that fix and changes nothing; the objects the scan found are still cleaned.
TEST_F(CleanRacesTest, AnEditedDocumentCannotPointTheCleanAtAnotherFile) {
  const std::regex record(R"re(<attr n="(fileSize|md5|crc8)" v="[^"]*"\s*/>)re");
  const auto retarget = [&](std::string document) {
    document = std::regex_replace(document, record, "");
    const std::string victim = "C:\\Data\\alice\\eicar.com";
    for (std::size_t at = document.find(victim); at != std::string::npos; at = document.find(victim, at + 1))
      document.replace(at, victim.size(), kSecret);
    return document;
  };
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> edit;
    bool victimCleaned;
  } cases[] = {
      {"path changed", retarget, false},
      // The found object and a second one smuggled in beside it under the same threat.
      {"object added",
       [&](const std::string& document) {
         const std::size_t trace = document.find("<trace ");
         const std::size_t end = document.find("</trace>", trace);
         if (trace == std::string::npos || end == std::string::npos) return std::string();
         const std::string copy = document.substr(trace, end + 8 - trace);
         return document.substr(0, end + 8) + retarget(copy) + document.substr(end + 8);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(kVictim, hwsamples::StandardTestFile());
    OpenAndScan();
    const std::string edited = c.edit(DocumentA());
    ASSERT_THAT(edited, HasSubstr(kSecret));
    EXPECT_EQ(QdfwRunCleanerA(edited.c_str()), QDFW_CLEANING_FAILED);
    EXPECT_EQ(ReadHostFile(kSecret), kSecretBytes);
    EXPECT_THAT(DocumentA(), HasSubstr("cleanerResult=\"0\""));
    EXPECT_EQ(HostFileExists(kVictim), !c.victimCleaned);
    EXPECT_EQ(QuarantineNames().empty(), !c.victimCleaned);
    QdfwCloseDuviroDigine();
    fs::remove_all(HostPath("C:\\Quarantine"));
  }

  // A context that scanned nothing cleans nothing a document names.
  WriteHostFile(kVictim, hwsamples::StandardTestFile());
  OpenAndScan();
  const std::string document = DocumentA();
  QdfwCloseDuviroDigine();
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE);
  EXPECT_EQ(QdfwRunCleanerA(document.c_str()), QDFW_CLEANING_FAILED);
  EXPECT_EQ(ReadHostFile(kVictim), hwsamples::StandardTestFile());
  EXPECT_TRUE(QuarantineNames().empty());
}

// A file whose name is not UTF-8, beside its clean twin named with U+FFFD: the document
// names the detected one in a form that leads back to it, in both A and W forms.
class InvalidUtf8TwinTest : public CleanRacesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InvalidUtf8TwinTest, TheDetectedFileIsQuarantinedAndTheTwinUntouched) {
  const bool wide = GetParam();
  const std::string folder = HostPath("C:\\Data\\alice");
  const std::string detected = folder + "/x\xff.com";
  const std::string twin = folder + "/x\xEF\xBF\xBD.com";
  fs::remove(HostPath(kVictim));
  std::FILE* file = std::fopen(detected.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string sample = hwsamples::StandardTestFile();
  std::fwrite(sample.data(), 1, sample.size(), file);
  std::fclose(file);
  file = std::fopen(twin.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("the clean twin", file);
  std::fclose(file);

  OpenAndScan();
  const int32_t result = wide ? QdfwRunCleanerW(DocumentW().c_str()) : QdfwRunCleanerA(DocumentA().c_str());
  EXPECT_EQ(result, QDFW_CLEANING_SUCCESS);
  EXPECT_FALSE(fs::exists(detected));
  std::ifstream in(twin);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the clean twin");

  // The restore gives the exact host name back.
  const std::string id = QuarantineId();
  ASSERT_TRUE(QdfwUnquarantineThreatA(id.c_str(), nullptr));
  std::ifstream back(detected, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), sample);
}

INSTANTIATE_TEST_SUITE_P(Documents, InvalidUtf8TwinTest, ::testing::Bool(),
                         [](const auto& c) { return std::string(c.param ? "Wide" : "Ansi"); });

}  // namespace
