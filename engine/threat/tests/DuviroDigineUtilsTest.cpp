/*
 * Drives DuviroDigineUtils on a simulated machine whose files, drives, processes, exports and
 * system version each test sets up first. The utility object starts empty: Create ties it to a
 * context and loads the library functions that the simulated system offers, the test then asks it
 * for paths, link targets or kill approval, and Dispose drops what it holds. The profile must be
 * written before the Create or load call it is meant to affect. Two tests therefore switch system
 * halfway by disposing, rewriting the profile and creating again. The static helpers need no
 * Create.
 */
#include "engine/threat/DuviroDigineUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/EncDecUtils.h"
#include "engine/common/ProcessUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/shortcuts.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/threads.h"

namespace {

using namespace process_fixtures;

// The special-folder tables belong to the context; the object only keeps the pointer.
SystemData* ContextTables() {
  // Only an aligned address; no SystemData is constructed in these bytes. Being static, it is the
  // same on each call, which the check of pSD relies on. The path-form test needs real folder
  // lookups, so it builds an initialised model of its own.
  alignas(16) static unsigned char tables[16];
  return reinterpret_cast<SystemData*>(tables);
}

class DuviroDigineUtilsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Taken after the base SetUp; the tests add their processes through this pointer.
    table_ = &UseProcessTable();
  }
  void TearDown() override {
    // Disposed while the simulated machine still stands, because the object holds library handles
    // obtained from it.
    utils_.Dispose();
    MachineFixture::TearDown();
  }

  // Lines are joined by the caller, so "os = 2000\nversion = 4.0.1381" becomes two entries under
  // the one section.
  void Profile(const std::string& text) { WriteProfile("[system]\n" + text + "\n"); }

  std::string ProcessPath(DWORD id, const char* exeName = nullptr) {
    // Starting from "old" tells a lookup that empties its output on failure from one that leaves
    // it untouched. The other tests seed their outputs for the same reason.
    std::string out = "old";
    utils_.GetProcessFilePath(id, exeName, out);
    return out;
  }

  void WriteLink(const char* linkPath, const platform::ShellLink& link) {
    const std::vector<BYTE> bytes = platform::BuildShellLink(link);
    WriteHostFile(linkPath, std::string(bytes.begin(), bytes.end()));
  }

  DuviroDigineUtils utils_;
  platform::ProcessTable* table_ = nullptr;
};

TEST_F(DuviroDigineUtilsTest, CreateAndDisposeMakeAndReleaseTheOwnedObjects) {
  EXPECT_FALSE(utils_.Create(nullptr));
  // Read straight after the refused Create, since a later platform call could replace the last
  // error.
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_EQ(utils_.pFileUtils, nullptr);

  ASSERT_TRUE(utils_.Create(ContextTables()));
  EXPECT_EQ(utils_.pSD, ContextTables());
  EXPECT_NE(utils_.pFileUtils, nullptr);
  EXPECT_NE(utils_.pCrypto, nullptr);
  EXPECT_TRUE(utils_.bAllUsers);
  // The fixture's default system gives 2 and Windows 98 further down gives 1. Dispose puts back
  // -1, so a released object matches neither.
  EXPECT_EQ(utils_.platformType, 2);
  EXPECT_NE(utils_.hKernel32, nullptr);
  EXPECT_NE(utils_.pFnProcess32First, nullptr);
  EXPECT_EQ(utils_.hPsapi, nullptr);  // loaded on demand
  // A second Create starts over without losing the first one's objects.
  ASSERT_TRUE(utils_.Create(ContextTables()));

  EXPECT_TRUE(utils_.Dispose());
  EXPECT_EQ(utils_.pSD, nullptr);
  EXPECT_EQ(utils_.pFileUtils, nullptr);
  EXPECT_EQ(utils_.pCrypto, nullptr);
  EXPECT_EQ(utils_.hKernel32, nullptr);
  EXPECT_EQ(utils_.platformType, -1);
  // Unlike the pointers, this flag is not cleared by Dispose: it goes back to the value Create
  // leaves it with.
  EXPECT_TRUE(utils_.bAllUsers);

  // NT 4 lacks the snapshot functions: the object is made, and only their users fail.
  Profile("os = 2000\nversion = 4.0.1381");
  // Create succeeds here although hKernel32 stays null, so its result does not promise that the
  // snapshot pointers are usable.
  ASSERT_TRUE(utils_.Create(ContextTables()));
  EXPECT_EQ(utils_.hKernel32, nullptr);
  EXPECT_FALSE(utils_.LoadKernel32Funcs());
  EXPECT_TRUE(utils_.LoadProcessHelperLibs());  // psapi serves the NT family
  EXPECT_NE(utils_.hPsapi, nullptr);
  EXPECT_TRUE(utils_.UnloadProcessHelperLibs());
  EXPECT_EQ(utils_.hPsapi, nullptr);
  utils_.Dispose();

  // Windows 98 takes the ANSI walkers and has no backup functions.
  Profile("os = 98");
  ASSERT_TRUE(utils_.Create(ContextTables()));
  EXPECT_EQ(utils_.platformType, 1);
  // Comparing with the export itself tells the ANSI function from a wide one, which a check for
  // non-null could not.
  EXPECT_EQ(utils_.pFnProcess32First,
            platform::GetProcAddress(platform::LoadLibrary("kernel32.dll"), "Process32First"));
  EXPECT_EQ(utils_.pFnBackupRead, nullptr);
  // Loading the helpers succeeds on Windows 98 although psapi cannot be loaded there, so success
  // does not mean that hPsapi is set.
  EXPECT_TRUE(utils_.LoadProcessHelperLibs());
  EXPECT_FALSE(utils_.LoadPSAPI());
}

// GetModuleInformation may be absent: the load succeeds and leaves that one pointer null for its
// users to check. Without GetModuleFileNameExW the load fails, and hPsapi goes back to null so
// that no half-loaded library is kept.
TEST_F(DuviroDigineUtilsTest, PsapiNeedsItsThreeFunctions) {
  ASSERT_TRUE(utils_.Create(ContextTables()));
  Profile("missing_exports = psapi.dll!GetModuleInformation");
  EXPECT_TRUE(utils_.LoadPSAPI());
  EXPECT_EQ(utils_.pFnGetModuleInformation, nullptr);
  // Released first, so that the next load has to look the exports up again under the changed
  // profile.
  utils_.UnloadProcessHelperLibs();
  Profile("missing_exports = psapi.dll!GetModuleFileNameExW");
  EXPECT_FALSE(utils_.LoadPSAPI());
  EXPECT_EQ(utils_.hPsapi, nullptr);
}

// Relative forms are looked up in the folders of the special-folder model the context
// keeps (C:\WINDOWS as it holds it), not as the platform spells them.
TEST_F(DuviroDigineUtilsTest, PathFormsResolveToRealFiles) {
  MakeProfileFolders();
  SystemData model;
  ASSERT_TRUE(model.Initialize());
  WriteHostFile("C:\\Windows\\system32\\drivers\\x.sys", "x");
  WriteHostFile("C:\\Windows\\system32\\x.dll", "x");
  WriteHostFile("C:\\Windows\\only-windows.dll", "x");
  WriteHostFile("C:\\Program Files\\App\\app.exe", "x");
  const struct {
    const char* path;
    const char* resolved;
  } cases[] = {
      {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\WINDOWS\\system32\\drivers\\x.sys"},
      {"x.dll", "C:\\WINDOWS\\SYSTEM32\\x.dll"},
      {"\\only-windows.dll", "C:\\WINDOWS\\only-windows.dll"},
      {"C:\\missing\\x.exe", "c:\\missing\\x.exe"},
      {"\"C:\\Program Files\\App\\app.exe\"", "c:\\program files\\app\\app.exe"},
      {"\\??\\C:\\Program Files\\App\\APP.EXE", "c:\\program files\\app\\app.exe"},
      {"%SystemRoot%\\system32\\x.dll", "c:\\windows\\system32\\x.dll"},
      {"nowhere.dll", ""},
      {"\\", "\\"},  // the current drive's root exists
      {"", ""},
      {nullptr, ""},
  };
  ASSERT_TRUE(utils_.Create(&model));
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(utils_.ResolvePathEx(c.path, out), c.resolved) << (c.path ? c.path : "null");
  }
  // system32\x.dll: the file under the system folder when it is there, else under the
  // Windows folder, else nothing.
  std::string out;
  // At first there is no system32\system32\x.dll, so the Windows folder answers. Writing that file
  // changes the answer and nothing else has changed, which shows that the system folder is
  // searched first.
  EXPECT_EQ(utils_.ResolvePathEx("system32\\x.dll", out), "C:\\WINDOWS\\system32\\x.dll");
  WriteHostFile("C:\\Windows\\system32\\system32\\x.dll", "x");
  EXPECT_EQ(utils_.ResolvePathEx("system32\\x.dll", out), "C:\\WINDOWS\\SYSTEM32\\system32\\x.dll");
  EXPECT_EQ(utils_.ResolvePathEx("system32\\none.dll", out), "");
  // The output may be the input's own text.
  out = "x.dll";
  // The argument points into the string being written, so the input has to be read or copied
  // before the output is assigned.
  EXPECT_EQ(utils_.ResolvePathEx(out.c_str(), out), "C:\\WINDOWS\\SYSTEM32\\x.dll");
}

TEST_F(DuviroDigineUtilsTest, LinksResolveToLocalTargetsOnly) {
  AddShare("server", "share");
  AddDrive('N', "type=remote");
  AddDrive('E', "type=removable");
  AddDrive('D', "type=cdrom");
  WriteHostFile("C:\\Program Files\\Long App\\app.exe", "MZ");
  // The file on the share exists, so the network case fails for where it points and not for a
  // missing target.
  WriteHostFile("\\\\server\\share\\tool.exe", "MZ");
  const auto local = [](const char* path) {
    platform::ShellLink link;
    link.localBasePath = path;
    return link;
  };
  platform::ShellLink network;
  network.networkShare = "\\\\server\\share";
  network.commonPathSuffix = "tool.exe";
  // Targets are judged by the kind of drive, not by whether they exist: C:\gone\x.exe is kept,
  // while anything on the remote drive is refused, and so is the root of the cdrom drive. A
  // refusal also empties the output.
  const struct {
    const char* name;
    platform::ShellLink link;
    HRESULT result;
    const char* target;
  } cases[] = {
      {"short", local("C:\\PROGRA~1\\LONGAP~1\\app.exe"), S_OK, "C:\\Program Files\\Long App\\app.exe"},
      {"missing target kept", local("C:\\gone\\x.exe"), S_OK, "C:\\gone\\x.exe"},
      {"network share", network, E_FAIL, ""},
      {"remote drive", local("N:\\tool.exe"), E_FAIL, ""},
      {"fixed root", local("C:\\"), S_OK, "C:\\"},
      {"removable root", local("E:\\"), S_OK, "E:\\"},
      {"cd root", local("D:\\"), E_FAIL, ""},
      {"no target", platform::ShellLink{}, E_FAIL, ""},
  };
  ASSERT_TRUE(utils_.Create(ContextTables()));
  for (const auto& c : cases) {
    // The case name doubles as the file name; short.lnk is opened again after the loop.
    const std::string linkPath = std::string("C:\\links\\") + c.name + ".lnk";
    WriteLink(linkPath.c_str(), c.link);
    std::string target = "old";
    EXPECT_EQ(utils_.ResolveLink(nullptr, linkPath.c_str(), target, 261), c.result) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
  }
  std::string target;
  // The size counts the terminator: 11 leaves room for the ten characters of "C:\Program". Cutting
  // the target short is still S_OK, so a caller cannot learn of it from the result.
  EXPECT_EQ(utils_.ResolveLink(nullptr, "C:\\links\\short.lnk", target, 11), S_OK);
  EXPECT_EQ(target, "C:\\Program");
  EXPECT_EQ(utils_.ResolveLink(nullptr, "C:\\links\\none.lnk", target, 261), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  WriteHostFile("C:\\links\\junk.lnk", "junk");
  // Only failure is required here; the exact code for an unreadable link is left open.
  EXPECT_TRUE(FAILED(utils_.ResolveLink(nullptr, "C:\\links\\junk.lnk", target, 261)));
  EXPECT_EQ(utils_.ResolveLink(nullptr, "C:\\links\\short.lnk", target, 0), E_INVALIDARG);
}

TEST_F(DuviroDigineUtilsTest, TheProcessIsAskedBeforeItsName) {
  WriteHostFile("C:\\Windows\\system32\\notepad.exe", "MZ");
  WriteHostFile("C:\\Users\\Owner\\evil\\notepad.exe", "MZ");
  WriteHostFile("C:\\apps\\guarded.exe", "MZ");
  table_->Add(Process(0, 0, 0, ""));
  table_->Add(Process(100, 4, 100, "C:\\Users\\Owner\\evil\\notepad.exe"));
  auto guarded = Process(200, 4, 200, "C:\\apps\\guarded.exe");
  // Makes the process refuse to be asked for its path, which forces the lookup onto the name given
  // by the caller.
  guarded.protectedProcess = true;
  table_->Add(guarded);
  ASSERT_TRUE(utils_.Create(ContextTables()));

  const struct {
    DWORD id;
    const char* exeName;
    const char* path;
  } cases[] = {
      // A bare name would resolve to the system folder's notepad: the process knows better.
      {100, "notepad.exe", "c:\\users\\owner\\evil\\notepad.exe"},
      {100, nullptr, "c:\\users\\owner\\evil\\notepad.exe"},
      // The process cannot be asked: a full path is taken, a bare name is not.
      {200, "C:\\apps\\guarded.exe", "c:\\apps\\guarded.exe"},
      {200, "guarded.exe", ""},
      {200, "C:\\apps\\missing.exe", ""},
      // A process that has exited gives nothing, whatever the name says.
      {999, nullptr, ""},
      {999, "C:\\Windows\\system32\\notepad.exe", ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    // An empty expected path doubles as the expected failure, so the return value and the output
    // have to agree.
    EXPECT_EQ(utils_.GetProcessFilePath(c.id, c.exeName, out), *c.path != '\0') << c.id << " " << c.exeName;
    EXPECT_EQ(out, c.path) << c.id << " " << (c.exeName ? c.exeName : "null");
  }
}

TEST_F(DuviroDigineUtilsTest, TheSnapshotRoutesFindTheExecutable) {
  WriteHostFile("C:\\apps\\app.exe", "MZ");
  WriteHostFile("C:\\apps\\helper.dll", "MZ");
  // The image is left empty, so the NT route has only the module list to find the path in.
  auto app = Process(100, 4, 100, "");
  app.modules = {Module("C:\\apps\\app.exe", 0x400000), Module("C:\\apps\\helper.dll", 0x10000000)};
  table_->Add(app);

  // The module route of the NT family, names compared without regard to case.
  ASSERT_TRUE(utils_.Create(ContextTables()));
  std::string out;
  // With no name given the executable's own module answers; a name selects the module with that
  // file name.
  EXPECT_TRUE(utils_.GetProcessFilePathNonNT4(100, nullptr, out));
  EXPECT_EQ(out, "c:\\apps\\app.exe");
  EXPECT_TRUE(utils_.GetProcessFilePathNonNT4(100, "Helper.DLL", out));
  EXPECT_EQ(out, "c:\\apps\\helper.dll");
  EXPECT_FALSE(utils_.GetProcessFilePathNonNT4(100, "other.dll", out));
  // The miss also wipes the helper.dll path left from the call before.
  EXPECT_EQ(out, "");
  utils_.Dispose();

  // Windows 98: the process record names the executable by its path.
  Profile("os = 98");
  ASSERT_TRUE(utils_.Create(ContextTables()));
  // This route keeps the spelling of the path, where the module route above returned it in lower
  // case.
  EXPECT_EQ(ProcessPath(100), "C:\\apps\\app.exe");
  EXPECT_EQ(ProcessPath(555), "");
}

TEST_F(DuviroDigineUtilsTest, OnlyDetectedImagesAreApprovedForKilling) {
  WriteHostFile("C:\\Program Files\\Bad Thing\\bad.exe", "MZ");
  WriteHostFile("C:\\good.exe", "MZ");
  WriteHostFile("C:\\Windows\\system32\\lsass.exe", "MZ");
  WriteHostFile("C:\\temp\\lsass.exe", "MZ");
  const DWORD self = platform::GetCurrentProcessId();
  table_->Add(Process(0, 0, 0, "C:\\good.exe"));
  table_->Add(Process(4, 0, 1, "C:\\good.exe"));
  // The engine's own process runs a detected image, so its refusal has to rest on the process id
  // and not on the list.
  table_->Add(Process(self, 4, 2, "C:\\Program Files\\Bad Thing\\bad.exe"));
  table_->Add(Process(100, 4, 100, "C:\\PROGRA~1\\BADTHI~1\\bad.exe"));
  table_->Add(Process(200, 4, 200, "C:\\good.exe"));
  table_->Add(Process(300, 4, 300, "C:\\Windows\\system32\\lsass.exe"));
  table_->Add(Process(400, 4, 400, "C:\\temp\\lsass.exe"));
  ASSERT_TRUE(utils_.Create(ContextTables()));
  // All four images go in and are cleared again. Had the clearing failed, C:\good.exe would still
  // be listed and process 200 would be approved.
  for (const char* image : {"C:\\Program Files\\Bad Thing\\bad.exe", "C:\\good.exe", "C:\\Windows\\system32\\lsass.exe",
                            "C:\\temp\\lsass.exe"}) {
    utils_.AddKillableImage(image);
  }
  utils_.ClearKillableImages();
  utils_.AddKillableImage("C:\\Program Files\\Bad Thing\\bad.exe");
  // Listed on purpose: process 300 must be refused even though its image counts as detected. The
  // changed case here and in the next line checks that paths are compared without regard to it.
  utils_.AddKillableImage("c:\\windows\\system32\\LSASS.EXE");
  utils_.AddKillableImage("C:\\TEMP\\lsass.exe");

  const struct {
    DWORD id;
    bool approved;
    const char* why;
  } cases[] = {
      {0, false, "the idle process"},
      {4, false, "the System process"},
      {self, false, "the engine's own process"},
      {100, true, "a detected image, started through its short path"},
      {200, false, "an image that was not detected"},
      {300, false, "a critical system process"},
      {400, true, "a detected file named like a system process, elsewhere"},
      {999, false, "no such process"},
  };
  for (const auto& c : cases) EXPECT_EQ(KillProcessCallback(c.id, nullptr, &utils_) != FALSE, c.approved) << c.why;
  // Without the utility object there is no list to consult, so even the detected process 100 is
  // refused.
  EXPECT_FALSE(KillProcessCallback(100, nullptr, nullptr));

  // In a tree walk only the detected images end; the walk goes on past the others.
  table_->Add(Process(110, 100, 110, "C:\\good.exe"));
  table_->Add(Process(111, 110, 111, "C:\\Program Files\\Bad Thing\\bad.exe"));
  EXPECT_TRUE(KillProcessTree(
      100, {.killChildren = true, .killParents = true, .approve = KillProcessCallback, .context = &utils_}));
  // Descendants end before the root: 111 goes before 100, although the refused 110 stands between
  // them. The walk upwards meets process 4, which is refused as well.
  EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{111, 100}));
  EXPECT_TRUE(table_->Contains(110));
}

TEST_F(DuviroDigineUtilsTest, SmallServices) {
  const struct {
    const char* path;
    const char* name;
  } names[] = {{"C:\\dir\\file.exe", "file.exe"}, {"C:\\dir\\", ""}, {"file.exe", "file.exe"}, {nullptr, ""}};
  for (const auto& c : names) {
    std::string out = "old";
    EXPECT_EQ(DuviroDigineUtils::GetFileNameFromPath(c.path, out), c.name) << (c.path ? c.path : "null");
  }
  // The value is rounded down to a multiple of the alignment: 0x12345 with 0x10 gives 0x12340, and
  // 0xFFF with 0x1000 gives 0. The alignments listed are all powers of two.
  const struct {
    DWORD value, alignment, aligned;
  } aligns[] = {
      {0x1234, 0x1000, 0x1000}, {0x1000, 0x1000, 0x1000}, {0xFFF, 0x1000, 0}, {7, 1, 7}, {0x12345, 0x10, 0x12340}};
  for (const auto& c : aligns) EXPECT_EQ(DuviroDigineUtils::AlignDown(c.value, c.alignment), c.aligned);

  WriteHostFile("C:\\Windows\\system32\\kernel32.dll", "MZ");
  EXPECT_TRUE(DuviroDigineUtils::IsSfcProtectedFile("C:\\Windows\\system32\\kernel32.dll"));
  EXPECT_FALSE(DuviroDigineUtils::IsSfcProtectedFile("C:\\mine.dll"));
  EXPECT_FALSE(DuviroDigineUtils::IsSfcProtectedFile(nullptr));
  Profile("missing_exports = sfc.dll!SfcIsFileProtected");
  // The same file counted as protected a moment ago: when the export is missing the answer is no,
  // not an error.
  EXPECT_FALSE(DuviroDigineUtils::IsSfcProtectedFile("C:\\Windows\\system32\\kernel32.dll"));

  platform::SetFixedClock(1205485507000);  // 2008-03-14T09:05:07Z
  std::string stamp;
  // Fields are padded with zeros and carry neither fraction nor zone mark.
  EXPECT_EQ(DuviroDigineUtils::GetCurrentDateTimeStampUTC(stamp), "2008-03-14T09:05:07");

  ASSERT_TRUE(utils_.Create(ContextTables()));
  EXPECT_EQ(utils_.GetREHandle(), 0u);
  EncDecUtils* cipher = utils_.CreateQuarantineCipher();
  ASSERT_NE(cipher, nullptr);
  EXPECT_NE(cipher->Key(), 0u);  // initialised with the engine's phrase
  // One cipher is made and handed out again, so two callers share the same object and its state.
  EXPECT_EQ(utils_.CreateQuarantineCipher(), cipher);
  EXPECT_EQ(std::string(DuviroDigineUtils::kQuarantinePassPhrase).size(), 33u);
}

}  // namespace
