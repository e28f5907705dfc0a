#include "services/scan/SysRecovery.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/run_program.h"
#include "platform/trusted_files.h"
#include "platform/unique_handle.h"
#include "services/scan/RegEntries.h"
#include "xml/HwComError.h"
#include "xml/HwTools.h"

namespace {

constexpr std::size_t kCommandLineChars = 4096;
constexpr const char* kExplorerPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kSystemPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kIeControlPanel = "Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
constexpr const char* kExplorerAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
// The registry import tool beside the programs: imports a .reg file into the machine.
constexpr const char* kRegImportTool = "hwregimport";
// Where option 1001 writes its script: a folder of the program folder's state.
constexpr const char* kRecoveryScriptFolder = "Recovery";
constexpr const char* kFolderOptionsScript = "Enable Advanced Folder Opt.bat";

enum Roots { kUser = 1, kMachine = 2, kBoth = 3 };

void Set(int roots, const char* path, const char* name, std::uint32_t value) {
  if (roots & kUser) CRegEntries::SetDWORDTypeRegKeyAndValue(HKEY_CURRENT_USER, path, name, REG_DWORD, value);
  if (roots & kMachine) CRegEntries::SetDWORDTypeRegKeyAndValue(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, value);
}

std::string Host(const std::string& windowsPath) {
  std::string host;
  return platform::ToHostPath(windowsPath, host) ? host : std::string();
}

// Option 1001: a script that imports the folder options' .reg file silently. The tool,
// the file it imports and the script are all read as code: only trusted ones are used.
// The script is written where the program's state lies (the installed suite's /var/lib),
// in a folder of root's alone, never among the programs: nothing under /usr is written.
void EnableAdvancedFolderOptions(const std::string& folder) {
  const std::string tool = folder + "\\" + kRegImportTool;
  const std::string regFile = folder + "\\HwTools\\Enable Advanced Folder Options.reg";
  if (!platform::RequireTrustedFile(tool, "run") || !platform::RequireTrustedFile(regFile, "import")) return;
  const std::string script = "#!/bin/sh\nexec " + QuotedForShell(Host(tool)) + " /s " + QuotedForShell(regFile) + "\n";
  const std::string scriptFolder = folder + "\\" + kRecoveryScriptFolder;
  const std::string batPath = scriptFolder + "\\" + kFolderOptionsScript;
  platform::OutputDebugString("BatFilePath : " + batPath);
  if (!platform::MakePrivateFolder(scriptFolder)) {
    platform::OutputDebugString("Could not make the folder " + scriptFolder);
    return;
  }
  platform::UniqueHandle where(platform::OpenFolderNoFollow(scriptFolder, platform::NameMatch::Exact));
  if (where.get() == INVALID_HANDLE_VALUE) {
    platform::OutputDebugString("Could not open the folder " + scriptFolder);
    return;
  }
  // A script left by an interrupted run goes first: the new one is made afresh, 0600 (one
  // that stays makes that fail, which is reported).
  static_cast<void>(platform::DeleteFileAt(where.get(), kFolderOptionsScript, nullptr));
  platform::UniqueHandle file(platform::CreateFileAt(where.get(), kFolderOptionsScript));
  if (file.get() == INVALID_HANDLE_VALUE) {
    platform::OutputDebugString("Could not open file ");
    return;
  }
  DWORD written = 0;
  bool ok = platform::WriteFile(file.get(), script.data(), static_cast<DWORD>(script.size()), &written) &&
            written == script.size();
  // The command processor runs the script itself: it must be executable, by its owner only.
  platform::FileOwnership ownership;
  ok = ok && platform::GetFileOwnership(file.get(), ownership);
  if (ok) {
    ownership.mode = 0700;
    ok = platform::SetFileOwnership(file.get(), ownership) != FALSE;
  }
  file.reset();
  if (!ok) {
    platform::OutputDebugString("Could not write to file ");
  } else if (platform::RequireTrustedFile(batPath, "run")) {
    RunHiddenCommand(QuotedForShell(Host(batPath)));
  }
  if (!platform::DeleteFileAt(where.get(), kFolderOptionsScript, nullptr))
    platform::OutputDebugString("Could not remove the file " + batPath);
}

// Option 1014: the shipped script, which imports its .reg file with the import tool, when
// nobody but root can have changed any of the three.
void RestoreFileAssociations(const std::string& folder) {
  const std::string script = folder + "\\HwTools\\Restore Windows File Associations.bat";
  if (platform::RequireTrustedFile(script, "run") &&
      platform::RequireTrustedFile(folder + "\\" + kRegImportTool, "run") &&
      platform::RequireTrustedFile(folder + "\\HwTools\\Restore Windows File Associations.reg", "import")) {
    RunHiddenCommand(QuotedForShell(Host(script)));
  }
}

void Recover(int id, const std::string& folder) {
  switch (id) {
    case 1001: EnableAdvancedFolderOptions(folder); break;
    case 1002:
      Set(kBoth, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Uninstall", "NoAddRemovePrograms", 0);
      break;
    case 1003: Set(kUser, "Software\\Policies\\Microsoft\\Windows\\System", "DisableCMD", 0); break;
    case 1004: Set(kBoth, kIeControlPanel, "NoControlPanel", 0); break;
    case 1005:
      Set(kBoth, kExplorerPolicies, "NoFolderOptions", 0);
      Set(kUser, "Software\\Policies\\Microsoft\\Internet Explorer\\Restrictions", "NoBrowserOptions", 0);
      break;
    case 1006: Set(kBoth, kExplorerPolicies, "NoPropertiesMyComputer", 0); break;
    case 1007:
      Set(kUser, kSystemPolicies, "DisableRegistryTools", 0);
      Set(kMachine,
          "Software\\Microsoft\\Windows\\CurrentVersion\\Group Policy Objects\\LocalUser\\Software\\Microsoft\\Windows\\"
          "CurrentVersion\\Policies\\System",
          "DisableRegistryTools", 0);
      Set(kMachine, kExplorerPolicies, "NoSaveSettings", 0);
      break;
    case 1008: Set(kBoth, kExplorerPolicies, "NoRun", 0); break;
    case 1009: Set(kBoth, kSystemPolicies, "DisableTaskMgr", 0); break;
    case 1010:
      for (const char* name : {"NoDispScrSavPage", "NoDispBackgroundPage", "NoThemesTab", "NoDispSettingsPage",
                               "NoDispAppearence", "NoDispCpl"})
        Set(kUser, kSystemPolicies, name, 0);
      break;
    case 1011: Set(kUser, kExplorerPolicies, "NoSMHelp", 0); break;
    case 1012: Set(kBoth, kIeControlPanel, "HomePage", 0); break;
    case 1013: Set(kBoth, kExplorerPolicies, "NoFind", 0); break;
    case 1014: RestoreFileAssociations(folder); break;
    case 1015: Set(kUser, kExplorerAdvanced, "Hidden", 1); break;
    case 1016: Set(kUser, kExplorerAdvanced, "HideFileExt", 1); break;
    case 1017: Set(kUser, kExplorerAdvanced, "ShowSuperHidden", 1); break;
    default: break;
  }
}

}  // namespace

std::string QuotedForShell(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

DWORD RunHiddenCommand(std::string_view command) {
  const char* comspec = std::getenv("COMSPEC");
  const std::string named = comspec != nullptr && *comspec != '\0' ? comspec : "/bin/sh";
  // The system's shell is reached through the system's own links (/bin/sh): the file they
  // lead to is the one checked and run.
  char resolved[PATH_MAX];
  if (::realpath(named.c_str(), resolved) == nullptr) {
    platform::OutputDebugString("The command processor " + named + " cannot be found");
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string processor = resolved;
  std::string text(command);
  text += ' ';
  if (processor.size() + 4 + text.size() >= kCommandLineChars) {
    platform::OutputDebugString("The command line is too long");
    return ERROR_FILENAME_EXCED_RANGE;
  }
  DWORD exitCode = 0;
  if (!platform::RunProgramAndWait({processor, "-c", text}, &exitCode)) return platform::GetLastError();
  return exitCode;
}

void CHwSysRecovery::DoRecovery() {
  const std::string folder = platform::ProgramFolder();
  platform::OutputDebugString("BaseDirectory: " + folder);
  try {
    CHwToolsFactory factory;
    factory.Initialize("");
    for (const auto& option : factory.GetRecoveryOptions()) {
      platform::OutputDebugString(option->Name());
      const int id = option->Id();
      if (option->Enabled()) Recover(id, folder);
    }
  } catch (const CHwComError&) {
    // A missing or damaged HwTools.xml gives no options.
    platform::OutputDebugString("The recovery options cannot be read");
  }
}
