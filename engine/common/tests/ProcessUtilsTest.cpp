/*
 * Exercises PE header checks, address look-ups, command-line parsing and the enumeration of
 * processes and modules against a process table that the tests fill themselves. The enumeration
 * functions receive their system entry points as arguments, so a test can resolve them through the
 * platform loader, leave one out or pass a stub. Profile text written in the middle of a test
 * changes the system version or hides an export, which changes how the calls after it behave.
 * Callbacks collect what is reported through a context pointer, and the tests compare ids, paths
 * and counts. The header check and the entry conversion need no simulated machine and run on plain
 * buffers.
 */
#include "engine/common/ProcessUtils.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/tests/ProcessFixtures.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"

namespace {

using namespace process_fixtures;

// Returns the complete list so that a test compares the order of the ids as well. With anyModule
// false only the first module of a process, its executable, can match; with true a library further
// down its module list counts too.
std::list<DWORD> Find(const char* path, bool anyModule) {
  std::list<DWORD> ids{12345};  // emptied first
  ProcessUtils::FindProcessIDByExePath(path, ids, anyModule);
  return ids;
}

class ProcessUtilsTest : public MachineFixture {
 protected:
  // The base set-up comes first, so the table is requested only once the machine is ready.
  void SetUp() override {
    MachineFixture::SetUp();
    table_ = &UseProcessTable();
  }
  // The hook is state of a singleton and outlives the test that set it. Without this reset, a
  // later test would still report into the lambda of an earlier one.
  void TearDown() override {
    CommonTrace::GetInstance().SetEngineErrorHook(nullptr);
    MachineFixture::TearDown();
  }

  // The psapi functions as the engine service object resolves them.
  struct Psapi {
    PFN_EnumProcesses enumProcesses;
    PFN_EnumProcessModules enumModules;
    PFN_GetModuleFileNameExW moduleName;
    // May be passed on as null: the enumeration still reports each module, with a size of 0.
    PFN_GetModuleInformation moduleInformation;
  };
  // The library handle is not released here, so the returned function pointers stay usable for the
  // rest of the test.
  static Psapi ResolvePsapi() {
    HMODULE psapi = platform::LoadLibrary("psapi.dll");
    return Psapi{reinterpret_cast<PFN_EnumProcesses>(platform::GetProcAddress(psapi, "EnumProcesses")),
                 reinterpret_cast<PFN_EnumProcessModules>(platform::GetProcAddress(psapi, "EnumProcessModules")),
                 reinterpret_cast<PFN_GetModuleFileNameExW>(platform::GetProcAddress(psapi, "GetModuleFileNameExW")),
                 reinterpret_cast<PFN_GetModuleInformation>(platform::GetProcAddress(psapi, "GetModuleInformation"))};
  }

  // Borrowed from the set-up and never freed here; null until SetUp has run.
  platform::ProcessTable* table_ = nullptr;
};

// IsPEImage returns the offset just past the headers it checked, or 0 if the buffer cannot hold
// them. For the first case that is 128 for e_lfanew, 24 for signature and file header, 224 for the
// optional header and 3 * 40 for the section entries, 496 in all. Without the section table the
// second case ends at 376.
TEST(ProcessSigTest, PEImageHeadersMustLieInsideTheBuffer) {
  // The 0x200 byte buffers end inside one header after the other. An e_lfanew of 0x1FC leaves 4
  // bytes and 0x1F0 leaves 16, both fewer than the 24 needed. Forty section entries take 1600
  // bytes from offset 504, so that buffer passes only when the table is not asked for. An e_lfanew
  // of 0xFFFFFFF0 plus 24 would wrap to 8 in 32 bits and must not be taken for a small offset. At
  // 0x3F bytes the last byte of e_lfanew, at 0x3F, is missing.
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    // Decides both whether the section table must fit and whether it counts towards the result.
    bool withSections;
    DWORD expected;
  } cases[] = {
      {"three sections", PeHeaders(4096, 0x80, 0xE0, {{0x1000, 0x100}, {0x2000, 0x100}, {0x3000, 0x100}}), true,
       0x80 + 24 + 0xE0 + 120},
      {"headers without the section table", PeHeaders(4096, 0x80, 0xE0, {{0x1000, 0x100}}), false, 0x80 + 24 + 0xE0},
      {"e_lfanew at length - 4", PeHeaders(0x200, 0x1FC, 0xE0, {}), true, 0},
      {"file header cut by the end", PeHeaders(0x200, 0x1F0, 0, {}), true, 0},
      {"optional header past the end", PeHeaders(0x200, 0x100, 0x1F0, {}), false, 0},
      {"section table past the end", PeHeaders(0x200, 0x100, 0xE0, {}, 40), true, 0},
      {"section table past the end, not asked for", PeHeaders(0x200, 0x100, 0xE0, {}, 40), false, 0x100 + 24 + 0xE0},
      {"e_lfanew far beyond", PeHeaders(0x200, 0xFFFFFFF0, 0, {}), true, 0},
      {"too short for e_lfanew", PeHeaders(0x3F, 0, 0, {}), true, 0},
      {"two bytes", {'M', 'Z'}, true, 0},
      {"no MZ", std::vector<BYTE>(4096, 0), true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessSig::IsPEImage(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), c.withSections), c.expected)
        << c.what;
  }
  std::vector<BYTE> wrongSignature = PeHeaders(4096, 0x80, 0xE0, {});
  // Spoils the third signature byte and leaves the letters P and E intact, so a check of those two
  // letters alone would not notice.
  wrongSignature[0x82] = 'X';
  EXPECT_EQ(ProcessSig::IsPEImage(wrongSignature.data(), 4096, true), 0u);
  EXPECT_EQ(ProcessSig::IsPEImage(nullptr, 4096, true), 0u);
}

// The section ranges are half-open: a section at 0x1000 with size 0x800 holds 0x17FF but not
// 0x1800. The headers alone decide, since 0x3100 is accepted although only 0x2000 bytes of memory
// are given at the base.
TEST_F(ProcessUtilsTest, AddressesAreFoundInsideSectionsOnly) {
  constexpr std::uint64_t kBase = 0x10000000;
  auto app = Process(200, 4, 200, "C:\\app.exe");
  app.memory = {{kBase, PeHeaders(8192, 0x80, 0xE0, {{0x1000, 0x800}, {0x3000, 0x200}})}};
  table_->Add(app);
  // Section headers that reach past the 8192 bytes read: no image, nothing read beyond.
  auto cut = Process(300, 4, 300, "C:\\cut.exe");
  // The headers before the section table end at 7936 + 24 + 224 = 8184. That leaves 8 bytes, while
  // 30 entries need 1200.
  cut.memory = {{kBase, PeHeaders(8192, 0x1F00, 0xE0, {}, 30)}};
  table_->Add(cut);
  auto denied = Process(400, 4, 400, "C:\\denied.exe");
  // The memory is that of process 200, so the refused access is the only reason for a different
  // answer.
  denied.memory = app.memory;
  denied.accessDenied = true;
  table_->Add(denied);

  const auto* base = reinterpret_cast<const void*>(kBase);
  const auto at = [&](std::uint64_t offset) { return reinterpret_cast<const void*>(kBase + offset); };
  // Process 999 is in no table. Like the refused process and the one with cut headers, it gives a
  // plain false.
  const struct {
    DWORD pid;
    const void* address;
    bool inside;
  } cases[] = {
      {200, at(0x1000), true},  {200, at(0x17FF), true},  {200, at(0x1800), false},
      {200, at(0x3100), true},  {200, at(0x3200), false},  // the end of the last section
      {200, base, false},                                  // the headers lie outside every section
      {300, at(0x1000), false}, {400, at(0x1000), false}, {999, at(0x1000), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessSig::LookupAddress(c.pid, c.address, base), c.inside) << c.pid << " " << c.address;
  }

  // Fewer than 8192 readable bytes: the read fails and no block is given.
  auto small = Process(500, 4, 500, "C:\\small.exe");
  small.memory = {{kBase, PeHeaders(4096, 0x80, 0xE0, {{0x1000, 0x800}})}};
  table_->Add(small);
  // GetModStartAddress takes an open handle rather than an id, so the test opens the process
  // itself and has to close it afterwards.
  HANDLE process = ProcessUtils::GetProcHandle(500);
  ASSERT_NE(process, nullptr);
  // Starts at a value other than 0 to show that a failed read resets the size.
  DWORD size = 99;
  EXPECT_EQ(ProcessSig::GetModStartAddress(process, base, size), nullptr);
  EXPECT_EQ(size, 0u);
  platform::CloseHandle(process);
}

// A quoted path ends at its closing quote, an unquoted one at the first space. What follows the
// last backslash is dropped along with the backslash itself, and doubled backslashes go together.
// A path without a folder, or a quote that is never closed, gives a single dot.
TEST_F(ProcessUtilsTest, TheProgramFolderComesFromTheCommandLine) {
  const struct {
    const char* commandLine;
    // Room for the folder in UTF-16 units, terminator included. A folder that does not fit gives
    // an empty string, not a shortened path.
    DWORD chars;
    const char* folder;
  } cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" /x", MAX_PATH, "C:\\Program Files\\App"},
      {"C:\\tools\\run.exe -a -b", MAX_PATH, "C:\\tools"},
      {"run.exe -a", MAX_PATH, "."},
      {"C:\\app.exe", MAX_PATH, "C:"},
      {"\"C:\\\\app.exe\"", MAX_PATH, "C:"},
      {"\"C:\\unterminated\\app.exe", MAX_PATH, "."},
      {"C:\\tools\\run.exe", 9, "C:\\tools"},  // 8 units and a terminator
      {"C:\\tools\\run.exe", 8, ""},
      {"C:\\tools\\run.exe", 1, ""},
  };
  for (const auto& c : cases) {
    platform::SetCommandLine(c.commandLine);
    // A stale text shows that the result is replaced in every case, even when it is empty.
    std::string folder = "old";
    ProcessUtils::GetExeFolderFromCommandLine(folder, c.chars);
    EXPECT_EQ(folder, c.folder) << c.commandLine << " " << c.chars;
  }
}

// Process 100 runs the program under its short path, 200 has it only as a second module, and 300
// runs it under the long path but refuses access. The expected lists tell these three apart.
TEST_F(ProcessUtilsTest, AProcessStartedThroughAShortPathIsFoundByItsLongPath) {
  // The files have to exist, because a short path can be turned into its long form only for a file
  // that is there.
  WriteHostFile("C:\\Program Files\\Long Name App\\app.exe", "MZ");
  WriteHostFile("C:\\Windows\\system32\\shared.dll", "MZ");
  // Processes 0 and 4 have no path; the look-up has to get past them to reach the others.
  table_->Add(Process(0, 0, 0, ""));
  table_->Add(Process(4, 0, 1, ""));
  auto shortStarted = Process(100, 4, 100, "");
  shortStarted.modules = {Module("C:\\PROGRA~1\\LONGNA~1\\app.exe", 0x400000),
                          Module("C:\\Windows\\system32\\shared.dll", 0x7C000000)};
  table_->Add(shortStarted);
  auto loader = Process(200, 4, 200, "");
  // The first module is the executable, so this process matches app.exe only when any module
  // counts.
  loader.modules = {Module("C:\\other.exe", 0x400000), Module("C:\\PROGRA~1\\LONGNA~1\\app.exe", 0x10000000)};
  table_->Add(loader);
  auto guarded = Process(300, 4, 300, "C:\\Program Files\\Long Name App\\app.exe");
  guarded.accessDenied = true;
  table_->Add(guarded);

  EXPECT_EQ(Find("C:\\Program Files\\Long Name App\\app.exe", false), std::list<DWORD>{100});
  // The comparison ignores case, and process 300 stays out because it cannot be examined.
  EXPECT_EQ(Find("c:\\program files\\long name app\\APP.EXE", true), (std::list<DWORD>{100, 200}));
  EXPECT_EQ(Find("C:\\Windows\\system32\\shared.dll", false), std::list<DWORD>{});
  EXPECT_EQ(Find("C:\\Windows\\system32\\shared.dll", true), std::list<DWORD>{100});
  EXPECT_TRUE(ProcessUtils::IsExeRunning("C:\\Program Files\\Long Name App\\app.exe"));
  EXPECT_FALSE(ProcessUtils::IsExeRunning("C:\\Windows\\system32\\shared.dll"));

  // Without psapi the look-up finds nothing rather than failing.
  WriteProfile("[system]\nmissing_exports = psapi.dll!EnumProcessModules\n");
  // One missing export is enough to disable the look-up, although only EnumProcessModules is
  // hidden.
  EXPECT_EQ(Find("C:\\Program Files\\Long Name App\\app.exe", false), std::list<DWORD>{});

  // The snapshot route compares the paths as the processes give them.
  guarded.accessDenied = false;
  // The changed record is handed to the table again under the same id; the look-up below still
  // lists 300 once.
  table_->Add(guarded);
  WriteProfile("[system]\nos = 98\n");
  // Process 100 is no longer found by the long path, because its short spelling is not converted
  // on this route.
  EXPECT_EQ(Find("C:\\Program Files\\Long Name App\\app.exe", false), std::list<DWORD>{300});
  // The short spelling now finds 100 and 200 but not 300. Case is still ignored.
  EXPECT_EQ(Find("c:\\progra~1\\longna~1\\APP.EXE", true), (std::list<DWORD>{100, 200}));
  WriteProfile("[system]\nos = 98\nmissing_exports = kernel32.dll!Module32Next\n");
  EXPECT_EQ(Find("c:\\progra~1\\longna~1\\APP.EXE", true), std::list<DWORD>{});
}

// EnumProcesses shows that an array was too small only by filling it completely, so the caller has
// to enlarge it and ask again. With 1501 processes and 3000 modules, an array that stopped growing
// too early would show as a short count.
TEST_F(ProcessUtilsTest, ListsGrowUntilEverythingFits) {
  constexpr DWORD kProcesses = 1500;
  constexpr std::size_t kModules = 3000;
  // The ids run from 8 to 1507, so each path names its own id and p1499.exe must lead to process
  // 1499.
  for (DWORD id = 8; id < 8 + kProcesses; ++id) table_->Add(Process(id, 4, id, "C:\\p" + std::to_string(id) + ".exe"));
  auto big = Process(100000, 4, 100000, "");
  for (std::size_t i = 0; i < kModules; ++i) {
    // Bases lie 0x10000 apart, which puts the last one at 0x1BB70000, still within 32 bits.
    big.modules.push_back(Module("C:\\m\\" + std::to_string(i) + ".dll", 0x10000000 + i * 0x10000));
  }
  table_->Add(big);
  WriteHostFile("C:\\m\\2500.dll", "MZ");
  WriteHostFile("C:\\p1499.exe", "MZ");

  const Psapi psapi = ResolvePsapi();
  std::vector<DWORD> reported;
  // The vector travels through the context pointer, and each TRUE asks for the next process.
  ASSERT_TRUE(ProcessUtils::EnumProcesses_NtApi(
      [](DWORD id, const void*, void* context) {
        static_cast<std::vector<DWORD>*>(context)->push_back(id);
        return TRUE;
      },
      psapi.enumProcesses, psapi.enumModules, psapi.moduleName, psapi.moduleInformation, &reported));
  EXPECT_EQ(reported.size(), kProcesses + 1);
  // The process added last must also come last, so the end of the list was not lost.
  EXPECT_EQ(reported.back(), 100000u);

  std::size_t modules = 0;
  // This call examines a single process and reports once for each module, not once for each
  // process.
  ASSERT_TRUE(ProcessUtils::EnumProcessesModules_NTApi(
      100000,
      [](DWORD, const void*, void* context) {
        ++*static_cast<std::size_t*>(context);
        return TRUE;
      },
      psapi.enumModules, psapi.moduleName, psapi.moduleInformation, &modules));
  EXPECT_EQ(modules, kModules);

  EXPECT_EQ(Find("C:\\m\\2500.dll", true), std::list<DWORD>{100000});
  EXPECT_EQ(Find("C:\\p1499.exe", false), std::list<DWORD>{1499});
}

// This route reports a process once, with the path and size of its first module. Processes that
// cannot be opened or have no module are passed over and do not end the walk.
TEST_F(ProcessUtilsTest, TheProcessStatusRouteReportsEachProcessByItsFirstModule) {
  table_->Add(Process(0, 0, 0, ""));
  table_->Add(Process(4, 0, 1, ""));
  table_->Add(Process(100, 4, 100, "C:\\one.exe"));
  auto unopenable = Process(150, 4, 150, "C:\\guarded.exe");
  unopenable.protectedProcess = true;
  table_->Add(unopenable);
  auto two = Process(200, 4, 200, "");
  // The record is written out in full to fix the size of 0x9000 that is checked below; two.dll
  // must not be reported.
  two.modules = {{"C:\\two.exe", 0x400000, 0x9000, 0x401234}, Module("C:\\two.dll", 0x10000000)};
  table_->Add(two);
  table_->Add(Process(300, 4, 300, "C:\\three.exe"));

  struct Seen {
    std::vector<DWORD> ids;
    std::vector<std::string> paths;
    std::vector<DWORD> sizes;
    // Number of reports after which the callback asks to stop. The default is more than these
    // tests produce.
    std::size_t stopAfter = 100;
  };
  const auto record = [](DWORD id, const void* entry, void* context) -> BOOL {
    auto* seen = static_cast<Seen*>(context);
    const auto* module = static_cast<const ModuleInfoRecord*>(entry);
    seen->ids.push_back(id);
    seen->paths.emplace_back(module->path);
    seen->sizes.push_back(module->size);
    // With stopAfter at 2, the first report gives 1 < 2 and the walk goes on; the second gives 2 <
    // 2 and ends it before process 300.
    return seen->ids.size() < seen->stopAfter;
  };
  const Psapi psapi = ResolvePsapi();
  Seen all;
  // The last process listed was examined fine: the result is true.
  EXPECT_TRUE(ProcessUtils::EnumProcesses_NtApi(record, psapi.enumProcesses, psapi.enumModules, psapi.moduleName,
                                                psapi.moduleInformation, &all));
  EXPECT_EQ(all.ids, (std::vector<DWORD>{100, 200, 300}));
  EXPECT_EQ(all.paths, (std::vector<std::string>{"C:\\one.exe", "C:\\two.exe", "C:\\three.exe"}));
  EXPECT_EQ(all.sizes[1], 0x9000u);

  Seen two_only;
  two_only.stopAfter = 2;
  ProcessUtils::EnumProcesses_NtApi(record, psapi.enumProcesses, psapi.enumModules, psapi.moduleName, nullptr,
                                    &two_only);
  EXPECT_EQ(two_only.ids, (std::vector<DWORD>{100, 200}));
  EXPECT_EQ(two_only.sizes[1], 0u);  // without the module information

  // No process list at all: engine error 12, and true without a report.
  static int sAction = 0;
  // The hook has no context argument, so it leaves the action in a static variable. TearDown
  // removes it.
  CommonTrace::GetInstance().SetEngineErrorHook([](int action, const char*, int) { sAction = action; });
  Seen none;
  EXPECT_TRUE(ProcessUtils::EnumProcesses_NtApi(
      record,
      [](DWORD*, DWORD, DWORD*) -> BOOL {
        platform::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      },
      psapi.enumModules, psapi.moduleName, nullptr, &none));
  EXPECT_EQ(sAction, 12);
  EXPECT_TRUE(none.ids.empty());
  // A missing function gives false, unlike the function above that is present but fails.
  EXPECT_FALSE(ProcessUtils::EnumProcesses_NtApi(record, nullptr, psapi.enumModules, psapi.moduleName, nullptr, &none));

  // The idle process is passed over without a report.
  Seen idle;
  EXPECT_TRUE(ProcessUtils::EnumProcessesModules_NTApi(0, record, psapi.enumModules, psapi.moduleName, nullptr, &idle));
  EXPECT_TRUE(idle.ids.empty());
  // Asked for directly, a process that cannot be opened is a failure, whereas the walk over all
  // processes merely skips it.
  EXPECT_FALSE(ProcessUtils::EnumProcessesModules_NTApi(150, record, psapi.enumModules, psapi.moduleName, nullptr,
                                                        &idle));
}

// The walkers are the wide ones by default and the ANSI ones under version 98. The callbacks read
// wide entries in both rounds, so ANSI entries have to be converted before they are reported.
TEST_F(ProcessUtilsTest, TheSnapshotRouteTakesTheWalkersOfTheFamily) {
  table_->Add(Process(4, 0, 1, ""));
  auto app = Process(100, 4, 100, "");
  app.modules = {Module("C:\\Ünïcode\\app.exe", 0x400000), Module("C:\\lib.dll", 0x10000000)};
  table_->Add(app);

  struct Seen {
    std::vector<DWORD> ids;
    std::vector<std::string> names;
  };
  const auto processes = [](DWORD id, const void* entry, void* context) -> BOOL {
    auto* seen = static_cast<Seen*>(context);
    seen->ids.push_back(id);
    seen->names.push_back(platform::Utf16ToUtf8(static_cast<const PROCESSENTRY32W*>(entry)->szExeFile));
    return TRUE;
  };
  const auto modules = [](DWORD id, const void* entry, void* context) -> BOOL {
    auto* seen = static_cast<Seen*>(context);
    seen->ids.push_back(id);
    seen->names.push_back(platform::Utf16ToUtf8(static_cast<const MODULEENTRY32W*>(entry)->szExePath));
    return TRUE;
  };
  for (const char* profile : {"", "os = 98"}) {
    WriteProfile(std::string("[system]\n") + profile + "\n");
    const bool ansi = *profile != '\0';
    // The walkers are resolved after the profile is written, because the version decides which of
    // them fit.
    HMODULE kernel32 = platform::LoadLibrary("kernel32.dll");
    const auto snapshot =
        reinterpret_cast<PFN_CreateToolhelp32Snapshot>(platform::GetProcAddress(kernel32, "CreateToolhelp32Snapshot"));
    const auto walker = [&](const char* name) {
      // Only the walkers carry the W suffix; CreateToolhelp32Snapshot has a single form and is
      // looked up by its plain name.
      return platform::GetProcAddress(kernel32, std::string(name) + (ansi ? "" : "W"));
    };
    Seen seen;
    EXPECT_TRUE(ProcessUtils::EnumProcesses_ToolHelp(processes, snapshot, walker("Process32First"),
                                                     walker("Process32Next"), &seen));
    EXPECT_EQ(seen.ids, (std::vector<DWORD>{4, 100})) << profile;
    // Under version 98 the process entry holds the full path, otherwise just the file name.
    EXPECT_EQ(seen.names.back(), ansi ? "C:\\Ünïcode\\app.exe" : "app.exe") << profile;

    Seen moduleSeen;
    EXPECT_TRUE(ProcessUtils::EnumProcessesModules_ToolHelp(100, modules, snapshot, walker("Module32First"),
                                                            walker("Module32Next"), &moduleSeen));
    EXPECT_EQ(moduleSeen.names, (std::vector<std::string>{"C:\\Ünïcode\\app.exe", "C:\\lib.dll"})) << profile;
    Seen systemSeen;
    // A process without modules is a success with no reports, while an id that does not exist is a
    // failure.
    EXPECT_TRUE(ProcessUtils::EnumProcessesModules_ToolHelp(4, modules, snapshot, walker("Module32First"),
                                                            walker("Module32Next"), &systemSeen));
    EXPECT_TRUE(systemSeen.ids.empty());
    EXPECT_FALSE(ProcessUtils::EnumProcessesModules_ToolHelp(999, modules, snapshot, walker("Module32First"),
                                                             walker("Module32Next"), &systemSeen));
    // A missing walker is refused, and the reason is left as the last error for the caller.
    EXPECT_FALSE(ProcessUtils::EnumProcesses_ToolHelp(processes, snapshot, nullptr, walker("Process32Next"), &seen));
    EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND);
  }
}

TEST(ProcessEntryConversionTest, TextsAreConvertedAndCut) {
  PROCESSENTRY32 process{};
  process.dwSize = sizeof process;
  process.th32ProcessID = 77;
  process.th32ParentProcessID = 5;
  process.cntThreads = 3;
  std::memcpy(process.szExeFile, "C:\\Ünï.exe", sizeof("C:\\Ünï.exe"));
  PROCESSENTRY32W wide{};
  ASSERT_TRUE(ProcessUtils::ConvertToPROCESSENTRY32W(&process, &wide));
  // The size is that of the wide structure and not copied from the source, because the two differ.
  EXPECT_EQ(wide.dwSize, sizeof wide);
  EXPECT_EQ(wide.th32ProcessID, 77u);
  EXPECT_EQ(wide.th32ParentProcessID, 5u);
  EXPECT_EQ(wide.cntThreads, 3u);
  EXPECT_EQ(platform::Utf16ToUtf8(wide.szExeFile), "C:\\Ünï.exe");

  // A name without a terminator fills its field and is cut, never read past.
  std::memset(process.szExeFile, 'a', sizeof process.szExeFile);
  ASSERT_TRUE(ProcessUtils::ConvertToPROCESSENTRY32W(&process, &wide));
  // The field holds MAX_PATH units and the last is kept for the terminator, which leaves 259
  // letters.
  EXPECT_EQ(std::u16string(wide.szExeFile).size(), MAX_PATH - 1);

  MODULEENTRY32 module{};
  module.dwSize = sizeof module;
  module.modBaseAddr = reinterpret_cast<BYTE*>(std::uintptr_t{0x400000});
  module.modBaseSize = 0x2000;
  // Eight bytes are the seven letters and the terminator.
  std::memcpy(module.szModule, "app.exe", 8);
  std::memset(module.szExePath, 'p', sizeof module.szExePath);
  MODULEENTRY32W wideModule{};
  ASSERT_TRUE(ProcessUtils::ConvertToMODULEENTRY32W(&module, &wideModule));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wideModule.modBaseAddr), 0x400000u);
  EXPECT_EQ(wideModule.modBaseSize, 0x2000u);
  EXPECT_EQ(platform::Utf16ToUtf8(wideModule.szModule), "app.exe");
  EXPECT_EQ(std::u16string(wideModule.szExePath).size(), MAX_PATH - 1);
  EXPECT_FALSE(ProcessUtils::ConvertToMODULEENTRY32W(nullptr, &wideModule));
}

// Process 0 counts as a system process under each version tested; the second id is 8 on 2000 and 4
// on the later ones.
TEST_F(ProcessUtilsTest, TheSystemProcessIdFollowsTheVersion) {
  const struct {
    const char* os;
    DWORD system;
  } cases[] = {{"2000", 8}, {"XP", 4}, {"7", 4}};
  for (const auto& c : cases) {
    WriteProfile(std::string("[system]\nos = ") + c.os + "\n");
    EXPECT_TRUE(ProcessUtils::IsSystemProcessId(0)) << c.os;
    EXPECT_TRUE(ProcessUtils::IsSystemProcessId(c.system)) << c.os;
    // Asks for the id that belongs to the other versions: 4 on 2000, and 8 on XP and 7.
    EXPECT_FALSE(ProcessUtils::IsSystemProcessId(c.system == 8 ? 4 : 8)) << c.os;
  }
}

}  // namespace
