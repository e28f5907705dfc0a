// The core cleans files, buffers and archive members in place before anything is moved
// into quarantine; what it cannot clean falls back to the quarantine. The shipped
// definitions and samples are used, so the shipped infector sample must be curable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cleaner/CleaningUtils.h"
#include "engine/common/EncDecUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/FileFixRemediation.h"
#include "engine/quarantine/QuarantineFiles.h"
#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "platform/file_handles.h"
#include "platform/named_streams.h"
#include "tools/hwscan/TestSamples.h"

namespace {

// Runs the real cleaning path against samples in files, memory buffers and archives, and checks
// what is left on disk, in the record and in the encrypted data files. SetUp prepares the
// definitions and folders, starts the core and opens one record; tests then call the file fix
// directly or go through a file trace. A successful cleaning leaves the cured content in place and
// a backup of the infected one, which a second record restores. For archives a scripted dispatcher
// takes the core's place, and the last test calls the core's callbacks directly with malformed
// input.
constexpr const char* kQuarantine = "C:\\Quarantine";
// The cure removes exactly this many leading bytes, so the number has to match the marker in the
// sample.
constexpr std::size_t kMarkerLength = 30;  // "HARROWIND-SAMPLE-INFECTOR-2C9D"

// An infector the core has no repair for, added to the shipped definitions.
const char* const kStubbornDefinitions =
    "\nthreat 7001\nname Test.Infector.Stubborn\nlevel 1\nadvise 3\nquarantine 1\ninfector 1\nend\n"
    "pattern 7001 0 53 54 55 42 42 4F 52 4E 2D 49 4E 46 45 43 54 4F 52\n";
// An edit to this text has to keep what the added pattern matches, since the fallback test expects
// the core to call the file an infector.
const std::string kStubbornContent = "STUBBORN-INFECTOR and the rest of the program";

// A sample of 100 bytes would leave its last 70. Content shorter than the marker makes substr
// throw.
std::string Cured(const std::string& infected) { return infected.substr(kMarkerLength); }

class RemediationTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    // The extra threat is added to the test's own copy, and before OpenCore, so that the core
    // starts with both sets of definitions.
    AppendHostFile("C:\\Engine\\lurca.def", kStubbornDefinitions);
    ASSERT_TRUE(OpenCore(false));
    ASSERT_TRUE(lurca_->IsStarted());
    MakeHostFolder(kQuarantine);
    MakeHostFolder("C:\\WINDOWS\\SYSTEM32");
    MakeHostFolder("C:\\data");
    ASSERT_TRUE(CleanerOptions::SetQuarantineFolder(kQuarantine));
    std::string windows = "c:\\windows";  // compared without regard to case
    // The fallback test needs paths under the Windows folder to be told apart from those under
    // C:\data.
    data_.AddSpecialFolder("%WINDOWS%", windows);
    // The utilities now point at a fixture member. Tests that call Create with a local SystemData
    // set this pointer back before that local is destroyed.
    utils_.pSD = &data_;
    threat_.threatId = hwsamples::kInfectorSampleThreat;
    threat_.name = "Harrowind.Sample.Infector";
    ASSERT_TRUE(record_.Open(&utils_, &options_, &parser_));
    record_.SetThreat(&threat_);
    ASSERT_TRUE(record_.CreateQuarantineRecdXMLRootNode("{remedy}"));
  }
  void TearDown() override {
    record_.Close();
    // Cleared before Dispose, so that the utilities hold no pointer to data_, which belongs to the
    // fixture.
    utils_.pSD = nullptr;
    utils_.Dispose();
    CoreFixture::TearDown();
  }

  void AppendHostFile(const std::string& path, const std::string& text) {
    // Writes the old content and the addition back as one file.
    WriteHostFile(path, ReadHostFile(path) + text);
  }
  quarantine::FileFix& Fix() { return *record_.GetFileFix(); }
  std::string RecordPath() const {
    return quarantine::QuarantineRecord::GetQuarantineRecordFilePath(kQuarantine, record_.GetRecordText());
  }
  std::string RecordText() const { return FileExists(RecordPath()) ? ReadHostFile(RecordPath()) : std::string(); }
  bool FileExists(const std::string& path) const { return std::filesystem::exists(HostPath(path)); }
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(kQuarantine))) {
      const std::string name = entry.path().filename().string();
      // Braces around a 36-character GUID make 38, so the record file is not counted as data.
      if (name.size() == 38 && name.front() == '{') out.push_back(name);
    }
    return out;
  }
  std::string Decrypt(const std::string& name) {
    const std::string plain = std::string(kQuarantine) + "\\plain.out";
    EncDecUtils* cipher = utils_.CreateQuarantineCipher();
    if (cipher == nullptr || !cipher->FileDecrypt((std::string(kQuarantine) + "\\" + name).c_str(), plain.c_str())) {
      return "<decrypt failed>";
    }
    std::string bytes = ReadHostFile(plain);
    std::filesystem::remove(HostPath(plain));
    return bytes;
  }
  // Uses a separate record and parser, so what comes back is read from the record file and not
  // from the state of record_.
  bool Restore() {
    quarantine::QuarantineRecord reader;
    CustomXMLParser parser;
    return reader.Open(&utils_, &options_, &parser) && reader.RestoreOrDeleteThreat(true, RecordPath(), {});
  }
  // As a trace does: with the MD5 the scan took of the file.
  int Remediate(const std::string& path, bool& infector) {
    // The flag goes in as the caller's claim. The MD5 is taken right before the call and so
    // matches the file's present content.
    FileFixSubject subject{.kind = 4,
                           .fileInfector = infector,
                           .crc8Low = 0x11,
                           .crc8High = 0x22,
                           .md5 = quarantine::ContentMD5(path),
                           .detectionType = 3};
    const int status = Fix().RemediateFile(path.c_str(), subject);
    // The call may overwrite the flag with the core's verdict; passing it back lets tests compare
    // verdict and claim.
    infector = subject.fileInfector;
    return status;
  }
  // Looks through all events collected so far, so a test that checks several cases has to clear
  // them in between.
  bool EventSent(int action, const std::string& item) const {
    for (const auto& event : Events()) {
      if (event.action == action && event.item == item) return true;
    }
    return false;
  }

  // The record comes last in this group and is therefore destroyed before the utilities, options,
  // parser and threat it was given.
  SystemData data_;
  DuviroDigineUtils utils_;
  CleanerOptions options_;
  CustomXMLParser parser_;
  ThreatData threat_;
  quarantine::QuarantineRecord record_;
};

TEST_F(RemediationTest, InfectorIsDisinfectedInPlaceWithItsBackupRecordedAndRestorable) {
  const std::string path = "C:\\data\\infected.exe";
  const std::string infected = hwsamples::InfectorSample();
  WriteHostFile(path, infected);
  // Starts as false, so a true afterwards can have come from nowhere but the core.
  bool infector = false;
  ASSERT_EQ(Remediate(path, infector), quarantine::kQuarantineDone);
  EXPECT_TRUE(infector);  // the core's verdict
  EXPECT_EQ(ReadHostFile(path), Cured(infected));
  const std::string record = RecordText();
  // Action type 1 marks a cleaning with a backup; a file that is moved away does not get it.
  EXPECT_NE(record.find("actionType=\"1\""), std::string::npos) << record;
  EXPECT_NE(record.find("isFileInfector=\"true\""), std::string::npos) << record;
  const std::vector<std::string> data = DataFiles();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_NE(record.find(data[0]), std::string::npos);
  // The backup holds the content from before the cleaning, which is what makes the restore below
  // possible.
  EXPECT_EQ(Decrypt(data[0]), infected);
  // No stray temporary file is left beside the cleaned one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(HostPath("C:\\data")), {}), 1);

  ASSERT_TRUE(Restore());
  EXPECT_EQ(ReadHostFile(path), infected);
}

// Owner, group and mode survive the cleaning in place and the restore of the backup,
// whatever the umask: a 0600 file of another user, a 0750 program.
TEST_F(RemediationTest, DisinfectedAndRestoredFilesKeepOwnerGroupAndMode) {
  // Changing a file's owner to another user needs root, so without it the test is skipped and not
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root to make";
  // With no umask, a file created with the usual 0666 really gets 0666. A stricter umask could
  // turn that into 0600 by chance and hide a mode that was not carried over.
  const mode_t saved = ::umask(0);
  struct Case {
    const char* path;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  // The first file belongs to a user other than the one running the test; the second has execute
  // bits that a newly created data file would lack.
  for (const Case c : {Case{"C:\\data\\theirs.exe", 65534, 65534, 0600}, Case{"C:\\data\\program.exe", 0, 0, 0750}}) {
    SCOPED_TRACE(c.path);
    WriteHostFile(c.path, hwsamples::InfectorSample());
    ASSERT_EQ(::chown(HostPath(c.path).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(HostPath(c.path).c_str(), c.mode), 0);
    // A failed ASSERT in here leaves just the lambda, and the test goes on.
    auto expectKept = [&] {
      struct stat st {};
      ASSERT_EQ(::stat(HostPath(c.path).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_gid, c.group);
      // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    };
    bool infector = false;
    ASSERT_EQ(Remediate(c.path, infector), quarantine::kQuarantineDone);
    EXPECT_EQ(ReadHostFile(c.path), Cured(hwsamples::InfectorSample()));
    expectKept();
    ASSERT_TRUE(Restore());
    EXPECT_EQ(ReadHostFile(c.path), hwsamples::InfectorSample());
    expectKept();
    // The restore has used up this record. The next case needs a new one, and after Open the
    // threat and the root node have to be set again.
    record_.Close();
    ASSERT_TRUE(record_.Open(&utils_, &options_, &parser_));
    record_.SetThreat(&threat_);
    ASSERT_TRUE(record_.CreateQuarantineRecdXMLRootNode("{remedy}"));
  }
  ::umask(saved);
}

TEST_F(RemediationTest, AnInfectorFileTraceIsCuredThroughTheCleaningPath) {
  // A filled SystemData replaces data_ for this test. It is a local, so utils_.pSD is pointed back
  // at data_ before the test ends.
  SystemData machine;
  ASSERT_TRUE(machine.Initialize());
  ASSERT_TRUE(utils_.Create(&machine));
  cleaner::CleaningUtils cleaning;
  ASSERT_TRUE(cleaning.Create(&utils_, &options_));
  // Makes the trace write its fixes into the fixture's record, which is saved and restored below.
  cleaning.SetQuarantineRecord(&record_);
  Cleaner cleaner;
  cleaner.cleaningUtils = &cleaning;

  const std::string path = "C:\\data\\infected.bin";
  const std::string infected = hwsamples::InfectorSample();
  WriteHostFile(path, infected);
  FileTrace file;
  file.threatId = hwsamples::kInfectorSampleThreat;
  file.cleaningContext = &cleaner;
  // Init computes the MD5 from the file, so the sample has to be on disk before this.
  file.Init(path.c_str(), {.computeMD5 = true});
  file.isFileInfector = true;
  EXPECT_EQ(file.Quarantine(), 1);
  EXPECT_EQ(ReadHostFile(path), Cured(infected));
  // Starts as true, so false after saving shows that the save found a fix.
  bool noFixes = true;
  ASSERT_TRUE(record_.SaveQuarantineRecdXML(3, &noFixes));
  EXPECT_FALSE(noFixes);
  cleaning.Dispose();
  // TearDown and the restore below use data_ again, not the local machine.
  utils_.pSD = &data_;

  ASSERT_TRUE(Restore());
  EXPECT_EQ(ReadHostFile(path), infected);
  // A successful restore also removes the backup's data file.
  EXPECT_TRUE(DataFiles().empty());
}

// A stream the scan filed as a trace of its own ("folder:stream", "file:stream") goes into
// quarantine on the cleaning path like a file, and comes back.
TEST_F(RemediationTest, StreamTracesAreQuarantinedThroughTheCleaningPathAndRestored) {
  SystemData machine;
  ASSERT_TRUE(machine.Initialize());
  ASSERT_TRUE(utils_.Create(&machine));
  cleaner::CleaningUtils cleaning;
  ASSERT_TRUE(cleaning.Create(&utils_, &options_));
  cleaning.SetQuarantineRecord(&record_);
  Cleaner cleaner;
  cleaner.cleaningUtils = &cleaning;

  WriteHostFile("C:\\data\\doc.txt", "document");
  AddStream("C:\\data", "evil", "folder payload");
  AddStream("C:\\data\\doc.txt", "evil", "file payload");
  // The first colon belongs to the drive; the last one separates the stream name from the folder
  // or file that carries it.
  for (const auto& [path, folderStream] : {std::pair{"C:\\data:evil", true}, {"C:\\data\\doc.txt:evil", false}}) {
    FileTrace stream;
    stream.threatId = 7;
    stream.cleaningContext = &cleaner;
    stream.Init(path, {.computeMD5 = true});
    // The path alone does not say whether its owner is a folder or a file, so the flag has to be
    // set for the folder's stream.
    stream.isFolderADS = folderStream;
    EXPECT_EQ(stream.Quarantine(), 1) << path;
  }
  // One data file per stream; doc.txt itself is not moved.
  EXPECT_EQ(DataFiles().size(), 2u);
  bool noFixes = true;
  ASSERT_TRUE(record_.SaveQuarantineRecdXML(3, &noFixes));
  cleaning.Dispose();
  utils_.pSD = &data_;

  ASSERT_TRUE(Restore());
  // The file's main content has to survive both the removal and the return of its stream.
  EXPECT_EQ(ReadHostFile("C:\\data\\doc.txt"), "document");
  EXPECT_TRUE(DataFiles().empty());
  HANDLE folder = platform::OpenFolderNoFollow("C:\\data", platform::NameMatch::Exact);
  std::vector<BYTE> folderStream;
  std::vector<BYTE> fileStream;
  // An empty name reads the stream of the opened folder itself; the next call names a file inside
  // that folder.
  EXPECT_TRUE(platform::ReadStreamAt(folder, "", "evil", folderStream));
  EXPECT_TRUE(platform::ReadStreamAt(folder, "doc.txt", "evil", fileStream));
  platform::CloseHandle(folder);
  EXPECT_EQ(std::string(folderStream.begin(), folderStream.end()), "folder payload");
  EXPECT_EQ(std::string(fileStream.begin(), fileStream.end()), "file payload");
}

TEST_F(RemediationTest, AFileTheCoreCannotCleanFallsBackToQuarantineOrIsLeftAloneInWindows) {
  struct Case {
    const char* path;
    std::string content;
    bool expectInfector;
    int expectResult;
    bool expectInPlace;
  };
  // The same unrepairable infector is moved from C:\data but left alone in SYSTEM32. The third
  // case shows that the location is not enough: a file in Windows that is no infector is still
  // moved.
  const Case cases[] = {
      {"C:\\data\\stubborn.exe", kStubbornContent, true, quarantine::kQuarantineDone, false},
      {"C:\\WINDOWS\\SYSTEM32\\stubborn.exe", kStubbornContent, true, quarantine::kQuarantineLeftAlone, true},
      {"C:\\WINDOWS\\plain.exe", hwsamples::PatternSample(), false, quarantine::kQuarantineDone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Otherwise an event from the previous case could satisfy the check below.
    Events().clear();
    WriteHostFile(c.path, c.content);
    bool infector = true;  // the caller's guess; the core's verdict wins
    EXPECT_EQ(Remediate(c.path, infector), c.expectResult);
    EXPECT_EQ(infector, c.expectInfector);
    EXPECT_EQ(FileExists(c.path), c.expectInPlace);
    // Event 41 is expected exactly when the file stays in place.
    EXPECT_EQ(EventSent(41, c.path), c.expectInPlace);
    if (c.expectInPlace) {
      EXPECT_EQ(ReadHostFile(c.path), c.content);
    }
  }
  // Both moved files are recorded as moves, and no backup of a failed cleaning is left.
  EXPECT_EQ(DataFiles().size(), 2u);
  EXPECT_EQ(RecordText().find("actionType=\"1\""), std::string::npos);
}

TEST_F(RemediationTest, ABackupThatCannotBeRecordedStopsTheCoreBeforeItChangesTheFile) {
  const std::string path = "C:\\data\\infected.exe";
  const std::string infected = hwsamples::InfectorSample();
  WriteHostFile(path, infected);
  // With recording off, neither the backup for the cleaning nor the move of the fallback can be
  // written to the record.
  Fix().GetRecordingSwitch() = false;
  bool infector = false;
  // The fallback quarantine cannot record either: the file stays as it was.
  EXPECT_EQ(Remediate(path, infector), quarantine::kQuarantineTrackFailed);
  EXPECT_EQ(ReadHostFile(path), infected);
  // Data without a fix could not be restored by any record, so none may be left behind.
  EXPECT_TRUE(DataFiles().empty());
  // The abort shows that the refused backup stopped the core, and not a repair that failed by
  // itself.
  EXPECT_TRUE(Logged("LURCA returned operation status=<User abort>"));
}

TEST_F(RemediationTest, BufferRemediationHandsBackTheCleanedCopy) {
  const std::string infected = hwsamples::InfectorSample();
  // Both buffers below are passed with this claim, although it holds for just the first.
  const FileFixSubject infector{.fileInfector = true};
  RemediatedBuffer remedy =
      Fix().RemediateBuffer(reinterpret_cast<const BYTE*>(infected.data()), infected.size(), "mem:1", infector);
  ASSERT_EQ(remedy.status, quarantine::kQuarantineDone);
  ASSERT_NE(remedy.cleanCopy, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(remedy.cleanCopy), remedy.cleanLength), Cured(infected));
  // The caller owns the clean copy and releases it with free, so it has to be compared before this
  // line.
  std::free(remedy.cleanCopy);
  const std::string record = RecordText();
  EXPECT_NE(record.find("traceType=\"16\""), std::string::npos) << record;
  EXPECT_NE(record.find("actionType=\"1\""), std::string::npos) << record;
  ASSERT_EQ(DataFiles().size(), 1u);
  // The backup is the infected input, not the cleaned copy handed back.
  EXPECT_EQ(Decrypt(DataFiles()[0]), infected);

  // A buffer the core does not call an infector is refused and quarantined, with no copy.
  const std::string plain = hwsamples::PatternSample();
  remedy = Fix().RemediateBuffer(reinterpret_cast<const BYTE*>(plain.data()), plain.size(), "mem:2", infector);
  // The status is still done because the buffer was quarantined. The missing copy is what tells
  // the caller that nothing was cleaned.
  ASSERT_EQ(remedy.status, quarantine::kQuarantineDone);
  EXPECT_EQ(remedy.cleanCopy, nullptr);
  EXPECT_EQ(remedy.cleanLength, 0u);
  EXPECT_TRUE(Logged("buffer is not a file infector! requesting abort."));
  EXPECT_EQ(DataFiles().size(), 2u);
}

// A core that serves containers, scripted: each request plays the phases of one member.
struct ScriptStep {
  int phase;
  std::int32_t status;
  std::int32_t flags;
};
// The dispatcher is a plain function and cannot carry state, so script and answers live in
// function statics. They outlast a single run, and the test has to reset them before the next one.
std::vector<ScriptStep>& Script() {
  static std::vector<ScriptStep> script;
  return script;
}
// Holds one answer per script step, in the order in which the steps were played.
std::vector<int>& Answers() {
  static std::vector<int> answers;
  return answers;
}
std::string& ReplacementSeen() {
  static std::string text;
  return text;
}
std::u16string& SourcePath() {
  static std::u16string path;
  return path;
}

// Plays every step of the script for one object request, even after a stop answer, so a script has
// to end where a real core would. Other events get 0. All steps share one descriptor, and each
// answer is stored right after its callback returns.
unsigned char ScriptedCore(int event, void* block) {
  if (event != LURCA_EV_PROCESS_OBJECT) return 0;
  auto* request = static_cast<LurcaObjectRequest*>(block);
  LurcaObjectDescriptor parent{};
  // The size has to be filled in, because the callbacks do not answer a descriptor that is too
  // short.
  parent.size = sizeof parent;
  parent.archiveType = 7;
  LurcaObjectDescriptor d{};
  d.size = sizeof d;
  d.context = request->callbackContext;
  d.parent = &parent;
  d.fileName = SourcePath().c_str();
  // This string and the parent descriptor are locals, so a callback has to copy whatever it needs
  // after the request.
  const std::u16string full = u"C:\\data\\box.zip|dir|x.exe";
  d.fullPath = full.c_str();
  for (const ScriptStep& step : Script()) {
    d.flags = step.flags;
    d.status = step.status;
    d.stop = 0;
    // Neither answer may carry over from the step before. The -1 stands out if the callback leaves
    // the field untouched.
    d.operationAnswer = -1;
    request->dispositionCallback(step.phase, &d);
    // The backup phase answers through operationAnswer, the other scripted phases through stop.
    Answers().push_back(step.phase == LURCA_PHASE_BACKUP ? d.operationAnswer : d.stop);
    if (d.stop == LURCA_ANSWER_REPLACE && d.replacementText != nullptr) {
      // Copied at once, while the callback's text is still valid.
      ReplacementSeen() = platform::Utf16ToUtf8(d.replacementText);
    }
  }
  // Success is reported even when the callback asked to stop, so the caller has to judge by what
  // its callback saw.
  request->result = 0;
  return 1;
}

TEST_F(RemediationTest, ArchiveMemberRemediation) {
  const std::string archive = "C:\\data\\box.zip";
  WriteHostFile(archive, "archive bytes");
  // The trace names both the archive and the member, because the member may be cleaned alone or
  // the whole archive moved.
  ArchiveFileTrace trace;
  trace.arcPath = archive;
  trace.arcMember = "dir|x.exe";
  trace.md5 = "0123";
  trace.detectionType = 3;

  // The stand-in core serves no containers: the whole archive goes into quarantine.
  EXPECT_EQ(Fix().RemediateArchive(trace), quarantine::kQuarantineDone);
  EXPECT_FALSE(FileExists(archive));
  EXPECT_TRUE(Logged("Lurca remediation error=<Unknown object type>"));

  // A core that cleans it: the first disinfection fails, the content is replaced instead.
  WriteHostFile(archive, "archive bytes");
  SourcePath() = u"C:\\data\\box.zip";
  Answers().clear();
  Script() = {{LURCA_PHASE_VERDICT, 0, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_BACKUP, 0, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_REMEDIATION_DONE, LURCA_RC_REPAIR_FAILED, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_REMEDIATION_DONE, 0, LURCA_DESC_FILE_INFECTOR}};
  // From here on, requests reach the script, so the two remediations below depend on its steps and
  // not on the archive's bytes.
  lurca_->SetDispatcher(&ScriptedCore);
  EXPECT_EQ(Fix().RemediateArchive(trace), quarantine::kQuarantineDone);
  // The verdict is answered with disinfect and the backup with 0 for success. The failed repair is
  // answered with replace, and the successful replacement with 0.
  EXPECT_EQ(Answers(), (std::vector<int>{LURCA_ANSWER_DISINFECT, 0, LURCA_ANSWER_REPLACE, 0}));
  EXPECT_EQ(ReplacementSeen(), "Malicious content removed by Quendal LURCA");
  // The member was dealt with inside the archive, so the archive stays where it is.
  EXPECT_TRUE(FileExists(archive));
  std::string record = RecordText();
  EXPECT_NE(record.find("arcMember=\"dir|x.exe\""), std::string::npos) << record;
  EXPECT_NE(record.find("arcType=\"7\""), std::string::npos) << record;
  const std::size_t memberFix = record.find("traceType=\"18\"");
  ASSERT_NE(memberFix, std::string::npos) << record;
  // The record already holds the fix for the whole archive. Cutting out the text from this trace
  // type to the end of the tag keeps that fix's action type from matching.
  const std::string fixTag = record.substr(memberFix, record.find('>', memberFix) - memberFix);
  EXPECT_NE(fixTag.find("actionType=\"0\""), std::string::npos) << fixTag;  // content replaced

  // A second failure stops the core, drops the backup and sends the whole archive.
  const std::size_t kept = DataFiles().size();
  Answers().clear();
  Script() = {{LURCA_PHASE_VERDICT, 0, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_BACKUP, 0, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_REMEDIATION_DONE, LURCA_RC_REPAIR_FAILED, LURCA_DESC_FILE_INFECTOR},
              {LURCA_PHASE_REMEDIATION_DONE, LURCA_RC_REPAIR_FAILED, LURCA_DESC_FILE_INFECTOR}};
  EXPECT_EQ(Fix().RemediateArchive(trace), quarantine::kQuarantineDone);
  // Replacing the content was the last resort, so when that fails too the answer is stop.
  EXPECT_EQ(Answers().back(), LURCA_ANSWER_STOP);
  EXPECT_FALSE(FileExists(archive));
  EXPECT_EQ(DataFiles().size(), kept + 1);  // the archive itself, not the dropped backup
}

TEST_F(RemediationTest, CallbacksRefuseHostileOrShortDescriptorsAndContexts) {
  using Callback = void (*)(int, LurcaObjectDescriptor*);
  quarantine::FileRemediationContext fileContext;
  fileContext.fileFix = &Fix();
  quarantine::BufferRemediationContext bufferContext;
  bufferContext.fileFix = &Fix();
  quarantine::ArchiveRemediationContext archiveContext;
  archiveContext.fileFix = &Fix();
  // Has the right type but no file fix, which separates a missing fix from a wrong context.
  quarantine::FileRemediationContext noFix;
  // Just eight bytes long, so a callback that took it for a full context would read past its end.
  struct Foreign {
    std::uint32_t size = 8;
    std::uint32_t tag = 0;
  } foreign;
  const Callback callbacks[] = {&FFRemediateFileCb, &FFRemediateBufferCb, &FFRemediateArchiveCb};
  // Entry i is the context that belongs to callback i; the loop below relies on the two arrays
  // having the same order.
  void* const own[] = {&fileContext, &bufferContext, &archiveContext};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    callbacks[i](LURCA_PHASE_VERDICT, nullptr);  // only logged

    LurcaObjectDescriptor shortOne{};
    // Context and flag are valid, so the size alone is the reason for leaving this descriptor
    // unanswered.
    shortOne.size = 8;
    shortOne.context = own[i];
    shortOne.flags = LURCA_DESC_FILE_INFECTOR;
    callbacks[i](LURCA_PHASE_VERDICT, &shortOne);
    EXPECT_EQ(shortOne.stop, 0);  // not answered through

    // Tries no context, a foreign block, and the context of the next callback: the file callback
    // gets the buffer's, the archive callback gets the file's. The context without a file fix goes
    // to the file callback alone; for the others that entry is another null.
    void* const hostile[] = {nullptr, &foreign, own[(i + 1) % 3], i == 0 ? static_cast<void*>(&noFix) : nullptr};
    for (void* context : hostile) {
      LurcaObjectDescriptor d{};
      d.size = sizeof d;
      d.context = context;
      d.flags = LURCA_DESC_FILE_INFECTOR;
      callbacks[i](LURCA_PHASE_VERDICT, &d);
      // Unlike the short descriptor, a full-sized one can be written to, so the refusal is an
      // explicit stop.
      EXPECT_EQ(d.stop, LURCA_ANSWER_STOP);
    }
  }
  EXPECT_TRUE(Logged("bad value of client context"));
  EXPECT_TRUE(Logged("Null value of FileFix ptr"));

  // A cleaned buffer given without its address is no copy; one of an absurd length is not
  // copied, and the buffer then counts as not cleaned.
  for (const auto& [buffer, length, status] :
       {std::tuple<const void*, std::uint32_t, std::int32_t>{nullptr, 100u, LURCA_RC_SUCCESS},
        std::tuple<const void*, std::uint32_t, std::int32_t>{&foreign, 0xFFFFFFF0u, LURCA_RC_OUT_OF_MEMORY}}) {
    LurcaObjectDescriptor d{};
    d.size = sizeof d;
    d.context = &bufferContext;
    d.cleanedBuffer = buffer;
    d.cleanedLength = length;
    FFRemediateBufferCb(LURCA_PHASE_REMEDIATION_DONE, &d);
    // The first case has no address for its 100 bytes and keeps the success status. The second
    // claims almost 4 GB behind an eight-byte object and has to end as out of memory, without a
    // copy.
    EXPECT_EQ(bufferContext.cleaned, nullptr);
    EXPECT_EQ(bufferContext.coreStatus, status);
  }
  // A backup is made only of the buffer the request carried, never of one the core names.
  const std::string carried = "the request's buffer";
  bufferContext.data = reinterpret_cast<const BYTE*>(carried.data());
  bufferContext.length = static_cast<DWORD>(carried.size());
  const std::string other = "someone else's memory, longer";
  // The carried text has 20 bytes. The first case has the right length but another address, the
  // second the right address but 1000 bytes. The third matches in both and is the one that gets
  // its backup.
  for (const auto& [buffer, length, answer] :
       {std::tuple<const void*, std::uint32_t, std::int32_t>{other.data(), 20u, LURCA_RC_OPERATION_FAILED},
        std::tuple<const void*, std::uint32_t, std::int32_t>{carried.data(), 1000u, LURCA_RC_OPERATION_FAILED},
        std::tuple<const void*, std::uint32_t, std::int32_t>{carried.data(), carried.size(), LURCA_RC_SUCCESS}}) {
    LurcaObjectDescriptor d{};
    d.size = sizeof d;
    d.context = &bufferContext;
    d.buffer = buffer;
    d.bufferLength = length;
    // A value that none of the cases expects, so a callback that does not answer is noticed.
    d.operationAnswer = -1;
    FFRemediateBufferCb(LURCA_PHASE_BACKUP, &d);
    EXPECT_EQ(d.operationAnswer, answer);
  }
  // The two refused requests must not leave a data file behind.
  ASSERT_EQ(DataFiles().size(), 1u);
  EXPECT_EQ(Decrypt(DataFiles()[0]), carried);

  // Operation phases: a delete it carries out, one it does not know, one without a target.
  WriteHostFile("C:\\data\\dropped.dll", "x");
  const std::u16string target = u"C:\\data\\dropped.dll";
  LurcaOperationTarget operation{target.c_str(), nullptr};
  struct OperationCase {
    int phase;
    const LurcaOperationTarget* target;
    std::int32_t answer;
  };
  // Phase 17 deletes the target. Phase 20 gets the same target, yet its answer has to be not
  // implemented. Phase 27 has no target, which counts as a failed operation.
  for (const OperationCase& c :
       {OperationCase{17, &operation, LURCA_RC_SUCCESS}, OperationCase{20, &operation, LURCA_RC_NOT_IMPLEMENTED},
        OperationCase{27, nullptr, LURCA_RC_OPERATION_FAILED}}) {
    LurcaObjectDescriptor d{};
    d.size = sizeof d;
    d.context = &fileContext;
    d.target = c.target;
    // Starts as -1 so that a phase passed over in silence differs from one that was answered.
    d.operationAnswer = -1;
    FFRemediateFileCb(c.phase, &d);
    EXPECT_EQ(d.operationAnswer, c.answer) << c.phase;
  }
  EXPECT_FALSE(FileExists("C:\\data\\dropped.dll"));
}

}  // namespace
